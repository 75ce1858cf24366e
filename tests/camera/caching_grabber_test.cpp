// The caching grabber on simulated cameras: which queries are cached and when the
// cache is dropped, binning, the camera-side region of interest with its centred
// offset, the trigger, focus and the frame-rate utilities.
#include <gtest/gtest.h>

#include "orbelin/sink.h"
#include "server/camera/caching_grabber.h"
#include "tests/camera/camera_fixture.h"

namespace zorvi::server::test {
namespace {

using Orbelin::POINT;
using Orbelin::RECT;

// Each test gets a fresh grabber with no device open, so calls made before open() show the
// behaviour without a device.
class CachingGrabber : public ::testing::Test {
 protected:
  // A fatal assertion in here ends only this helper; the calling test carries on after it.
  void open(const DeviceIdentity& device) {
    ASSERT_TRUE(grabber.openDevByDisplayName(device.displayName));
  }
  CCachingGrabber grabber;
};

// The cache is checked by address, not by content: a list that was read again could hold the same
// entries. The four locals keep the first lists alive, so a new list cannot land at an old address
// and pass for the cached one.
TEST_F(CachingGrabber, AnswersListsFromTheCacheUntilTheyAreDropped) {
  open(kCam1);
  const auto formats = grabber.getStandardFormatList();
  const auto rates = grabber.getAvailableFPS();
  const auto descs = grabber.getAvailableVideoFormatDescs();
  const auto norms = grabber.getAvailableVideoNorms();
  ASSERT_TRUE(formats && rates && descs && norms);
  EXPECT_EQ(grabber.getStandardFormatList().get(), formats.get());
  EXPECT_EQ(grabber.getAvailableFPS().get(), rates.get());
  EXPECT_EQ(grabber.getAvailableVideoFormatDescs().get(), descs.get());
  EXPECT_EQ(grabber.getAvailableVideoNorms().get(), norms.get());

  // A format change drops the standard list and the rates, not the descriptions.
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)", false));
  EXPECT_NE(grabber.getStandardFormatList().get(), formats.get());
  EXPECT_NE(grabber.getAvailableFPS().get(), rates.get());
  EXPECT_EQ(grabber.getAvailableVideoFormatDescs().get(), descs.get());
  EXPECT_EQ(grabber.getAvailableVideoNorms().get(), norms.get());
  // What was handed out stays valid.
  EXPECT_EQ(formats->size(), 4u);
  EXPECT_EQ(rates->size(), 4u);

