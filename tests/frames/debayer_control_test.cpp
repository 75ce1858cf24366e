// The de-Bayer control: its numbering, its three persistent forms, the open sequence
// (restored values win), the filters it adds and the menu rules.
#include "server/frames/debayer_control.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <map>

#include "server/frames/transforms.h"

namespace zorvi::server {
namespace {

using Orbelin::GUID;

// Counts the calls of applyFilterChange in rebuilds, so a test can tell a change that asks for a
// new filter chain from one that only stores values. The subtype is public and read on each call,
// so a test can swap the camera format under a living control.
class FakeDocument : public IDeBayerDocument {
 public:
  GUID currentColorSubtype() const override { return subtype; }
  void applyFilterChange() override { ++rebuilds; }
  GUID subtype = Orbelin::MEDIASUBTYPE_BY8;
  int rebuilds = 0;
};

class DeBayerTest : public ::testing::Test {
 protected:
  DeBayerTest() : transform_(new Orbelin::DeBayerTransform), deBayer_(doc_, transform_) {}
  std::string filterData() const {
    std::string s;
    EXPECT_TRUE(deBayer_.getFilterData(s));
    return s;
  }
  std::string savedXml() const {
    tinyxml2::XMLDocument xml;
    auto* ext = xml.NewElement("Extensions");
    xml.InsertEndChild(ext);
    deBayer_.saveState(*ext);
    tinyxml2::XMLPrinter p(nullptr, true);
    ext->Accept(&p);
    return p.CStr();
  }
  void load(const char* xml) {
    tinyxml2::XMLDocument d;
    ASSERT_EQ(d.Parse(xml), tinyxml2::XML_SUCCESS);
    deBayer_.loadState(*d.RootElement());
  }
  // Reads back what the library filter was really given, not what the control believes. It
  // dereferences heldFilter(), so addDeviceFilters must have added the library filter first, and
  // it reads lVal, which suits integer parameters only.
  long parameter(const char* name) {
    Orbelin::VARIANT v;
    EXPECT_EQ(deBayer_.heldFilter()->getParameter(Orbelin::toWide(name), &v), Orbelin::S_OK);
    return v.lVal;
  }

