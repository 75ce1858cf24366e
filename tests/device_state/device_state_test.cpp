// The device state of a camera window on simulated cameras: what a saved state brings
// back, with the real application, document, view and frame chain under the offscreen
// platform.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/properties.h"
#include "server/app/marvane_app.h"
#include "server/camera/device_manager.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_app_fixture.h"

namespace zorvi::server {
namespace {

// Runs device states through real documents on simulated cameras and checks which settings come
// back. A test typically opens a camera or an empty window, changes settings through the document
// or the library's property interfaces, and passes a state, saved or written by hand, to a
// restore. Saving goes from document to XML text and restoring from text to document, so equal
// texts before and after show a complete round trip. These identities must match the camera list
// given to the fixture. Two of them share a model name and differ in the unique name, which
// matters when a camera is replaced by its model.
const DeviceIdentity kCam{L"State Cam", L"State Cam 00000201", L"State Cam (00000201)"};
const DeviceIdentity kCamTwo{L"State Cam", L"State Cam 00000202", L"State Cam (00000202)"};
const DeviceIdentity kSoft{L"State Soft", L"State Soft 00000203", L"State Soft (00000203)"};
const DeviceIdentity kROI{L"State ROI", L"State ROI 00000204", L"State ROI (00000204)"};

// Lets the document fill an empty "device" element and returns it as text, so that whole states
// can be compared as strings.
std::string stateOf(const CMarvaneDoc& doc) {
  tinyxml2::XMLDocument xml;
  tinyxml2::XMLElement* device = xml.NewElement("device");
  xml.InsertEndChild(device);
  doc.saveDeviceState(device);
  // The second argument selects compact output; without line breaks and indentation, tests can
  // search for an item such as <fliph>1</fliph> directly.
  tinyxml2::XMLPrinter printer(nullptr, true);
  xml.Print(&printer);
  // The characters belong to the printer, so they are copied into the returned string before it is
  // destroyed.
  return printer.CStr();
}

// Parses the text and restores from its root element, which exists only during this call.
// Malformed XML is recorded as a test failure of its own, so that it is not mistaken for a state
// the document refused.
bool restore(CMarvaneDoc& doc, const std::string& text, bool silent = true) {
  tinyxml2::XMLDocument xml;
  if (xml.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
    ADD_FAILURE() << "not XML: " << text;
    return false;
  }
  return doc.restoreDeviceState(xml.RootElement(), silent);
}

// Reads a property from the document's current device through the library, not from the document's
// saved text, so a value counts as restored only if the device reports it. The interface is looked
// up at each call, since a restore may have changed the device.
long valueOf(CMarvaneDoc& doc, const Orbelin::GUID& item,
             const Orbelin::GUID& element = Orbelin::VCDElement_Value) {
  const auto range =
      doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDRangeProperty>(
          item, element, Orbelin::IID_IVCDRangeProperty);
  // Starts at a value that no test expects, so a failed read also shows up in the caller's
  // comparison.
  long value = -1;
  EXPECT_TRUE(range && Orbelin::succeeded(range->getValue(&value)));
  return value;
}

// Writes past the document, straight to the device's property. A fatal assertion in here ends only
// this helper, not the test that called it.
void setValue(CMarvaneDoc& doc, const Orbelin::GUID& item, long value) {
  const auto range =
      doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDRangeProperty>(
          item, Orbelin::VCDElement_Value, Orbelin::IID_IVCDRangeProperty);
  ASSERT_TRUE(range);
  ASSERT_TRUE(Orbelin::succeeded(range->setValue(value)));
}

long autoOf(CMarvaneDoc& doc, const Orbelin::GUID& item) {
  const auto sw =
      doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDSwitchProperty>(
          item, Orbelin::VCDElement_Auto, Orbelin::IID_IVCDSwitchProperty);
  // The tests expect 0 for off and -1 for on; starting from 1 keeps a failed read from looking
  // like either.
  long value = 1;
  EXPECT_TRUE(sw && Orbelin::succeeded(sw->getSwitch(&value)));
  return value;
}

// Callers pass -1 for on and 0 for off, the same values autoOf returns.
void setAuto(CMarvaneDoc& doc, const Orbelin::GUID& item, long value) {
  const auto sw =
      doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDSwitchProperty>(
          item, Orbelin::VCDElement_Auto, Orbelin::IID_IVCDSwitchProperty);
  ASSERT_TRUE(sw);
  ASSERT_TRUE(Orbelin::succeeded(sw->setSwitch(value)));
}

// Supplies the application with its simulated cameras and three shortcuts: an empty window, a
// window with a camera opened in it, and the text of a state for kCam.
class DeviceState : public test_support::ServerAppFixture {
 protected:
  DeviceState() : ServerAppFixture(ZORVI_DEVICE_STATE_CAMERAS, "zorvi_device_state_test") {}