  // The descriptions and norms survived the format change above, so only this call can account for
  // their new addresses.
  grabber.invalidateCaches();
  EXPECT_NE(grabber.getAvailableVideoFormatDescs().get(), descs.get());
  EXPECT_NE(grabber.getAvailableVideoNorms().get(), norms.get());
}

// Each value is read on one device before the next is opened, so an answer left over from the
// earlier device would show. The three devices are opened in three ways: by display name, through
// openDev() and by unique name.
TEST_F(CachingGrabber, OpeningDropsTheCaches) {
  open(kCam1);
  ASSERT_EQ(grabber.getStandardFormatList()->size(), 4u);
  EXPECT_TRUE(grabber.hasTrigger());
  EXPECT_TRUE(grabber.getFlipH() == false);
  ASSERT_TRUE(grabber.openDev(std::wstring(L"Test RGB")));
  EXPECT_EQ(grabber.getStandardFormatList()->size(), 1u);
  EXPECT_EQ(grabber.getAvailableFPS()->size(), 2u);
  // The first camera answered true, so a false here cannot come from its cached answer.
  EXPECT_FALSE(grabber.hasTrigger());
  ASSERT_TRUE(grabber.openDevByUniqueName(kAnalog.uniqueName));
  EXPECT_EQ(grabber.getAvailableVideoNorms()->size(), 3u);
  EXPECT_TRUE(grabber.isInputChannelAvailableWithCurDev());
  EXPECT_EQ(grabber.getAvailableInputChannels()->size(), 2u);
  EXPECT_TRUE(grabber.hasExternalTransport());
}

// Unlike a change of format, a change of norm also replaces the format descriptions.
TEST_F(CachingGrabber, NormChangeDropsFormatsAndRates) {
  open(kAnalog);
  const auto formats = grabber.getStandardFormatList();
  const auto descs = grabber.getAvailableVideoFormatDescs();
  ASSERT_TRUE(grabber.setVideoNorm(std::wstring(L"NTSC_M")));
  EXPECT_NE(grabber.getStandardFormatList().get(), formats.get());
  EXPECT_NE(grabber.getAvailableVideoFormatDescs().get(), descs.get());
}

// The rates are read before the start and held, so that the list fetched while live can be told
// apart by its address.
TEST_F(CachingGrabber, StartingLiveDropsTheRates) {
  open(kCam1);
  ASSERT_TRUE(grabber.setSinkType(Orbelin::FrameHandlerSink::create(Orbelin::eRGB24, 2)));
  const auto rates = grabber.getAvailableFPS();
  ASSERT_TRUE(grabber.startLive());
  EXPECT_TRUE(grabber.isLive());
  EXPECT_NE(grabber.getAvailableFPS().get(), rates.get());
  grabber.stopLive();
}

TEST_F(CachingGrabber, FlipsAreCachedAfterASuccessfulChange) {
  open(kCam1);
  EXPECT_FALSE(grabber.getFlipH());
  ASSERT_TRUE(grabber.setFlipH(true));
  EXPECT_TRUE(grabber.getFlipH());
  // The qualified call bypasses the caching override and asks the base class, which shows that the
  // change went through and was not just noted in the cache.
  EXPECT_TRUE(grabber.Orbelin::Grabber::getFlipH());
  ASSERT_TRUE(grabber.setFlipV(true));
  EXPECT_TRUE(grabber.getFlipV());

  // The cached flip is true at this point. The new device refuses the change, and neither the old
  // value nor the refused one may be reported.
  open(kCam2);  // no flips
  EXPECT_FALSE(grabber.setFlipH(true));
  EXPECT_FALSE(grabber.getFlipH());
}

// Had the first false been cached, the analog device would report it too. The last step checks the
// other direction: its true must not carry over to the next camera.
TEST_F(CachingGrabber, ExternalTransportIsNotCachedWithoutADevice) {
  EXPECT_FALSE(grabber.hasExternalTransport());  // no device: an error, not cached
  open(kAnalog);
  EXPECT_TRUE(grabber.hasExternalTransport());
  open(kCam1);
  EXPECT_FALSE(grabber.hasExternalTransport());
}

// ---- Binning ---------------------------------------------------------------------------------

TEST_F(CachingGrabber, BinningSelectsTheDescriptionOfTheCurrentColour) {
  open(kLarge);
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)", false));
  EXPECT_EQ(grabber.getCurrentBinning(), 1);
  EXPECT_EQ(grabber.getMaxBinning(), 2);
  ASSERT_TRUE(grabber.getCurrentFormatDesc());
  EXPECT_TRUE(grabber.getCurrentFormatDesc()->isROIFormat());

  // Colour and size are kept where the binned description offers them: Y800 at 640x480 stays so,
  // and only the binning suffix is added.
  grabber.setBinning(2);  // the current size exists binned
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"Y800 (640x480) [Binning 2x]");
  EXPECT_EQ(grabber.getCurrentBinning(), 2);
  // The standard list now holds the binned formats only.
  for (const auto& f : *grabber.getStandardFormatList()) {
    EXPECT_EQ(f.getBinningFactor(), 2) << f.toString();
  }

  // The maximum is 2 here, so a request for 3 leaves the current format in place.
  grabber.setBinning(3);  // no such description: nothing happens
  EXPECT_EQ(grabber.getCurrentBinning(), 2);

  // Going back to a factor of 1 keeps 1024x768 as well, although the unbinned sensor would allow
  // 2048x1536.
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (1024x768) [Binning 2x]", false));
  grabber.setBinning(1);
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"Y800 (1024x768)");
}

