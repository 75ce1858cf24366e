/*
 * Checks the pure translation between V4L2 terms and the library's own: pixel formats, frame
 * sizes, frame rates, video norms, controls and device names. No device is opened; each test
 * builds the kernel structures or strings by hand, passes them to one or two mapping functions and
 * compares the result with fixed values. Long tables of formats and controls run as parameterised
 * tests, and small helpers fill the enumeration structures. The tests share no state, so their
 * order does not matter. Many cases feed entries a driver should not send, such as zero sizes or
 * reversed ranges, to fix that they are dropped.
 */
#include "orbelin/v4l2/mapping.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Orbelin::V4l2 {
namespace {

// One row of the format table: a driver's code and the first mapping expected for it.
struct PixelCase {
  std::uint32_t fourcc;
  Colour colour;
  BayerOrder bayer;
  Conversion conversion;
};

class PixelFormatTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelFormatTest, MapsToColourFormat) {
  const auto& c = GetParam();
  // The result is a list because one driver format can be offered in several colour formats. The
  // table checks only the first entry.
  auto m = mapPixelFormat(c.fourcc);
  ASSERT_FALSE(m.empty()) << fourccText(c.fourcc);
  EXPECT_EQ(m[0].colour, c.colour);
  EXPECT_EQ(m[0].bayer, c.bayer);
  EXPECT_EQ(m[0].conversion, c.conversion);
  EXPECT_EQ(m[0].fourcc, c.fourcc);
}

// The two 24 bit rows look swapped but are not: the library's RGB24 holds its bytes as B, G, R, so
// the driver's BGR24 is copied and its RGB24 needs red and blue exchanged. The four Bayer codes
// share BY8 and differ only in the order of their pattern. The last argument names each test by
// its code, which must stay unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelFormatTest,
    ::testing::Values(
        PixelCase{V4L2_PIX_FMT_YUYV, Colour::YUY2, BayerOrder::None, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_UYVY, Colour::UYVY, BayerOrder::None, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_GREY, Colour::Y800, BayerOrder::None, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_SBGGR8, Colour::BY8, BayerOrder::BGGR, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_SGBRG8, Colour::BY8, BayerOrder::GBRG, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_SGRBG8, Colour::BY8, BayerOrder::GRBG, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_SRGGB8, Colour::BY8, BayerOrder::RGGB, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_BGR24, Colour::RGB24, BayerOrder::None, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_RGB24, Colour::RGB24, BayerOrder::None, Conversion::SwapRB24},
        PixelCase{V4L2_PIX_FMT_XBGR32, Colour::RGB32, BayerOrder::None, Conversion::Copy},
        PixelCase{V4L2_PIX_FMT_MJPEG, Colour::RGB24, BayerOrder::None, Conversion::DecodeJpeg}),
    [](const auto& test) { return fourccText(test.param.fourcc); });

// The order counts: the table test above relies on RGB24 being the first entry for JPEG.
TEST(PixelFormat, JpegIsOfferedAsRgb24AndRgb32) {
  auto m = mapPixelFormat(V4L2_PIX_FMT_MJPEG);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].colour, Colour::RGB24);
  EXPECT_EQ(m[1].colour, Colour::RGB32);
}

// An empty list is how a format is refused, so callers have to check for it before they read the
// first entry.
TEST(PixelFormat, UnsupportedFormatsAreNotOffered) {
  EXPECT_TRUE(mapPixelFormat(V4L2_PIX_FMT_NV12).empty());
  EXPECT_TRUE(mapPixelFormat(V4L2_PIX_FMT_SBGGR10).empty());
  EXPECT_TRUE(mapPixelFormat(V4L2_PIX_FMT_H264).empty());
}

// The odd width 5 brings padding to light: a row of 15 bytes would become 16 if rows were rounded
// up to four bytes.
TEST(PixelFormat, RowsHaveNoPadding) {
  EXPECT_EQ(colourStride(Colour::RGB24, 5), 15u);
  EXPECT_EQ(colourStride(Colour::YUY2, 5), 10u);
  EXPECT_EQ(colourStride(Colour::Y800, 5), 5u);
  EXPECT_EQ(colourStride(Colour::RGB32, 5), 20u);
  // The name is filled up with a blank to four characters.
  EXPECT_STREQ(colourName(Colour::BY8), "BY8 ");
}