  // The cast relies on the application's template creating CMarvaneDoc objects; a null result
  // stays null, so callers check it before use.
  CMarvaneDoc* newDocument() {
    return static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  }
  // Returns null both when no document was created and when the device could not be opened, so one
  // assertion in the test covers both.
  CMarvaneDoc* open(const DeviceIdentity& device) {
    CMarvaneDoc* doc = newDocument();
    if (doc == nullptr || !doc->switchToDevice(device, true, /*silent=*/true, true)) {
      return nullptr;
    }
    return doc;
  }
  /// The state of a fresh window on kCam with `items` inside the "device" element.
  std::string camState(const std::string& items) const {
    // The items are inserted as raw XML without escaping, so callers must pass well-formed
    // elements.
    return "<device name=\"State Cam\"><unique>State Cam 00000201</unique>" + items + "</device>";
  }
};

// Gives every setting a value that can be recognised, saves, closes, restores into a second window
// and compares first one by one, then as text.
TEST_F(DeviceState, EverySettingComesBackInAnotherWindowAndTheTextStaysTheSame) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  // The format comes before the region, because the region's coordinates refer to the 320x240
  // frame.
  ASSERT_TRUE(doc->setVideoFormat(L"UYVY (320x240)", true));
  doc->setFrameRateIndex(0, true);  // 15
  doc->toggleFlipV();               // on the device
  doc->setRotation(90);
  doc->setDenoise(4);
  doc->selectROI({0, 0, 100, 60});
  ASSERT_TRUE(doc->hasROI());
  setValue(*doc, Orbelin::VCDID_Brightness, 77);
  // Automatic gain is turned off before the value is set, so that the 120 checked after the
  // restore is a manual setting.
  setAuto(*doc, Orbelin::VCDID_Gain, 0);
  setValue(*doc, Orbelin::VCDID_Gain, 120);
  ASSERT_NE(doc->view(), nullptr);
  doc->view()->setZoom(200);
  const std::string saved = stateOf(*doc);
  // The region is read back from the document rather than reused from the call above, so any
  // adjustment made on selection is part of the comparison.
  const Orbelin::RECT roi = doc->getROIRect();
  // Text and region were taken before this call, as the document is not to be used after it.
  // Closing also gives the camera up, so the second window can get the same unit and the identity
  // check can hold.
  doc->OnCloseDocument();

  CMarvaneDoc* again = newDocument();
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(restore(*again, saved));
  EXPECT_TRUE(again->identity() == kCam);
  EXPECT_TRUE(again->isLive());
  EXPECT_EQ(again->grabber().getVideoFormat().toString(), "UYVY (320x240)");
  EXPECT_NEAR(again->grabber().getFPS(), 15.0, 0.001);
  EXPECT_TRUE(again->grabber().getFlipV());
  // Only the vertical flip was set, so this catches a restore that mixes up the two directions.
  EXPECT_FALSE(again->grabber().getFlipH());
  EXPECT_EQ(again->getRotation(), 90);
  EXPECT_EQ(again->getDenoise(), 4);
  ASSERT_TRUE(again->hasROI());
  const Orbelin::RECT back = again->getROIRect();
  EXPECT_EQ(back.left, roi.left);
  EXPECT_EQ(back.top, roi.top);
  EXPECT_EQ(back.right, roi.right);
  EXPECT_EQ(back.bottom, roi.bottom);
  EXPECT_EQ(valueOf(*again, Orbelin::VCDID_Brightness), 77);
  EXPECT_EQ(valueOf(*again, Orbelin::VCDID_Gain), 120);
  EXPECT_EQ(again->getZoom(), 200);
  // Comparing the whole text also covers items without a check of their own, such as the scroll
  // position.
  EXPECT_EQ(stateOf(*again), saved);