TEST_F(CachingGrabber, BinningFallsBackToTheMaximumSize) {
  open(kLarge);
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (2048x1536)", false));
  // Binning by 2 halves both sides of the sensor, 2048 / 2 = 1024 and 1536 / 2 = 768, and that
  // full binned size is what gets chosen.
  grabber.setBinning(2);  // 2048x1536 is beyond the binned sensor
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"Y800 (1024x768) [Binning 2x]");
}

// A factor of 0 means that there is no format description to ask, as without a device. A camera
// that cannot bin answers 1 for both the current and the maximum factor.
TEST_F(CachingGrabber, NoBinningWithoutADescription) {
  EXPECT_EQ(grabber.getCurrentBinning(), 0);
  EXPECT_EQ(grabber.getMaxBinning(), 0);
  EXPECT_FALSE(grabber.getCurrentFormatDesc());
  open(kCam1);
  ASSERT_TRUE(grabber.setVideoFormat(L"UYVY (640x480)", false));
  EXPECT_EQ(grabber.getCurrentBinning(), 1);
  EXPECT_EQ(grabber.getMaxBinning(), 1);
}

// ---- Camera-side region of interest ---------------------------------------------------------

// A sequence of format changes on the 2048x1536 sensor and the ROI offset after each.
struct OffsetStep {
  std::wstring format;  // empty: setBinning(binning)
  bool keepOffset;
  int binning;
  long x, y;
};

struct OffsetCase {
  const char* name;
  std::vector<OffsetStep> steps;
};

// Takes no grabber from a fixture; the test body makes its own for each case.
class CentredOffset : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(CentredOffset, FollowsSizeAndBinningChanges) {
  CCachingGrabber grabber;
  ASSERT_TRUE(grabber.openDevByDisplayName(kLarge.displayName));
  int n = 0;
  // One grabber runs through all the steps of a case, so each step starts from the format and
  // offset that the one before it left. The order of the steps is therefore part of the case.
  for (const OffsetStep& s : GetParam().steps) {
    if (s.format.empty()) {
      grabber.setBinning(s.binning);
    } else {
      ASSERT_TRUE(grabber.setVideoFormat(s.format, s.keepOffset)) << narrow(s.format);
    }
    EXPECT_EQ(grabber.getROIOffset(), (POINT{s.x, s.y})) << "step " << n;
    ++n;
  }
}

// A centred offset is half of what the format leaves free on the sensor: (2048 - 640) / 2 = 704
// and (1536 - 480) / 2 = 528. In the second case 800x600 would centre at 624, 468, so an unchanged
// 704, 528 proves that the offset was kept. With binning 2 the sensor counts as 1024x768, which
// gives (1024 - 640) / 2 = 192 and (768 - 480) / 2 = 144.
INSTANTIATE_TEST_SUITE_P(Cases, CentredOffset,
                         ::testing::Values(OffsetCase{"SizeChangesCentre",
                                                      {{L"Y800 (640x480)", false, 0, 704, 528},
                                                       {L"Y800 (1024x768)", false, 0, 512, 384},
                                                       {L"Y800 (2048x1536)", false, 0, 0, 0}}},
                                           OffsetCase{"KeepOffsetLeavesIt",
                                                      {{L"Y800 (640x480)", false, 0, 704, 528},
                                                       {L"Y800 (800x600)", true, 0, 704, 528}}},
                                           OffsetCase{"BinningChangeCentresInTheBinnedSensor",
                                                      {{L"Y800 (640x480)", false, 0, 704, 528},
                                                       {L"", false, 2, 192, 144}}}),
                         [](const auto& test) { return std::string(test.param.name); });

// The answer is false without a device, true for the large sensor's region format, and false again
// once a camera without that ability is opened.
TEST_F(CachingGrabber, ROICapableOnlyWithROIFormatsAndOffsets) {
  EXPECT_FALSE(grabber.isROICapable());
  open(kLarge);
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)", false));
  EXPECT_TRUE(grabber.isROICapable());
  open(kCam1);
  EXPECT_FALSE(grabber.isROICapable());
}