// ---------------------------------------------------------------------------

v4l2_frmsizeenum discrete(std::uint32_t w, std::uint32_t h) {
  v4l2_frmsizeenum s{};
  s.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  s.discrete = {w, h};
  return s;
}

// Both kinds of range use the stepwise member of the union; only the type field tells them apart.
v4l2_frmsizeenum stepwise(v4l2_frmsize_stepwise r, bool continuous = false) {
  v4l2_frmsizeenum s{};
  s.type = continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
  s.stepwise = r;
  return s;
}

TEST(FrameSizes, DiscreteSizesAreOneDescriptionEach) {
  // Four entries give two descriptions: the second 640x480 is a duplicate and the entry with width
  // 0 is no usable size.
  auto d = describeFrameSizes(
      {discrete(640, 480), discrete(320, 240), discrete(640, 480), discrete(0, 480)});
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].min, (Size{640, 480}));
  EXPECT_EQ(d[0].max, (Size{640, 480}));
  EXPECT_FALSE(d[0].isRange());
  EXPECT_EQ(d[1].min, (Size{320, 240}));
}

TEST(FrameSizes, StepwiseIsOneRangeDescription) {
  // The kernel structure lists minimum, maximum and step of the width first, then those of the
  // height. The range 64 to 1280 in steps of 16 by 64 to 1024 in steps of 2 thus becomes min
  // 64x64, max 1280x1024 and step 16x2.
  auto d = describeFrameSizes({stepwise({64, 1280, 16, 64, 1024, 2})});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].isRange());
  EXPECT_EQ(d[0].min, (Size{64, 64}));
  EXPECT_EQ(d[0].max, (Size{1280, 1024}));
  EXPECT_EQ(d[0].step, (Size{16, 2}));
}

TEST(FrameSizes, ContinuousHasStepOneAndBadRangesAreDropped) {
  // A continuous range may come with steps of 0; they are read as 1, so any whole size inside the
  // range is allowed.
  auto d = describeFrameSizes({stepwise({48, 768, 0, 32, 576, 0}, true)});
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].step, (Size{1, 1}));
  // The first range has its minimum width 800 above the maximum 640, the second starts at width 0.
  // Each is dropped as a whole rather than repaired.
  EXPECT_TRUE(describeFrameSizes({stepwise({800, 640, 16, 64, 1024, 2})}).empty());
  EXPECT_TRUE(describeFrameSizes({stepwise({0, 640, 16, 64, 1024, 2})}).empty());
}

TEST(FrameSizes, FitAndFitsFollowTheStepGrid) {
  // The grid starts at the minimum, not at zero: 640 is 64 + 36 * 16 and fits. 641 lies between
  // two steps, and 1296 is 64 + 77 * 16, on the grid but above the maximum of 1280.
  SizeDesc r{{64, 64}, {1280, 1024}, {16, 2}};
  EXPECT_TRUE(sizeFits(r, {640, 480}));
  EXPECT_FALSE(sizeFits(r, {641, 480}));
  EXPECT_FALSE(sizeFits(r, {1296, 480}));
  // Fitting rounds down to the grid even when the next step is nearer: 650 - 64 = 586 holds 36
  // whole steps of 16, which gives 640, although 656 would be closer. In the same way 481 becomes
  // 480.
  EXPECT_EQ(fitSize(r, {650, 481}), (Size{640, 480}));
  // Values outside the range are clamped to its ends: 10 to 64 and 5000 to 1024.
  EXPECT_EQ(fitSize(r, {10, 5000}), (Size{64, 1024}));
  // A single size has equal ends and may carry a step of 0, so the grid arithmetic must not divide
  // by the step unchecked. Fitting gives that one size whatever is asked for.
  SizeDesc one{{640, 480}, {640, 480}, {0, 0}};
  EXPECT_TRUE(sizeFits(one, {640, 480}));
  EXPECT_FALSE(sizeFits(one, {320, 240}));
  EXPECT_EQ(fitSize(one, {320, 240}), (Size{640, 480}));
}