  // The same state on the same window: the device stays open, the text the same.
  ASSERT_TRUE(restore(*again, saved));
  EXPECT_TRUE(again->isLive());
  EXPECT_EQ(stateOf(*again), saved);
}

// Compares the complete list of item names, so a missing, additional or moved item fails. This
// camera has no trigger and denoise is 0, which is why neither "externaltrigger" nor "denoise" is
// expected.
TEST_F(DeviceState, ItemsOfAStateInTheirOrderAndConditions) {
  CMarvaneDoc* doc = open(kSoft);
  ASSERT_NE(doc, nullptr);
  // No trigger, no hardware flips, denoise 0: those items are left out or kept in the
  // document; the property text is the library's.
  tinyxml2::XMLDocument xml;
  ASSERT_EQ(xml.Parse(stateOf(*doc).c_str()), tinyxml2::XML_SUCCESS);
  std::vector<std::string> names;
  for (const auto* e = xml.RootElement()->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    names.push_back(e->Name());
  }
  const std::vector<std::string> expected = {"unique",  "videoformat", "fps",           "fliph",
                                             "flipv",   "rotation",    "vcdproperties", "swzoom",
                                             "scrollx", "scrolly",     "Extensions"};
  EXPECT_EQ(names, expected);
  EXPECT_STREQ(xml.RootElement()->Attribute("name"), "State Soft");
  const auto* vcd = xml.RootElement()->FirstChildElement("vcdproperties");
  ASSERT_NE(vcd, nullptr);
  // The block must have content, because an empty "vcdproperties" is restored as "load nothing".
  EXPECT_NE(vcd->FirstChildElement(), nullptr);

  // A software flip is kept in the document.
  doc->toggleFlipH();
  EXPECT_NE(stateOf(*doc).find("<fliph>1</fliph>"), std::string::npos);
  CMarvaneDoc* other = open(kCam);
  ASSERT_NE(other, nullptr);
  // A camera with a trigger writes the item even while it is off: its presence tells that the
  // device has one, its value whether it is on.
  EXPECT_NE(stateOf(*other).find("<externaltrigger>0</externaltrigger>"), std::string::npos);
}

// Restores one state after another into the same document, so each case first has to move the rate
// away from what the previous one left.
TEST_F(DeviceState, FrameRateItems) {
  struct Case {
    const char* items;
    double fps;
  } cases[] = {
      {"<framerate>15</framerate>", 15.0},                  // older states
      {"<framerate>15</framerate><fps>60.00</fps>", 60.0},  // "fps" wins
      {"<fps>30.00</fps>", 30.004},                         // the last equal text
      {"<fps>15.00</fps>", 15.0},
  };
  CMarvaneDoc* doc = newDocument();
  ASSERT_NE(doc, nullptr);
  for (const Case& c : cases) {
    // The first restore fixes the format, so the index on the next line picks from the same list
    // of rates in each round.
    ASSERT_TRUE(restore(*doc, camState("<videoformat>UYVY (640x480)</videoformat>")));
    doc->setFrameRateIndex(4, false);  // 60, then the case
    ASSERT_TRUE(restore(*doc, camState(c.items)));
    // The tolerance is tight on purpose: 30.004 and 30.0 are only 0.004 apart and both print as
    // "30.00", so a wider one could not tell which of them was chosen.
    EXPECT_NEAR(doc->grabber().getFPS(), c.fps, 0.0005) << c.items;
  }
  // A text that is no listed rate leaves the rate as it is.
  doc->setFrameRateIndex(0, false);
  // The document stands at 15 before this restore; 25.00 matches no listed text, and there is no
  // fallback to the nearest rate.
  ASSERT_TRUE(restore(*doc, camState("<fps>25.00</fps>")));
  EXPECT_NEAR(doc->grabber().getFPS(), 15.0, 0.0005);
}

TEST_F(DeviceState, ZoomIsRaisedToALevel) {
  CMarvaneDoc* doc = newDocument();
  ASSERT_NE(doc, nullptr);
  // The three cases are a value between levels, one above the highest and one that is a level
  // already. They share a document, so each restore must also replace the zoom before it.
  for (const auto& [text, zoom] : {std::pair{"90", 100}, {"2000", 1600}, {"10", 10}}) {
    ASSERT_TRUE(restore(*doc, camState(std::string("<swzoom>") + text + "</swzoom>")));
    EXPECT_EQ(doc->getZoom(), zoom) << text;
  }
}

// The steps build on each other: what one restore leaves on the device is the starting point of
// the next, so their order matters.
TEST_F(DeviceState, PropertyItems) {
  CMarvaneDoc* doc = open(kCam);
  ASSERT_NE(doc, nullptr);
  setValue(*doc, Orbelin::VCDID_Brightness, 50);
  // White balance starts on automatic so that a later step can show it being switched off.
  setAuto(*doc, Orbelin::VCDID_WhiteBalance, -1);

  // An empty "vcdproperties" loads nothing and the old list is not used either.
  ASSERT_TRUE(restore(*doc, camState("<vcdproperties/><properties>"
                                     "<p name=\"brightness\" value=\"99\"/></properties>")));
  EXPECT_EQ(valueOf(*doc, Orbelin::VCDID_Brightness), 50);

  // The old list: "gain" is not one of its names, "TRUE" is not "true".
  setAuto(*doc, Orbelin::VCDID_Gain, 0);
  // Gain gets a known manual value first; if the list's "gain" entry were applied, it would show
  // as 300 or as automatic.
  setValue(*doc, Orbelin::VCDID_Gain, 10);
  ASSERT_TRUE(restore(*doc, camState("<properties>"
                                     "<p name=\"brightness\" value=\"99\"/>"
                                     "<p name=\"gain\" auto=\"true\" value=\"300\"/>"
                                     "<p name=\"whitebalance\" auto=\"TRUE\"/>"
                                     "<p name=\"whitebalred\" value=\"40\"/>"
                                     "</properties>")));
  EXPECT_EQ(valueOf(*doc, Orbelin::VCDID_Brightness), 99);
  EXPECT_EQ(valueOf(*doc, Orbelin::VCDID_Gain), 10);
  EXPECT_EQ(autoOf(*doc, Orbelin::VCDID_Gain), 0);
  // Automatic was on since the start of the test, so 0 proves that "TRUE" is read as off and
  // applied, rather than skipped.
  EXPECT_EQ(autoOf(*doc, Orbelin::VCDID_WhiteBalance), 0);
  EXPECT_EQ(valueOf(*doc, Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_WhiteBalanceRed), 40);
  ASSERT_TRUE(restore(*doc, camState("<properties><p name=\"whitebalance\" auto=\"true\"/>"
                                     "</properties>")));
  EXPECT_EQ(autoOf(*doc, Orbelin::VCDID_WhiteBalance), -1);

  // A property text the library cannot load changes no property; the rest is applied.
  ASSERT_TRUE(restore(*doc, camState("<rotation>180</rotation><vcdproperties><other "
                                     "version=\"9\"/></vcdproperties><swzoom>50</swzoom>")));
  // Still the 99 from the old list, while the rotation before the property block and the zoom
  // after it both take effect.
  EXPECT_EQ(valueOf(*doc, Orbelin::VCDID_Brightness), 99);
  EXPECT_EQ(doc->getRotation(), 180);
  EXPECT_EQ(doc->getZoom(), 50);
  EXPECT_TRUE(doc->isLive());
}

// The trigger is switched on ahead of both checks for off, since a trigger that was never on would
// pass them without proof.
TEST_F(DeviceState, TriggerIsOnOnlyForOne) {
  CMarvaneDoc* doc = newDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(restore(*doc, camState("<externaltrigger>1</externaltrigger>")));
  EXPECT_TRUE(doc->grabber().getTrigger());
  ASSERT_TRUE(restore(*doc, camState("<externaltrigger>true</externaltrigger>")));
  EXPECT_FALSE(doc->grabber().getTrigger());
  ASSERT_TRUE(restore(*doc, camState("<externaltrigger>1</externaltrigger>")));
  // A state without the item turns the trigger off too; it does not leave it as it was.
  ASSERT_TRUE(restore(*doc, camState("")));
  EXPECT_FALSE(doc->grabber().getTrigger());
}

// The rectangle rules seen through a whole restore: 5000 is cut to the format's width of 640,
// while a missing, unreadable or reversed edge drops the region but not the restore.
TEST_F(DeviceState, OnlyAWellFormedRegionIsTakenAndCutToTheFormat) {
  struct Case {
    const char* rect;
    bool taken;
    Orbelin::RECT region;
  } cases[] = {
      {"<left>10</left><top>20</top><right>330</right><bottom>260</bottom>",
       true,
       {10, 20, 330, 260}},
      {"<left>10</left><top>20</top><right>5000</right><bottom>260</bottom>",
       true,
       {10, 20, 640, 260}},
      {"<left>10</left><top>20</top>", false, {}},
      {"<left>10</left><top>20</top><right>x</right><bottom>260</bottom>", false, {}},
      {"<left>300</left><top>20</top><right>100</right><bottom>260</bottom>", false, {}},
  };
  CMarvaneDoc* doc = newDocument();
  ASSERT_NE(doc, nullptr);
  for (const Case& c : cases) {
    ASSERT_TRUE(restore(*doc, camState(std::string("<videoformat>UYVY (640x480)</videoformat>"
                                                   "<roi><rect>") +
                                       c.rect + "</rect></roi>")));
    // The third case follows one whose region was taken, so "no region" here also means that the
    // earlier one was cleared. Stopping on a mismatch keeps the rectangle below from being read
    // without a region.
    ASSERT_EQ(doc->hasROI(), c.taken) << c.rect;
    EXPECT_TRUE(doc->isLive()) << c.rect;
    if (c.taken) {
      const Orbelin::RECT r = doc->getROIRect();
      EXPECT_EQ(r.left, c.region.left) << c.rect;
      EXPECT_EQ(r.top, c.region.top) << c.rect;
      EXPECT_EQ(r.right, c.region.right) << c.rect;
      EXPECT_EQ(r.bottom, c.region.bottom) << c.rect;
    }
  }
}

// The saved unique name belongs to none of the cameras, so the model name decides. The remaining
// settings, here the rotation, are applied to the replacement as well.
TEST_F(DeviceState, ACameraThatIsGoneIsReplacedByOneOfTheSameModel) {
  CMarvaneDoc* doc = newDocument();
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(restore(*doc,
                      "<device name=\"State Cam\"><unique>State Cam 00000299</unique>"
                      "<rotation>270</rotation></device>"));
  EXPECT_EQ(doc->identity().name, L"State Cam");
  EXPECT_NE(doc->identity().uniqueName, L"State Cam 00000299");
  EXPECT_EQ(doc->getRotation(), 270);
  EXPECT_TRUE(doc->isLive());
  EXPECT_TRUE(test::readMessageBoxLog(ns.messageBoxLog()).empty());
}

// A failed restore must leave the window without a device and hold on to none of the cameras.
TEST_F(DeviceState, NoDeviceNoSettings) {
  CMarvaneDoc* doc = newDocument();
  ASSERT_NE(doc, nullptr);
  // No name: nothing is done.
  EXPECT_FALSE(restore(*doc, "<device><unique>State Cam 00000201</unique></device>", false));
  EXPECT_FALSE(doc->isDevValid());
  // A model that is not connected: one box per failed attempt unless silent.
  EXPECT_FALSE(restore(*doc, "<device name=\"Gone\"><unique>Gone 1</unique></device>", true));
  // Also covers the nameless state above, which was not silent: it is refused before a device is
  // tried and raises no box.
  EXPECT_TRUE(test::readMessageBoxLog(ns.messageBoxLog()).empty());
  EXPECT_FALSE(restore(*doc, "<device name=\"Gone\"><unique>Gone 1</unique></device>", false));
  EXPECT_FALSE(doc->isDevValid());
  // Two boxes for one restore mean that two attempts were made before it gave up.
  EXPECT_EQ(test::readMessageBoxLog(ns.messageBoxLog()).size(), 2u);
  // The devices tried are free again.
  const auto free = CDeviceManager::instance().getFreeDevices();
  // The count must be exactly one: 0 would mean the camera is still held, 2 that it was handed
  // back twice.
  EXPECT_EQ(std::count(free.begin(), free.end(), kCam), 1);
  EXPECT_EQ(std::count(free.begin(), free.end(), kCamTwo), 1);
}

// Uses the region camera, closes its window before the restore so that the unit is available
// again, and restores into a new one.
TEST_F(DeviceState, CameraSideRegionAndOffsetRoundTrip) {
  CMarvaneDoc* doc = open(kROI);
  ASSERT_NE(doc, nullptr);
  doc->selectROI({64, 32, 256, 160});
  ASSERT_TRUE(doc->hasROI());
  const std::string saved = stateOf(*doc);
  doc->OnCloseDocument();
  CMarvaneDoc* again = newDocument();
  ASSERT_TRUE(restore(*again, saved));
  EXPECT_TRUE(again->hasROI());
  // The check before this only tells that there is some region; equal texts show that its position
  // and whatever else the state records came back too.
  EXPECT_EQ(stateOf(*again), saved);
}

}  // namespace
}  // namespace zorvi::server