TEST_F(CachingGrabber, SetROISetsItsSizeInStepsAndItsPosition) {
  open(kLarge);
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)", false));
  // The base offset is the origin from which setROI() counts its rectangle; here it is the centred
  // offset of 640x480.
  const POINT base = grabber.getBaseOffset();
  ASSERT_EQ(base, (POINT{704, 528}));
  // Switched on first, so that the false expected below shows that setROI() turns it off.
  grabber.setROIAutoCenter(true);

  // 321x203 becomes 320x200 on the 8x4 steps.
  grabber.setROI(RECT{100, 50, 421, 253});
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"Y800 (320x200)");
  EXPECT_FALSE(grabber.getROIAutoCenter());
  // The rectangle's corner is added to the base: 100 + 704 = 804 and 50 + 528 = 578.
  EXPECT_EQ(grabber.getROIOffset(), (POINT{100 + 704, 50 + 528}));
  EXPECT_EQ(grabber.getBaseOffset(), base);  // the base stays

  // Cleared: back to the base format and offset.
  grabber.setROI(RECT{-1, -1, -1, -1});
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"Y800 (640x480)");
  EXPECT_EQ(grabber.getROIOffset(), base);
}

TEST_F(CachingGrabber, SetROIOnABinnedFormatScalesThePosition) {
  open(kLarge);
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480) [Binning 2x]", false));
  const POINT base = grabber.getBaseOffset();
  ASSERT_EQ(base, (POINT{192, 144}));
  grabber.setROI(RECT{10, 20, 330, 260});
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"Y800 (320x240) [Binning 2x]");
  // The rectangle is given in binned pixels, so its corner is multiplied by the factor before the
  // base is added, while the base itself is not scaled: 212 and 184.
  EXPECT_EQ(grabber.getROIOffset(), (POINT{10 * 2 + 192, 20 * 2 + 144}));
}

// An offset set by hand replaces the centred base, so clearing the region returns to 16, 8 and not
// to 704, 528.
TEST_F(CachingGrabber, SetROIOffsetBecomesTheBase) {
  open(kLarge);
  ASSERT_TRUE(grabber.setVideoFormat(L"Y800 (640x480)", false));
  grabber.setROIOffset(16, 8);
  EXPECT_EQ(grabber.getROIOffset(), (POINT{16, 8}));
  EXPECT_EQ(grabber.getBaseOffset(), (POINT{16, 8}));
  grabber.setROI(RECT{-1, -1, -1, -1});
  EXPECT_EQ(grabber.getROIOffset(), (POINT{16, 8}));
}

// Neither call reports a failure to the caller; that nothing happened shows only in the unchanged
// format and in auto-centring being off.
TEST_F(CachingGrabber, ROIOperationsWithoutOffsetsDoNothing) {
  open(kCam1);
  ASSERT_TRUE(grabber.setVideoFormat(L"UYVY (640x480)", false));
  EXPECT_EQ(grabber.getROIOffset(), (POINT{0, 0}));
  grabber.setROIOffset(4, 4);            // no offset item: abandoned
  grabber.setROI(RECT{0, 0, 320, 240});  // not a size of the description
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"UYVY (640x480)");
  EXPECT_FALSE(grabber.getROIAutoCenter());
}

// ---- Trigger and focus ------------------------------------------------------------------------

TEST_F(CachingGrabber, TriggerSwitch) {
  open(kCam1);
  ASSERT_TRUE(grabber.hasTrigger());
  EXPECT_FALSE(grabber.getTrigger());
  ASSERT_TRUE(grabber.setTrigger(true));
  EXPECT_TRUE(grabber.getTrigger());
  // Read from the camera again: it is really on.
  grabber.invalidateTrigger();
  EXPECT_TRUE(grabber.getTrigger());
  ASSERT_TRUE(grabber.setTrigger(false));
  grabber.invalidateCaches();
  EXPECT_FALSE(grabber.getTrigger());
}