// ---------------------------------------------------------------------------

v4l2_frmivalenum interval(std::uint32_t num, std::uint32_t den) {
  // V4L2 counts in seconds per frame, so interval(1, 30) means 30 frames per second.
  v4l2_frmivalenum i{};
  i.type = V4L2_FRMIVAL_TYPE_DISCRETE;
  i.discrete = {num, den};
  return i;
}

// The ends are intervals, so min is the shortest one and therefore the highest rate: {1, 120} to
// {1, 1} is 120 down to 1 frames per second.
v4l2_frmivalenum intervalRange(v4l2_fract min, v4l2_fract max) {
  v4l2_frmivalenum i{};
  i.type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
  i.stepwise = {min, max, {1, 1}};
  return i;
}

TEST(FrameRates, IntervalsReadAsRoundedRates) {
  // Drivers write 30 fps as a truncated fraction: 10000000 / 333333 is 30.00003 and has to read as
  // 30. Likewise 30000 / 1001 is 29.97003 and reads as 29.97. Without the rounding, equal rates
  // would not compare equal.
  EXPECT_DOUBLE_EQ(intervalToFps({333333, 10000000}), 30.0);
  EXPECT_DOUBLE_EQ(intervalToFps({1001, 30000}), 29.97);
  EXPECT_DOUBLE_EQ(intervalToFps({2, 15}), 7.5);
  // A zero in either half gives the rate 0, which stands for no rate, and avoids a division by
  // zero.
  EXPECT_DOUBLE_EQ(intervalToFps({0, 1}), 0.0);
  EXPECT_DOUBLE_EQ(intervalToFps({1, 0}), 0.0);
}

TEST(FrameRates, RatesBecomeReducedIntervals) {
  // 7.5 frames per second is 10/75 of a second per frame, in lowest terms 2/15.
  v4l2_fract f = fpsToInterval(7.5);
  EXPECT_EQ(f.numerator, 2u);
  EXPECT_EQ(f.denominator, 15u);
  // Only the way back is checked here, since several fractions read as 29.97.
  f = fpsToInterval(29.97);
  EXPECT_DOUBLE_EQ(intervalToFps(f), 29.97);
  // A denominator of 0 marks that there is no interval for a rate of zero or below.
  EXPECT_EQ(fpsToInterval(0.0).denominator, 0u);
  EXPECT_EQ(fpsToInterval(-3.0).denominator, 0u);
}

TEST(FrameRates, DiscreteListIsFastestFirstWithoutDuplicates) {
  // 333333/10000000 and 1/30 both read as 30 and are listed once. The interval with numerator 0 is
  // dropped, and the rest is sorted from fast to slow although 15 came first.
  auto r = describeFrameRates({interval(1, 15), interval(333333, 10000000), interval(1, 30),
                               interval(0, 30), interval(2, 15)});
  EXPECT_EQ(r, (std::vector<double>{30.0, 15.0, 7.5}));
}

TEST(FrameRates, RangeListsItsEndsAndTheCommonRatesInside) {
  auto r = describeFrameRates({intervalRange({1, 120}, {1, 1})});
  EXPECT_EQ(r, (std::vector<double>{120, 60, 50, 30, 25, 20, 15, 10, 7.5, 5, 2.5, 1}));
  // The ends 28 and 12 are no common rates but are listed all the same, because the device can
  // reach them. Between them lie 25, 20 and 15; 30 and 10 fall outside.
  auto narrow = describeFrameRates({intervalRange({1, 28}, {1, 12})});
  EXPECT_EQ(narrow, (std::vector<double>{28, 25, 20, 15, 12}));
}

TEST(FrameRates, ChooseIntervalTakesTheDriversFraction) {
  // 1/15 is not in the list. The driver's own 666666/10000000 reads as 15 and is returned
  // unchanged, so the driver gets back a fraction it offered.
  std::vector<v4l2_frmivalenum> list = {interval(333333, 10000000), interval(666666, 10000000)};
  auto f = chooseInterval(list, 15.0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->numerator, 666666u);
  // No entry matches 29, so the nearest rate wins: 30 is 1 away, 15 is 14 away.
  f = chooseInterval(list, 29.0);
  EXPECT_EQ(f->numerator, 333333u);
  EXPECT_FALSE(chooseInterval({}, 30.0));
}

