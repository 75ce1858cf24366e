// The device chain builder and the sink-format rule.
#include "server/frames/filter_chain.h"

#include <gtest/gtest.h>

#include "server/frames/debayer_control.h"
#include "server/frames/library_filters.h"

namespace zorvi::server {
namespace {

using Orbelin::GUID;

// Lists the filter names in chain order, so one comparison checks both which filters are present
// and their sequence.
std::vector<std::wstring> names(const DeviceChain& chain) {
  std::vector<std::wstring> n;
  for (const auto& f : chain.filters)
    n.push_back(f->getFilterInfo().getName());
  return n;
}

// Returns the whole VARIANT because the caller must pick the member that fits the parameter: lVal
// for levels and angles, boolVal for flips.
Orbelin::VARIANT parameter(const Orbelin::tFrameFilterPtr& f, const char* name) {
  Orbelin::VARIANT v;
  EXPECT_EQ(f->getParameter(Orbelin::toWide(name), &v), Orbelin::S_OK) << name;
  return v;
}

class ByteDocument : public IDeBayerDocument {
 public:
  GUID currentColorSubtype() const override { return Orbelin::MEDIASUBTYPE_BY8; }
  void applyFilterChange() override {}
};

TEST(DeviceChainTest, EveryPartInItsOrder) {
  ByteDocument doc;
  CDeBayer deBayer(doc,
                   Orbelin::smart_ptr<Orbelin::DeBayerTransform>(new Orbelin::DeBayerTransform));
  deBayer.restoreFilterData("0 0 0 1");  // force-disable: the relabel transform
  auto roi = tROITransformPtr::attach(new CROITransform);
  auto fix = makeFixFormatFilter({Orbelin::eRGB32, true});
  DeviceChainSettings s;
  s.extensions = {&deBayer};
  // The settings take plain pointers here, so roi and fix are kept in local variables that outlive
  // the chain. Holding roi also lets the test read back the rectangle that the builder gave it.
  s.roiTransform = roi.get();
  s.roi = Orbelin::RECT{10, 20, 110, 70};
  s.formatWidth = 640;
  s.formatHeight = 480;
  s.denoise = 16;
  s.rotation = 90;
  s.flipV = true;
  s.fixFormat = fix.get();
  const DeviceChain chain = buildDeviceChain(s);
  // The order is extension filters, region cut, noise filter, rotation and flip, then the format
  // fix at the end. It matters because each filter works on what the one before it delivers.
  EXPECT_EQ(names(chain),
            (std::vector<std::wstring>{L"CChangeFourCCTransform", L"CROITransform", L"DeNoise",
                                       L"Rotate Flip", L"CFixFormatFilter"}));
  EXPECT_TRUE(chain.usesROITransform);
  EXPECT_EQ(roi->getRect().left, 10);
  EXPECT_EQ(roi->getRect().bottom, 70);
  // The setting 16 is not passed on as it is: it becomes level 4, by the rule that DenoiseLevels
  // checks.
  EXPECT_EQ(parameter(chain.denoiseFilter, "DeNoise Level").lVal, 4);
  EXPECT_EQ(parameter(chain.rotateFlipFilter, "Rotation Angle").lVal, 90);
  EXPECT_EQ(parameter(chain.rotateFlipFilter, "Flip H").boolVal, Orbelin::VARIANT_FALSE);
  EXPECT_EQ(parameter(chain.rotateFlipFilter, "Flip V").boolVal, Orbelin::VARIANT_TRUE);
}

// Supplying a region transform is not enough to have it used. With no region set, and no noise,
// rotation or flip setting, it stays out of the chain.
TEST(DeviceChainTest, NothingToDoIsAnEmptyChain) {
  auto roi = tROITransformPtr::attach(new CROITransform);
  DeviceChainSettings s;
  s.roiTransform = roi.get();
  EXPECT_TRUE(buildDeviceChain(s).filters.empty());
}

TEST(DeviceChainTest, DenoiseLevels) {
  // Powers of two from 2 to 32 map to their exponent, so 8 gives level 3. Other values in the
  // table, including 3 and 64, give 0, and level 0 means no filter is added at all.
  const int table[][2] = {{0, 0}, {1, 0},  {2, 1},  {3, 0}, {4, 2},
                          {8, 3}, {16, 4}, {32, 5}, {64, 0}};
  for (const auto& row : table) {
    EXPECT_EQ(denoiseLevelFor(row[0]), row[1]) << row[0];
    DeviceChainSettings s;
    s.denoise = row[0];
    const DeviceChain chain = buildDeviceChain(s);
    ASSERT_EQ(chain.filters.size(), row[1] > 0 ? 1u : 0u) << row[0];
    if (row[1] > 0) {
      EXPECT_EQ(parameter(chain.denoiseFilter, "DeNoise Level").lVal, row[1]);
    }
  }
}

TEST(DeviceChainTest, FlipsTheDeviceDoesItselfStayOutOfSoftware) {
  struct Row {
    bool flipH, flipV, deviceH, deviceV;
    int rotation;
    bool filter, softH, softV;
  };
  // A flip is left to software only if it is wanted and the device does not do it. In the second
  // row the device flips only vertically, so the horizontal flip remains. In the fourth the device
  // does both flips, but the rotation by 180 still needs the filter, with both flips off.
  const Row rows[] = {
      {true, true, true, true, 0, false, false, false},
      {true, false, false, true, 0, true, true, false},
      {false, true, true, false, 0, true, false, true},
      {true, true, true, true, 180, true, false, false},
      {false, false, false, false, 0, false, false, false},
  };
  for (const auto& r : rows) {
    DeviceChainSettings s;
    s.flipH = r.flipH;
    s.flipV = r.flipV;
    s.deviceFlipsH = r.deviceH;
    s.deviceFlipsV = r.deviceV;
    s.rotation = r.rotation;
    const DeviceChain chain = buildDeviceChain(s);
    ASSERT_EQ(static_cast<bool>(chain.rotateFlipFilter), r.filter);
    ASSERT_EQ(chain.filters.size(), r.filter ? 1u : 0u);
    // Without a filter there is nothing to query, and parameter() would dereference an empty
    // pointer.
    if (!r.filter)
      continue;
    EXPECT_EQ(parameter(chain.rotateFlipFilter, "Flip H").boolVal != 0, r.softH);
    EXPECT_EQ(parameter(chain.rotateFlipFilter, "Flip V").boolVal != 0, r.softV);
    EXPECT_EQ(parameter(chain.rotateFlipFilter, "Rotation Angle").lVal, r.rotation);
  }
}

TEST(DeviceChainTest, ROITransformOnlyWhenTheCameraCannotAndTheRegionHasArea) {
  auto roi = tROITransformPtr::attach(new CROITransform);
  DeviceChainSettings s;
  s.roiTransform = roi.get();
  s.formatWidth = 640;
  s.formatHeight = 480;
  s.roi = Orbelin::RECT{10, 10, 100, 100};
  s.cameraDoesROI = true;
  EXPECT_TRUE(buildDeviceChain(s).filters.empty());
  s.cameraDoesROI = false;
  // The same region now adds one filter, which proves that the empty chain above was due to
  // cameraDoesROI and not to an unusable rectangle.
  EXPECT_EQ(buildDeviceChain(s).filters.size(), 1u);
  // The first rectangle has its right edge left of its left edge. The second is well formed but
  // lies wholly beyond the 640 pixel wide format, so no part of the frame would remain.
  for (Orbelin::RECT r : {Orbelin::RECT{100, 10, 10, 100}, Orbelin::RECT{700, 10, 800, 100}}) {
    s.roi = r;
    EXPECT_TRUE(buildDeviceChain(s).filters.empty());
  }
  s.roi.reset();
  EXPECT_TRUE(buildDeviceChain(s).filters.empty());
}

TEST(DeviceChainTest, MissingLibraryFiltersAreLeftOut) {
  EXPECT_FALSE(createLibraryFilter("No Such Filter"));
  EXPECT_TRUE(createLibraryFilter("DeNoise"));
}

struct SinkCase {
  const char* name;
  GUID subtype;
  bool forceEnable, forceDisable;
  int screenBits;
  Orbelin::tColorformatEnum colorformat;
  bool fixFormat;
};

class SinkFormatTest : public ::testing::TestWithParam<SinkCase> {};

TEST_P(SinkFormatTest, FirstRuleThatApplies) {
  const SinkCase& c = GetParam();
  const SinkFormatChoice choice =
      chooseSinkFormat(c.subtype, c.forceEnable, c.forceDisable, c.screenBits);
  EXPECT_EQ(choice.colorformat, c.colorformat);
  EXPECT_EQ(choice.needsFixFormat, c.fixFormat);
  auto f = makeFixFormatFilter(choice);
  // makeFixFormatFilter returns an empty pointer when the choice needs no conversion, so the
  // filter's format can be checked only in the other case.
  ASSERT_EQ(static_cast<bool>(f), c.fixFormat);
  if (f) {
    EXPECT_EQ(f->getColorformat(), c.colorformat);
  }
}

// Force-enable matters for Y800 and RGB8 but not for YGB1, which stays eY800. BY8 with
// force-disable also becomes eY800, in line with the relabel transform in the device chain. RGB8
// and RGB24 otherwise keep their own format whatever the screen depth. The remaining cases follow
// the screen, so RGB32 on a 24 bit screen is converted to eRGB24.
INSTANTIATE_TEST_SUITE_P(
    Rules, SinkFormatTest,
    ::testing::Values(
        SinkCase{"GreyForceEnabled", Orbelin::MEDIASUBTYPE_Y800, true, false, 32, Orbelin::eRGB32,
                 true},
        SinkCase{"Rgb8ForceEnabled24", Orbelin::MEDIASUBTYPE_RGB8, true, false, 24, Orbelin::eRGB24,
                 true},
        SinkCase{"Y800", Orbelin::MEDIASUBTYPE_Y800, false, true, 32, Orbelin::eY800, false},
        SinkCase{"YGB0", Orbelin::MEDIASUBTYPE_YGB0, false, false, 32, Orbelin::eY800, false},
        SinkCase{"YGB1", Orbelin::MEDIASUBTYPE_YGB1, true, false, 32, Orbelin::eY800, false},
        SinkCase{"Bayer8ForceDisabled", Orbelin::MEDIASUBTYPE_BY8, false, true, 32, Orbelin::eY800,
                 false},
        SinkCase{"Bayer8Screen32", Orbelin::MEDIASUBTYPE_BY8, false, false, 32, Orbelin::eRGB32,
                 true},
        SinkCase{"Bayer8Screen24", Orbelin::MEDIASUBTYPE_BY8, false, false, 24, Orbelin::eRGB24,
                 true},
        SinkCase{"Rgb8", Orbelin::MEDIASUBTYPE_RGB8, false, false, 32, Orbelin::eRGB8, false},
        SinkCase{"Rgb24", Orbelin::MEDIASUBTYPE_RGB24, false, false, 32, Orbelin::eRGB24, false},
        SinkCase{"Uyvy", Orbelin::MEDIASUBTYPE_UYVY, false, false, 32, Orbelin::eRGB32, true},
        SinkCase{"Rgb32Screen24", Orbelin::MEDIASUBTYPE_RGB32, false, false, 24, Orbelin::eRGB24,
                 true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zorvi::server