// Both ways of having no trigger are covered: no device at all, and a camera that lacks one. A
// refused switch must not leave the trigger reported as on.
TEST_F(CachingGrabber, NoTriggerNoSwitching) {
  EXPECT_FALSE(grabber.hasTrigger());
  EXPECT_FALSE(grabber.setTrigger(true));
  open(kCam2);
  EXPECT_FALSE(grabber.hasTrigger());
  EXPECT_FALSE(grabber.setTrigger(true));
  EXPECT_FALSE(grabber.getTrigger());
}

TEST_F(CachingGrabber, FocusItem) {
  EXPECT_FALSE(grabber.hasFocusItem());
  open(kCam1);
  EXPECT_TRUE(grabber.hasFocusItem());
  // The focus item found on the first camera must not be reported for this one.
  open(kCam2);
  EXPECT_FALSE(grabber.hasFocusItem());
}

// ---- Frame rates -------------------------------------------------------------------------------

struct RateTextCase {
  double fps;
  std::wstring text;
};

class FrameRateText : public ::testing::TestWithParam<RateTextCase> {};

// The text form matters beyond display, because getFrameRateIndex() finds a rate by this text.
TEST_P(FrameRateText, HasTwoDecimals) {
  EXPECT_EQ(CCachingGrabber::formatFrameRate(GetParam().fps), GetParam().text);
}

// The cases cover padding (7.5 gives 7.50), rounding of longer fractions (59.94006 gives 59.94)
// and zero.
INSTANTIATE_TEST_SUITE_P(Cases, FrameRateText,
                         ::testing::Values(RateTextCase{15.0, L"15.00"}, RateTextCase{7.5, L"7.50"},
                                           RateTextCase{29.97, L"29.97"},
                                           RateTextCase{59.94006, L"59.94"},
                                           RateTextCase{0.0, L"0.00"}));

// The index is the position in the camera's list of four rates, where 7.5 comes first and 60 last.
// The comparison is by text: "15" is not found although 15.00 is listed. A rate that is not listed
// gives -1 as well.
TEST_F(CachingGrabber, FrameRateIndexByText) {
  open(kCam1);
  EXPECT_EQ(grabber.getFrameRateIndex(L"15.00"), 1);
  EXPECT_EQ(grabber.getFrameRateIndex(L"7.50"), 0);
  EXPECT_EQ(grabber.getFrameRateIndex(L"60.00"), 3);
  EXPECT_EQ(grabber.getFrameRateIndex(L"15"), -1);
  EXPECT_EQ(grabber.getFrameRateIndex(L"25.00"), -1);
}

// With no list to compare against, the current rate counts as listed, while a search gives -1 and
// both extremes give 0.
TEST_F(CachingGrabber, FrameRateUtilitiesWithoutAList) {
  EXPECT_EQ(grabber.getFrameRateIndex(L"15.00"), -1);  // no device
  EXPECT_TRUE(grabber.isFrameRateListed());
  open(kAnalog);  // fixed rate of the norm: no list
  EXPECT_EQ(grabber.getFrameRateIndex(L"25.00"), -1);
  EXPECT_TRUE(grabber.isFrameRateListed());
  EXPECT_EQ(grabber.getMaxFrameRate(), 0.0);
  EXPECT_EQ(grabber.getMinFrameRate(), 0.0);
}

TEST_F(CachingGrabber, FrameRateExtremesAndListing) {
  open(kCam1);
  EXPECT_EQ(grabber.getMaxFrameRate(), 60.0);
  EXPECT_EQ(grabber.getMinFrameRate(), 7.5);
  // 15.0 is one of the camera's own rates, at index 1 of its list, so the current rate is found
  // there.
  ASSERT_TRUE(grabber.setFPS(15.0));
  EXPECT_TRUE(grabber.isFrameRateListed());
}

}  // namespace
}  // namespace zorvi::server::test