TEST(FrameRates, ChooseIntervalClampsIntoARange) {
  // Inside a range any rate can be had, so 7.5 is met exactly. 500 and 0.1 are pulled to the ends,
  // 120 and 1.
  std::vector<v4l2_frmivalenum> list = {intervalRange({1, 120}, {1, 1})};
  EXPECT_DOUBLE_EQ(intervalToFps(*chooseInterval(list, 7.5)), 7.5);
  EXPECT_DOUBLE_EQ(intervalToFps(*chooseInterval(list, 500.0)), 120.0);
  EXPECT_DOUBLE_EQ(intervalToFps(*chooseInterval(list, 0.1)), 1.0);
}

// ---------------------------------------------------------------------------

TEST(Norms, SetsSplitIntoNamedStandardsInListOrder) {
  // A set of norm bits carries no order of its own; the order of the result comes from the norm
  // list, where PAL_B stands before NTSC_M.
  auto n = splitStandards(V4L2_STD_NTSC_M | V4L2_STD_PAL_B | V4L2_STD_SECAM_L);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_STREQ(n[0].name, "PAL_B");
  EXPECT_STREQ(n[1].name, "NTSC_M");
  EXPECT_STREQ(n[2].name, "SECAM_L");
  EXPECT_EQ(splitStandards(V4L2_STD_PAL).size(), 8u);  // B B1 G H I D D1 K
}

TEST(Norms, NamesAndIdsRoundTrip) {
  for (const auto& n : normNames()) {
    EXPECT_EQ(normIdOf(n.name), n.id) << n.name;
    EXPECT_EQ(normNameOf(n.id), n.name);
  }
  // V4L2_STD_PAL and V4L2_STD_NTSC are sets of several norms, and a set is named after its first
  // member in the list. The way back knows only the listed names, so "PAL" gives 0.
  EXPECT_EQ(normNameOf(V4L2_STD_PAL), "PAL_B");
  EXPECT_EQ(normNameOf(V4L2_STD_NTSC), "NTSC_M");
  EXPECT_EQ(normNameOf(0), "");
  EXPECT_EQ(normIdOf("PAL"), 0u);
}

// ---------------------------------------------------------------------------

struct ControlCase {
  std::uint32_t id;
  // The type belongs to the key: the same id can map to another kind of element when the driver
  // offers it with another type, as the sharpness control does in the table.
  std::uint32_t type;
  const char* item;
  const char* element;
  ElementKind kind;
};

class ControlAddressTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlAddressTest, StandardControlsGetTheStandardAddress) {
  const auto& c = GetParam();
  // The driver's text for the control plays no part in a standard address.
  auto a = addressOfControl(c.id, c.type, "name");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->item, c.item);
  EXPECT_EQ(a->element, c.element);
  EXPECT_EQ(a->kind, c.kind);
  EXPECT_TRUE(a->standard);
}

constexpr auto kInt = V4L2_CTRL_TYPE_INTEGER;
constexpr auto kBool = V4L2_CTRL_TYPE_BOOLEAN;
constexpr auto kMenu = V4L2_CTRL_TYPE_MENU;
constexpr auto kButton = V4L2_CTRL_TYPE_BUTTON;