  FakeDocument doc_;
  Orbelin::smart_ptr<Orbelin::DeBayerTransform> transform_;
  // Has to stay below doc_ and transform_: members are built in declaration order and the
  // control's constructor takes both. It is also destroyed before them.
  CDeBayer deBayer_;
  MemoryProfileStore profile_;
};

// Each row is input and result. Between 0 and 3 the mapping is its own inverse (2 gives 3 and 3
// gives 2), which is why one table serves both directions. Values outside that range, such as 4 or
// -1, give 0 both ways.
TEST(DeBayerNumbering, StartPatternIndexSwapsPairs) {
  const int table[][2] = {{0, 1}, {1, 0}, {2, 3}, {3, 2}, {4, 0}, {-1, 0}, {99, 0}};
  for (const auto& row : table) {
    EXPECT_EQ(libraryStartPatternFromIndex(row[0]), row[1]) << row[0];
    EXPECT_EQ(startPatternIndexFromLibrary(row[0]), row[1]) << row[0];
  }
}

// The part in brackets is the text after the last blank of the second name, so "a b/c" yields
// "b/c". With no blank the whole name is used, and an empty name adds no brackets. Slashes and
// backslashes pass through unchanged.
TEST(DeBayerNumbering, ProfileKey) {
  EXPECT_EQ(deBayerProfileKey(L"SimCam Bayer", L"Zorvi SimCam Bayer 10000004"),
            L"SimCam Bayer (10000004)");
  EXPECT_EQ(deBayerProfileKey(L"Cam", L"NoBlank"), L"Cam (NoBlank)");
  EXPECT_EQ(deBayerProfileKey(L"Cam", L""), L"Cam");
  EXPECT_EQ(deBayerProfileKey(L"usb/cam\\1", L"a b/c"), L"usb/cam\\1 (b/c)");
}

// The profile holds no entry for this camera. Pattern and mode start at other values than the
// expected ones, which shows that a missing entry still writes index 1 and mode 2 and does not
// leave the transform as it was.
TEST_F(DeBayerTest, FirstOpenReadsTheDefaultProfileValue) {
  transform_->setStartPattern(Orbelin::eRG);
  transform_->setMode(Orbelin::eNearestColor);
  deBayer_.readProfile(profile_, L"Cam", L"Cam 1");
  EXPECT_FALSE(deBayer_.getForceDisable());
  EXPECT_FALSE(deBayer_.getForceEnable());
  EXPECT_EQ(deBayer_.getStartPatternIndex(), 1);
  EXPECT_EQ(transform_->getStartPattern(), Orbelin::eBG);
  EXPECT_EQ(deBayer_.getMode(), 2);
  EXPECT_EQ(doc_.rebuilds, 0);  // the document builds its chain once the device is open
}

// The text holds pattern index, mode, force-enable and force-disable in that order, with a blank
// after each value, the last included. Here eBG is written as index 1 and eNearestColor as 0.
TEST_F(DeBayerTest, FilterDataOfAFreshControl) {
  transform_->setStartPattern(Orbelin::eBG);
  transform_->setMode(Orbelin::eNearestColor);
  EXPECT_EQ(filterData(), "1 0 0 0 ");
}

TEST_F(DeBayerTest, FilterDataRoundTripAndPartialText) {
  deBayer_.restoreFilterData("2 1 1 0");
  EXPECT_EQ(deBayer_.getStartPatternIndex(), 2);
  EXPECT_EQ(transform_->getStartPattern(), Orbelin::eRG);
  EXPECT_EQ(deBayer_.getMode(), 1);
  EXPECT_TRUE(deBayer_.getForceEnable());
  EXPECT_EQ(filterData(), "2 1 1 0 ");
  // Extraction stops at the first value that does not parse.
  deBayer_.restoreFilterData("3 x 0 1");
  // The 3 was read before the "x" stopped the extraction, so only the pattern moves. Mode 1 and
  // force-enable are left from the earlier "2 1 1 0", and the trailing "0 1" is not reached.
  EXPECT_EQ(deBayer_.getStartPatternIndex(), 3);
  EXPECT_EQ(deBayer_.getMode(), 1);
  EXPECT_TRUE(deBayer_.getForceEnable());
  EXPECT_FALSE(deBayer_.getForceDisable());
  deBayer_.restoreFilterData("");
  EXPECT_EQ(filterData(), "3 1 1 0 ");
  // Force-enable was switched on above, yet no rebuild was asked for: restoring only stores
  // values, while the setters notify the document.
  EXPECT_EQ(doc_.rebuilds, 0);
}

TEST_F(DeBayerTest, ProfileValueOrderAndRoundTrip) {
  deBayer_.restoreFilterData("3 0 0 1");
  deBayer_.writeProfile(profile_, L"Cam", L"Cam 7");
  // The profile uses another order than the filter data: force-disable, force-enable, pattern,
  // mode. So "3 0 0 1" is stored as "1 0 3 0"; mixing up the two orders would turn a pattern into
  // a switch.
  EXPECT_EQ(profile_.findString(L"DeBayering", L"Cam (7)"), L"1 0 3 0");
  deBayer_.restoreFilterData("0 2 1 0");
  deBayer_.readProfile(profile_, L"Cam", L"Cam 7");
  EXPECT_EQ(filterData(), "3 0 0 1 ");
  // Text that stops parsing leaves the rest as it is.
  profile_.writeString(L"DeBayering", L"Cam (7)", L"0 1 junk");
  deBayer_.readProfile(profile_, L"Cam", L"Cam 7");
  // "0 1" sets force-disable to 0 and force-enable to 1 before "junk" ends the parse. Pattern 3
  // and mode 0 stay from the previous read.
  EXPECT_EQ(filterData(), "3 0 1 0 ");
}

TEST_F(DeBayerTest, SavesNothingForAGreyCameraWithoutForceEnable) {
  doc_.subtype = Orbelin::MEDIASUBTYPE_Y800;
  EXPECT_EQ(savedXml(), "<Extensions/>");
}

TEST_F(DeBayerTest, SavesTheElementWhenActiveOrForced) {
  transform_->setActive(true);
  transform_->setStartPattern(Orbelin::eGR);  // index 3
  transform_->setMode(Orbelin::eBilinear);
  EXPECT_EQ(savedXml(),
            "<Extensions><DeBayer><pattern>3</pattern><algorithm>1</algorithm>"
            "<force-enable>0</force-enable><force-disable>0</force-disable></DeBayer>"
            "</Extensions>");
  // With the transform inactive, the element is still written for this BY8 camera with
  // force-disable on, so the switch survives a save and a load.
  transform_->setActive(false);
  deBayer_.restoreFilterData("0 2 0 1");
  EXPECT_NE(savedXml().find("<force-disable>1</force-disable>"), std::string::npos);
}

TEST_F(DeBayerTest, LoadStateReadsOnlyWellFormedChildren) {
  load("<Extensions/>");
  EXPECT_EQ(filterData(), "1 2 0 0 ");  // the transform's own defaults: eBG, edge sensing
  load(
      "<Extensions><DeBayer><pattern>2</pattern><algorithm>x</algorithm>"
      "<force-enable><b/></force-enable><force-disable>1</force-disable></DeBayer></Extensions>");
  // Each child is judged by itself: pattern 2 and force-disable 1 are taken, while the "x" and the
  // child holding an element leave mode 2 and force-enable 0 as they were. A bad child does not
  // stop the ones after it.
  EXPECT_EQ(filterData(), "2 2 0 1 ");
  EXPECT_EQ(doc_.rebuilds, 0);
}

TEST_F(DeBayerTest, RestoredStateWinsOverRememberedDataAndProfileAtOpen) {
  // The device state of a settings text is loaded before the device is opened; the open
  // then re-applies the remembered filter data and the profile.
  deBayer_.restoreFilterData("3 1 0 1");
  const std::string xml = savedXml();
  profile_.writeString(L"DeBayering", L"Cam (1)", L"0 1 0 0");

  // The second control has its own document and transform, so the saved XML is the only thing it
  // shares with the first one.
  FakeDocument doc2;
  doc2.subtype = Orbelin::MEDIASUBTYPE_BY8;
  Orbelin::smart_ptr<Orbelin::DeBayerTransform> t2(new Orbelin::DeBayerTransform);
  CDeBayer restored(doc2, t2);
  tinyxml2::XMLDocument d;
  ASSERT_EQ(d.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
  restored.loadState(*d.RootElement());
  restored.restoreFilterData("1 0 1 0 ");            // openDevice: remembered data
  restored.readProfile(profile_, L"Cam", L"Cam 1");  // openDevice: profile
  std::string data;
  restored.getFilterData(data);
  // The XML carries pattern 3, mode 1 and force-disable. The remembered data and the profile text
  // each differ from it in all four values, so a single value taken from either would show here.
  EXPECT_EQ(data, "3 1 0 1 ");
  EXPECT_EQ(doc2.rebuilds, 0);
  // The restored state is used up by that open: the next open reads the profile.
  restored.readProfile(profile_, L"Cam", L"Cam 1");
  restored.getFilterData(data);
  // This is the profile text "0 1 0 0" in filter data order: force-enable 1, and 0 for the rest.
  EXPECT_EQ(data, "0 0 1 0 ");
  // A restore that reopens nothing ends with endRestore: nothing is left over.
  restored.loadState(*d.RootElement());
  // Without this call the state loaded just above would still take precedence, and the next
  // readProfile would be ignored as in the first open.
  restored.endRestore();
  restored.readProfile(profile_, L"Cam", L"Cam 1");
  restored.getFilterData(data);
  EXPECT_EQ(data, "0 0 1 0 ");
}

// Each setter asks the document for one rebuild. The switches are independent: turning
// force-enable on does not clear force-disable, so callers must expect both to be set.
TEST_F(DeBayerTest, SwitchesRebuildTheChainOnce) {
  deBayer_.setForceDisable(true);
  EXPECT_EQ(doc_.rebuilds, 1);
  deBayer_.setForceEnable(true);
  EXPECT_EQ(doc_.rebuilds, 2);
  EXPECT_TRUE(deBayer_.getForceDisable());
  EXPECT_TRUE(deBayer_.getForceEnable());
}

TEST_F(DeBayerTest, Bay8ChainsRelabelOnlyWithForceDisable) {
  FilterChain chain;
  deBayer_.addDeviceFilters(chain);
  EXPECT_TRUE(chain.empty());  // the library's transform de-Bayers
  deBayer_.restoreFilterData("0 0 0 1");
  deBayer_.addDeviceFilters(chain);
  ASSERT_EQ(chain.size(), 1u);
  // The relabel transform is one shared object, so the test compares addresses. The cast gives
  // both sides the pointer type the chain holds.
  EXPECT_EQ(chain[0].get(), static_cast<Orbelin::IFrameFilter*>(relabelBY8ToY800()));
}

TEST_F(DeBayerTest, ForceEnabledGreyCameraGetsTheLibraryFilter) {
  doc_.subtype = Orbelin::MEDIASUBTYPE_Y800;
  deBayer_.restoreFilterData("2 1 1 0");
  FilterChain chain;
  deBayer_.addDeviceFilters(chain);
  ASSERT_EQ(chain.size(), 1u);
  ASSERT_TRUE(deBayer_.heldFilter());
  // The control keeps the very filter it put into the chain. That is how the setters below change
  // a filter already in use without a new chain.
  EXPECT_EQ(chain[0].get(), deBayer_.heldFilter().get());
  EXPECT_EQ(chain[0]->getFilterInfo().getName(), L"DeBayer");
  EXPECT_EQ(parameter("Start Pattern"), 3);  // index 2 -> library value 3
  EXPECT_EQ(parameter("Mode"), 1);
  // Changes reach the held filter at once.
  deBayer_.setStartPatternIndex(0);
  deBayer_.setMode(2);
  // Index 0 is translated to library value 1 by the pair swap, whereas the mode is handed over
  // unchanged.
  EXPECT_EQ(parameter("Start Pattern"), 1);
  EXPECT_EQ(parameter("Mode"), 2);
  EXPECT_TRUE(deBayer_.isDeBayerActive());
  // Switching force-enable off: the rebuilt chain has no "DeBayer" filter.
  deBayer_.setForceEnable(false);
  FilterChain rebuilt;
  // The fake document only counts rebuild requests, so the test builds the new chain itself. The
  // held filter is checked after this call, which has to drop the one added earlier.
  deBayer_.addDeviceFilters(rebuilt);
  EXPECT_TRUE(rebuilt.empty());
  EXPECT_FALSE(deBayer_.heldFilter());
  EXPECT_FALSE(deBayer_.isDeBayerActive());
}

TEST_F(DeBayerTest, OtherFormatsGetNoFilter) {
  // Both switches are on, so an empty chain can only come from the format. GUID{} covers a subtype
  // that has not been set.
  deBayer_.restoreFilterData("0 0 1 1");
  for (GUID s : {Orbelin::MEDIASUBTYPE_UYVY, Orbelin::MEDIASUBTYPE_RGB32, GUID{}}) {
    doc_.subtype = s;
    FilterChain chain;
    deBayer_.addDeviceFilters(chain);
    EXPECT_TRUE(chain.empty());
  }
}

struct CommandCase {
  const char* name;
  GUID subtype;
  bool transformActive;
  const char* filterData;  // "p m fe fd"
  // The rows give plain numbers instead of the ID_DEBAYER_ names, so changing a command's value
  // makes them fail.
  int id;
  bool enabled, checked;
};

class DeBayerCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DeBayerCommandTest, EnableAndCheckRule) {
  const CommandCase& c = GetParam();
  FakeDocument doc;
  doc.subtype = c.subtype;
  Orbelin::smart_ptr<Orbelin::DeBayerTransform> t(new Orbelin::DeBayerTransform);
  t->setActive(c.transformActive);
  CDeBayer d(doc, t);
  d.restoreFilterData(c.filterData);
  const DeBayerCommandState s = deBayerCommandState(d, c.id);
  EXPECT_EQ(s.enabled, c.enabled);
  EXPECT_EQ(s.checked, c.checked);
  // Run last, because the command may change the control whose state s was taken from. Its result
  // says whether the command was carried out, which must agree with the enabled flag.
  EXPECT_EQ(runDeBayerCommand(d, c.id), c.enabled);
}

const GUID kBY8 = Orbelin::MEDIASUBTYPE_BY8;
const GUID kY800 = Orbelin::MEDIASUBTYPE_Y800;
const GUID kRGB8 = Orbelin::MEDIASUBTYPE_RGB8;
const GUID kUYVY = Orbelin::MEDIASUBTYPE_UYVY;

// Pattern and mode entries need an active transform or a grey camera with force-enable. The toggle
// is enabled for BY8 and grey formats; its check mark follows the transform on BY8 and
// force-enable on grey. UYVY disables it even with both switches set. The last argument names the
// tests after the rows, so the names must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rules, DeBayerCommandTest,
    ::testing::Values(CommandCase{"PatternCurrent", kBY8, true, "2 0 0 0", 32865, true, true},
                      CommandCase{"PatternOther", kBY8, true, "2 0 0 0", 32863, true, false},
                      CommandCase{"PatternInactive", kBY8, false, "2 0 0 1", 32865, false, false},
                      CommandCase{"PatternGreyForced", kY800, false, "1 0 1 0", 32864, true, true},
                      CommandCase{"PatternGreyPlain", kY800, false, "1 0 0 0", 32864, false, false},
                      CommandCase{"ModeNearest", kBY8, true, "0 0 0 0", 32877, true, true},
                      CommandCase{"ModeBilinear", kBY8, true, "0 1 0 0", 32869, true, true},
                      CommandCase{"ModeEdgeNotCurrent", kBY8, true, "0 1 0 0", 32868, true, false},
                      CommandCase{"ModeUyvy", kUYVY, false, "0 2 0 0", 32868, false, false},
                      CommandCase{"ToggleBayerOn", kBY8, true, "0 2 0 0", 32879, true, true},
                      CommandCase{"ToggleBayerForcedOff", kBY8, false, "0 2 0 1", 32879, true,
                                  false},
                      CommandCase{"ToggleGreyOff", kRGB8, false, "0 2 0 0", 32879, true, false},
                      CommandCase{"ToggleGreyForced", kY800, false, "0 2 1 0", 32879, true, true},
                      CommandCase{"ToggleUyvy", kUYVY, false, "0 2 1 1", 32879, false, false},
                      CommandCase{"OtherCommand", kBY8, true, "0 2 0 0", 32870, false, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(DeBayerTest, CommandsActOnTheControl) {
  // Pattern and mode commands are refused on a BY8 camera while the transform is inactive, so the
  // calls below would return false without this.
  transform_->setActive(true);
  EXPECT_TRUE(runDeBayerCommand(deBayer_, ID_DEBAYER_PATTERN_3));
  EXPECT_EQ(deBayer_.getStartPatternIndex(), 3);
  EXPECT_TRUE(runDeBayerCommand(deBayer_, ID_DEBAYER_NEAREST));
  EXPECT_EQ(deBayer_.getMode(), 0);
  EXPECT_TRUE(runDeBayerCommand(deBayer_, ID_DEBAYER_TOGGLE));  // BY8: force-disable on
  EXPECT_TRUE(deBayer_.getForceDisable());
  // The single rebuild comes from the toggle; the pattern and mode commands before it change
  // values in place.
  EXPECT_EQ(doc_.rebuilds, 1);
  doc_.subtype = kY800;
  EXPECT_TRUE(runDeBayerCommand(deBayer_, ID_DEBAYER_TOGGLE));  // grey: force-enable on
  EXPECT_TRUE(deBayer_.getForceEnable());
  EXPECT_EQ(doc_.rebuilds, 2);
}

}  // namespace
}  // namespace zorvi::server