// For most rows the type decides the kind: integers become ranges, booleans switches and buttons
// one-push elements. The exposure mode is the exception: it is a menu but acts as an automatic
// switch, so it has a kind of its own.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlAddressTest,
    ::testing::Values(
        ControlCase{V4L2_CID_BRIGHTNESS, kInt, kItemBrightness, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_CONTRAST, kInt, kItemContrast, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_HUE, kInt, kItemHue, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_HUE_AUTO, kBool, kItemHue, kElementAuto, ElementKind::Switch},
        ControlCase{V4L2_CID_SATURATION, kInt, kItemSaturation, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_SHARPNESS, kInt, kItemSharpness, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_GAMMA, kInt, kItemGamma, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_WHITE_BALANCE_TEMPERATURE, kInt, kItemWhiteBalance, kElementValue,
                    ElementKind::Range},
        ControlCase{V4L2_CID_AUTO_WHITE_BALANCE, kBool, kItemWhiteBalance, kElementAuto,
                    ElementKind::Switch},
        ControlCase{V4L2_CID_DO_WHITE_BALANCE, kButton, kItemWhiteBalance, kElementOnePush,
                    ElementKind::Button},
        ControlCase{V4L2_CID_RED_BALANCE, kInt, kItemWhiteBalance, kElementWhiteBalanceRed,
                    ElementKind::Range},
        ControlCase{V4L2_CID_BLUE_BALANCE, kInt, kItemWhiteBalance, kElementWhiteBalanceBlue,
                    ElementKind::Range},
        ControlCase{V4L2_CID_BACKLIGHT_COMPENSATION, kInt, kItemBacklight, kElementValue,
                    ElementKind::Range},
        ControlCase{V4L2_CID_GAIN, kInt, kItemGain, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_AUTOGAIN, kBool, kItemGain, kElementAuto, ElementKind::Switch},
        ControlCase{V4L2_CID_EXPOSURE_ABSOLUTE, kInt, kItemExposure, kElementValue,
                    ElementKind::Range},
        ControlCase{V4L2_CID_EXPOSURE_AUTO, kMenu, kItemExposure, kElementAuto,
                    ElementKind::AutoExposure},
        ControlCase{V4L2_CID_FOCUS_ABSOLUTE, kInt, kItemFocus, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_FOCUS_AUTO, kBool, kItemFocus, kElementAuto, ElementKind::Switch},
        ControlCase{V4L2_CID_AUTO_FOCUS_START, kButton, kItemFocus, kElementOnePush,
                    ElementKind::Button},
        ControlCase{V4L2_CID_ZOOM_ABSOLUTE, kInt, kItemZoom, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_IRIS_ABSOLUTE, kInt, kItemIris, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_PAN_ABSOLUTE, kInt, kItemPan, kElementValue, ElementKind::Range},
        ControlCase{V4L2_CID_TILT_ABSOLUTE, kInt, kItemTilt, kElementValue, ElementKind::Range},
        // A standard value control offered as a menu is a list.
        ControlCase{V4L2_CID_SHARPNESS, kMenu, kItemSharpness, kElementValue, ElementKind::List}),
    [](const auto& test) {
      // The name holds id and type because sharpness occurs twice and test names must be unique.
      // At most 4 + 8 + 5 + 10 characters and the closing zero are written, 28 bytes of the 32.
      char name[32];
      std::snprintf(name, sizeof name, "cid_%08x_type%u", test.param.id, test.param.type);
      return std::string(name);
    });

TEST(ControlAddress, FlipsAndUnshowableControlsHaveNoAddress) {
  // No address means the control is not offered as a property. A control class is only a heading
  // and a string has no element kind here.
  EXPECT_FALSE(addressOfControl(V4L2_CID_HFLIP, kBool, "h"));
  EXPECT_FALSE(addressOfControl(V4L2_CID_VFLIP, kBool, "v"));
  EXPECT_FALSE(addressOfControl(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User"));
  EXPECT_FALSE(addressOfControl(0x9a0920, V4L2_CTRL_TYPE_STRING, "Text"));
}

TEST(ControlAddress, OtherControlsBecomeItemsOfTheirOwn) {
  auto a = addressOfControl(V4L2_CID_POWER_LINE_FREQUENCY, kMenu, "Power Line Frequency");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->standard);
  EXPECT_EQ(a->kind, ElementKind::List);
  // The item's identifier starts with the control id 0x00980918 in hex, so different controls get
  // different items and the same control gets the same one each time.
  EXPECT_EQ(a->item, "{00980918-5634-4C32-9A00-0000000000C1}");
  EXPECT_EQ(a->element, kElementValue);
  EXPECT_EQ(a->itemName, "Power Line Frequency");
  auto b = addressOfControl(0x009a0903, kBool, "Exposure, Dynamic Framerate");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, ElementKind::Switch);
  auto c = addressOfControl(0x00981234, kButton, "Reset");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, ElementKind::Button);
  // A button has no value to hold, so it goes to the one-push element instead of the value
  // element.
  EXPECT_EQ(c->element, kElementOnePush);
}

TEST(ControlAddress, AutoExposureChoosesTheBestAutomaticMode) {
  // The arguments are the menu entries the driver offers: 0 is fully automatic, 1 manual, 2
  // shutter priority and 3 aperture priority. Full automatic is preferred, then aperture priority,
  // then shutter priority. With the manual entry alone there is no value that turns the automatic
  // on.
  EXPECT_EQ(autoExposureOnValue({0, 1, 2, 3}), V4L2_EXPOSURE_AUTO);
  EXPECT_EQ(autoExposureOnValue({1, 3}), V4L2_EXPOSURE_APERTURE_PRIORITY);
  EXPECT_EQ(autoExposureOnValue({1, 2}), V4L2_EXPOSURE_SHUTTER_PRIORITY);
  EXPECT_FALSE(autoExposureOnValue({1}));
}

// ---------------------------------------------------------------------------

TEST(DeviceNames, UniqueNameEndsInTheSerialOrTheSlot) {
  EXPECT_EQ(uniqueNameOf("USB Camera HD", "5A3C0F21", "usb-0000:00:14.0-2"),
            "USB Camera HD 5A3C0F21");
  // The blank at the end of the card name is trimmed first, so only one blank stands before the
  // slot.
  EXPECT_EQ(uniqueNameOf("USB Camera HD ", "", "usb-0000:00:14.0-2"),
            "USB Camera HD usb-0000:00:14.0-2");
  // A serial of zeros tells no two devices apart and counts as none, so the slot is used.
  EXPECT_EQ(uniqueNameOf("Cam", "0000", "usb-1"), "Cam usb-1");
  // Blanks in the serial become underscores, which keeps it a single last word.
  EXPECT_EQ(uniqueNameOf("Cam", "SN 12 34", "usb-1"), "Cam SN_12_34");
  EXPECT_EQ(uniqueNameOf("Cam", "", ""), "Cam");
}

TEST(DeviceNames, TwoIdenticalCamerasDifferInTheLastWord) {
  std::string a = uniqueNameOf("USB Camera HD", "", "usb-0000:00:14.0-1");
  std::string b = uniqueNameOf("USB Camera HD", "", "usb-0000:00:14.0-2");
  EXPECT_NE(a, b);
  // Cutting at the last blank must give the model name back, which works only while the last part
  // holds no blank.
  EXPECT_EQ(a.substr(0, a.rfind(' ')), "USB Camera HD");
}

TEST(DeviceNames, SerialNumbers) {
  // Up to 16 hex digits are read as the number itself, so leading zeros vanish and sixteen F
  // digits fill all 64 bits.
  EXPECT_EQ(serialNumberOf("5A3C0F21"), 0x5A3C0F21u);
  EXPECT_EQ(serialNumberOf("00012345"), 0x12345u);
  EXPECT_EQ(serialNumberOf("FFFFFFFFFFFFFFFF"), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_FALSE(serialNumberOf(""));
  EXPECT_FALSE(serialNumberOf("0000"));
  // Text that is no hex number is hashed. The hash has to be repeatable, so that a camera keeps
  // its number from one call to the next.
  auto hashed = serialNumberOf("DEV-00042");
  ASSERT_TRUE(hashed);
  EXPECT_EQ(hashed, serialNumberOf("DEV-00042"));
  EXPECT_NE(hashed, serialNumberOf("DEV-00043"));
  EXPECT_TRUE(serialNumberOf("1234567890ABCDEF0"));  // 17 digits: hashed, not cut
  EXPECT_NE(serialNumberOf("1234567890ABCDEF0"), 0x1234567890ABCDEFull);
}

TEST(DeviceNames, CardTextStopsAtNulAndTrims) {
  unsigned char field[8] = {'C', 'a', 'm', ' ', 0, 'x', 'y', 'z'};
  EXPECT_EQ(cardText(field, sizeof field), "Cam");
  // A field filled to its last byte has no closing zero, so the length given has to end the text.
  unsigned char full[4] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(cardText(full, sizeof full), "ABCD");
}

}  // namespace
}  // namespace Orbelin::V4l2
