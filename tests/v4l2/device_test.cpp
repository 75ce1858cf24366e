// What an open device answers: formats, frame rates, norms, input channels,
// flips, property items and the camera-side region of interest.
#include <errno.h>

#include <algorithm>

#include "orbelin/colorformat.h"
#include "orbelin/debayer.h"
#include "orbelin/properties.h"
#include "tests/v4l2/backend_fixture.h"

namespace Orbelin::V4l2 {
namespace {

using Backend::InterfaceKind;
using Backend::PropertyAddress;
using Backend::PropertyState;

// Looks for both the subtype and the kind of family, since fixed sizes and a region of interest
// are described in different fields. The pointer leads into the given list and is valid only while
// that list lives. Null means no match.
const Backend::FormatDesc* findDesc(const std::vector<Backend::FormatDesc>& list, GUID subtype,
                                    bool roi) {
  for (const auto& d : list) {
    if (d.subtype == subtype && d.roi == roi)
      return &d;
  }
  return nullptr;
}

TEST_F(BackendTest, WebcamFormatsAreFixedSizeFamiliesWithJpegDecoded) {
  plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto formats = device->formats();
  ASSERT_EQ(formats.size(), 3u);
  EXPECT_EQ(formats[0].subtype, MEDIASUBTYPE_YUY2);
  EXPECT_FALSE(formats[0].roi);
  // The sizes keep the order in which the driver lists them and are not sorted.
  EXPECT_EQ(formats[0].sizes, (std::vector<SIZE>{{640, 480}, {320, 240}, {1280, 720}}));
  // The camera delivers MJPEG here, which appears as two families, RGB24 and RGB32, both decoded
  // by the library. MJPEG itself is not offered.
  EXPECT_EQ(formats[1].subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(formats[1].sizes, (std::vector<SIZE>{{1280, 720}, {640, 480}}));
  EXPECT_EQ(formats[2].subtype, MEDIASUBTYPE_RGB32);
  auto current = device->currentFormat();
  EXPECT_EQ(current.subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(current.size, (SIZE{640, 480}));
}

// A driver that gives a size range with steps, and not a list, yields one family with minimum,
// maximum and step. Here a width must be a multiple of 16 and a height a multiple of 2, starting
// at 64x64.
TEST_F(BackendTest, StepwiseSizesAreRoiFamilies) {
  plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto formats = device->formats();
  const auto* grey = findDesc(formats, MEDIASUBTYPE_Y800, true);
  const auto* bayer = findDesc(formats, MEDIASUBTYPE_BY8, true);
  ASSERT_TRUE(grey && bayer);
  EXPECT_EQ(grey->minSize, (SIZE{64, 64}));
  EXPECT_EQ(grey->maxSize, (SIZE{1280, 1024}));
  EXPECT_EQ(grey->stepSize, (SIZE{16, 2}));
}

TEST_F(BackendTest, SetFormatReachesTheDriverAndRefusesWhatItLacks) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_RGB24, {1280, 720}, 1}).isError());
  // The caller asked for RGB24, but the driver is set to MJPEG. The device has to remember which
  // of the two decoded colours was chosen, because the driver's format does not tell.
  EXPECT_EQ(cam->format().pixelformat, V4L2_PIX_FMT_MJPEG);
  EXPECT_EQ(cam->format().width, 1280u);
  EXPECT_EQ(device->currentFormat().subtype, MEDIASUBTYPE_RGB24);
  // Three refusals, each with one thing wrong: the size, then the subtype, then the last field.
  EXPECT_EQ(device->setFormat({MEDIASUBTYPE_YUY2, {800, 600}, 1}), eITEM_NOT_AVAILABLE);
  EXPECT_EQ(device->setFormat({MEDIASUBTYPE_Y800, {640, 480}, 1}), eITEM_NOT_AVAILABLE);
  EXPECT_EQ(device->setFormat({MEDIASUBTYPE_YUY2, {640, 480}, 2}), eITEM_NOT_AVAILABLE);
  // A refused format leaves the one set before in force.
  EXPECT_EQ(device->currentFormat().size, (SIZE{1280, 720}));
  ASSERT_FALSE(device->startStreaming().isError());
  EXPECT_EQ(device->setFormat({MEDIASUBTYPE_YUY2, {320, 240}, 1}), eNOT_ALLOWED_WHILE_LIVE);
  device->stopStreaming();
  // The same request that was refused during streaming works once the stream has stopped.
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_YUY2, {320, 240}, 1}).isError());
  EXPECT_EQ(cam->format().pixelformat, V4L2_PIX_FMT_YUYV);
}

TEST_F(BackendTest, CurrentFormatThatCannotBeShownIsReplacedAtOpen) {
  auto spec = Fake::webcamSpec();
  // Put first in the list, NV12 becomes the format the driver starts with, as the next check
  // confirms.
  spec.formats.insert(spec.formats.begin(),
                      {V4L2_PIX_FMT_NV12, "NV12", {{640, 480}}, {}, false, {{1, 30}}, {}});
  auto cam = plug("/dev/video0", spec);
  EXPECT_EQ(cam->format().pixelformat, V4L2_PIX_FMT_NV12);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  // Opening writes a format to the driver and does not just report another one. Otherwise the
  // driver would go on delivering NV12 under the name YUY2.
  EXPECT_EQ(cam->format().pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(device->currentFormat().subtype, MEDIASUBTYPE_YUY2);
}

TEST_F(BackendTest, FrameRatesAscendAndTakeTheDriversIntervals) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->frameRates(), (std::vector<double>{5.0, 15.0, 30.0}));
  EXPECT_DOUBLE_EQ(device->frameRate(), 30.0);
  ASSERT_FALSE(device->setFrameRate(15.0).isError());
  // The interval counts units of 100 ns: 10000000 / 15 = 666666.67, cut to 666666.
  EXPECT_EQ(cam->interval().numerator, 666666u);
  EXPECT_EQ(cam->interval().denominator, 10000000u);
  // Dividing back gives 15.000015, which would fail this comparison. The device has to return the
  // listed rate that belongs to the interval.
  EXPECT_DOUBLE_EQ(device->frameRate(), 15.0);
  // Zero and negative rates have no interval and are refused before one is computed.
  EXPECT_EQ(device->setFrameRate(0.0), eINVALID_PARAM_VAL);
  EXPECT_EQ(device->setFrameRate(-1.0), eINVALID_PARAM_VAL);
}

// The driver accepts a whole range of intervals, so there is no list to pass on. The device offers
// a choice of usual rates instead, with both ends of the range, 1 and 120, included.
TEST_F(BackendTest, ContinuousIntervalsGiveCommonRatesInRange) {
  auto cam = plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto rates = device->frameRates();
  ASSERT_FALSE(rates.empty());
  EXPECT_DOUBLE_EQ(rates.front(), 1.0);
  EXPECT_DOUBLE_EQ(rates.back(), 120.0);
  EXPECT_TRUE(std::is_sorted(rates.begin(), rates.end()));
  ASSERT_FALSE(device->setFrameRate(7.5).isError());
  EXPECT_DOUBLE_EQ(device->frameRate(), 7.5);
}

// On a capture card the norm decides the frame rate and height, so a rate cannot be chosen. The
// list of rates is empty, frameRate gives the rate of the norm, and setFrameRate is refused even
// for a value that another norm would have.
TEST_F(BackendTest, CaptureCardHasNormsInputsAndAFixedRate) {
  auto cam = plug("/dev/video0", Fake::captureCardSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto norms = device->norms();
  for (const char* n : {"PAL_B", "PAL_I", "NTSC_M", "NTSC_M_J", "SECAM_L", "PAL_M"})
    EXPECT_NE(std::find(norms.begin(), norms.end(), n), norms.end()) << n;
  EXPECT_EQ(norms.front(), "PAL_B");
  EXPECT_EQ(device->currentNorm(), "PAL_B");
  EXPECT_TRUE(device->frameRates().empty());
  EXPECT_DOUBLE_EQ(device->frameRate(), 25.0);
  EXPECT_EQ(device->setFrameRate(30.0), eNOT_AVAILABLE);

  ASSERT_FALSE(device->setNorm("NTSC_M").isError());
  EXPECT_EQ(cam->standard(), V4L2_STD_NTSC_M);
  EXPECT_EQ(device->currentNorm(), "NTSC_M");
  // The rate follows the norm at once, from 25 to 29.97, with no call to set it.
  EXPECT_DOUBLE_EQ(device->frameRate(), 29.97);
  // The frame height follows the lines of the norm.
  auto formats = device->formats();
  const auto* uyvy = findDesc(formats, MEDIASUBTYPE_UYVY, true);
  ASSERT_TRUE(uyvy);
  EXPECT_EQ(uyvy->maxSize.cy, 480);
  // An unknown name on a device that has norms is a missing item. A device without norms answers
  // eNOT_AVAILABLE instead, as the webcam test shows.
  EXPECT_EQ(device->setNorm("PAL_X"), eITEM_NOT_AVAILABLE);
  EXPECT_EQ(device->setNorm("SECAM_K"), eNOERROR);

  EXPECT_EQ(device->inputChannels(),
            (std::vector<std::string>{"Television", "Composite1", "S-Video"}));
  EXPECT_EQ(device->currentInputChannel(), 0);
  // Channels are addressed by their position in the list, 0 to 2. The positions just outside, 3
  // and -1, are both refused.
  ASSERT_FALSE(device->setInputChannel(2).isError());
  EXPECT_EQ(cam->input(), 2u);
  EXPECT_EQ(device->currentInputChannel(), 2);
  EXPECT_EQ(device->setInputChannel(3), eITEM_NOT_AVAILABLE);
  EXPECT_EQ(device->setInputChannel(-1), eITEM_NOT_AVAILABLE);
}

// Features the camera lacks answer with empty lists, an empty name or false. The setters return
// eNOT_AVAILABLE, so a caller can ask without knowing the kind of device.
TEST_F(BackendTest, WebcamHasNoNormsNoChannelChoiceAndNoFlips) {
  plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->norms().empty());
  EXPECT_EQ(device->currentNorm(), "");
  EXPECT_EQ(device->setNorm("PAL_B"), eNOT_AVAILABLE);
  EXPECT_TRUE(device->inputChannels().empty());
  EXPECT_FALSE(device->hasFlipH());
  EXPECT_FALSE(device->hasFlipV());
  EXPECT_EQ(device->setFlipH(true), eNOT_AVAILABLE);
  EXPECT_FALSE(device->hasExternalTransport());
}

TEST_F(BackendTest, HardwareFlipsAreTheFlipControls) {
  auto cam = plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->hasFlipH());
  ASSERT_TRUE(device->hasFlipV());
  ASSERT_FALSE(device->setFlipH(true).isError());
  EXPECT_EQ(cam->controlValue(V4L2_CID_HFLIP), 1);
  EXPECT_TRUE(device->flipH());
  // Setting one direction must leave the other as it was.
  EXPECT_FALSE(device->flipV());
  // Flips are not property items.
  for (const auto& item : device->properties())
    EXPECT_NE(item.name, L"Horizontal Flip");
}

// ---------------------------------------------------------------------------

const Backend::ItemDesc* findItem(const std::vector<Backend::ItemDesc>& items, GUID id) {
  // The result points into the caller's list. When that list is a temporary, the pointer may be
  // tested for null but not followed.
  for (const auto& i : items) {
    if (i.id == id)
      return &i;
  }
  return nullptr;
}

// Null means the item has no such element, for example no automatic mode. The result points into
// the item and lives no longer than it.
const Backend::ElementDesc* findElement(const Backend::ItemDesc& item, GUID id) {
  for (const auto& e : item.elements) {
    if (e.id == id)
      return &e;
  }
  return nullptr;
}

// One element can offer several interfaces to the same value, so the whole list is searched.
bool hasInterface(const Backend::ElementDesc& e, InterfaceKind kind) {
  return std::any_of(e.interfaces.begin(), e.interfaces.end(),
                     [&](const Backend::InterfaceDesc& i) { return i.kind == kind; });
}

// Callers find a property by its standard identifier and not by the driver's name for it. Separate
// V4L2 controls, such as a value and its automatic mode, must end up as elements of one item.
TEST_F(BackendTest, ControlsBecomeItemsWithTheStandardIdentifiers) {
  plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto items = device->properties();
  for (GUID id : {VCDID_Brightness, VCDID_Contrast, VCDID_Saturation, VCDID_Hue, VCDID_Gamma,
                  VCDID_Gain, VCDID_WhiteBalance, VCDID_Sharpness, VCDID_BacklightCompensation,
                  VCDID_Exposure, VCDID_Pan, VCDID_Tilt, VCDID_Focus, VCDID_Zoom, VCDID_Iris})
    EXPECT_TRUE(findItem(items, id)) << guidToString(id);
  const auto* wb = findItem(items, VCDID_WhiteBalance);
  ASSERT_TRUE(wb);
  // These checks come first because the elements are dereferenced below.
  ASSERT_TRUE(findElement(*wb, VCDElement_Value));
  ASSERT_TRUE(findElement(*wb, VCDElement_Auto));
  EXPECT_TRUE(hasInterface(*findElement(*wb, VCDElement_Auto), InterfaceKind::Switch));
  const auto* exposure = findItem(items, VCDID_Exposure);
  ASSERT_TRUE(exposure);
  const auto* value = findElement(*exposure, VCDElement_Value);
  ASSERT_TRUE(value);
  // Exposure can be set in driver steps (Range) and in seconds (AbsoluteValue). Both belong to the
  // same element.
  EXPECT_TRUE(hasInterface(*value, InterfaceKind::AbsoluteValue));
  EXPECT_TRUE(hasInterface(*value, InterfaceKind::Range));
  EXPECT_TRUE(findElement(*exposure, VCDElement_Auto));
  const auto* focus = findItem(items, VCDID_Focus);
  ASSERT_TRUE(focus);
  EXPECT_TRUE(findElement(*focus, VCDElement_Auto));
  // The power line frequency menu is a list item of its own.
  auto power = std::find_if(items.begin(), items.end(), [](const Backend::ItemDesc& i) {
    return i.name == L"Power Line Frequency";
  });
  ASSERT_NE(power, items.end());
  // The sizes are asserted before the first entries are read. A menu has a single element with a
  // single interface.
  ASSERT_EQ(power->elements.size(), 1u);
  ASSERT_EQ(power->elements[0].interfaces.size(), 1u);
  EXPECT_EQ(power->elements[0].interfaces[0].kind, InterfaceKind::MapStrings);
  EXPECT_EQ(power->elements[0].interfaces[0].strings,
            (std::vector<std::wstring>{L"Disabled", L"50 Hz", L"60 Hz"}));
}

TEST_F(BackendTest, RangeValuesGoToTheDriverWithinTheirLimits) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  PropertyAddress brightness{VCDID_Brightness, VCDElement_Value, InterfaceKind::Range};
  PropertyState s;
  ASSERT_EQ(device->getState(brightness, s), S_OK);
  EXPECT_EQ(s.min, -64);
  EXPECT_EQ(s.max, 64);
  EXPECT_EQ(s.def, 0);
  EXPECT_TRUE(s.available);
  EXPECT_FALSE(s.readOnly);
  EXPECT_EQ(device->setValue(brightness, 10), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_BRIGHTNESS), 10);
  long v = 0;
  EXPECT_EQ(device->getValue(brightness, v), S_OK);
  EXPECT_EQ(v, 10);
  // One above the maximum of 64. The value is refused, not clamped, and the driver keeps 10.
  EXPECT_EQ(device->setValue(brightness, 65), E_INVALIDARG);
  EXPECT_EQ(cam->controlValue(V4L2_CID_BRIGHTNESS), 10);
  // A value the device changes itself is read fresh.
  cam->setControlValue(V4L2_CID_BRIGHTNESS, -3);
  EXPECT_EQ(device->getValue(brightness, v), S_OK);
  EXPECT_EQ(v, -3);
  // Brightness has no automatic mode, so the element is missing. In the next check the element
  // exists but offers no switch. Both give the same code.
  EXPECT_EQ(device->getState({VCDID_Brightness, VCDElement_Auto, InterfaceKind::Switch}, s),
            E_NOINTERFACE);
  EXPECT_EQ(device->getState({VCDID_Brightness, VCDElement_Value, InterfaceKind::Switch}, s),
            E_NOINTERFACE);
}

// The state can still be read and says that the item is read-only. A write is turned down with
// E_ACCESSDENIED, not E_INVALIDARG, and the driver's value stays at 10.
TEST_F(BackendTest, ReadOnlyControlsRefuseWrites) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  PropertyAddress iris{VCDID_Iris, VCDElement_Value, InterfaceKind::Range};
  PropertyState s;
  ASSERT_EQ(device->getState(iris, s), S_OK);
  EXPECT_TRUE(s.readOnly);
  EXPECT_EQ(device->setValue(iris, 5), E_ACCESSDENIED);
  EXPECT_EQ(cam->controlValue(V4L2_CID_IRIS_ABSOLUTE), 10);
}

// The driver has a menu of exposure modes where the library has an on/off switch, so values are
// translated both ways. The same control value is then reached through two addresses, in driver
// steps and in seconds.
TEST_F(BackendTest, AutomaticExposureMenuIsTheAutomaticModeSwitch) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  PropertyAddress autoMode{VCDID_Exposure, VCDElement_Auto, InterfaceKind::Switch};
  PropertyAddress value{VCDID_Exposure, VCDElement_Value, InterfaceKind::Range};
  PropertyAddress seconds{VCDID_Exposure, VCDElement_Value, InterfaceKind::AbsoluteValue};
  long on = 0;
  ASSERT_EQ(device->getValue(autoMode, on), S_OK);
  EXPECT_EQ(on, 1);  // aperture priority counts as automatic
  PropertyState s;
  ASSERT_EQ(device->getState(autoMode, s), S_OK);
  EXPECT_EQ(s.def, 1);
  ASSERT_EQ(device->getState(value, s), S_OK);
  EXPECT_FALSE(s.available);  // under automatic control
  // A value under automatic control refuses writes, even when the number itself is in range.
  EXPECT_EQ(device->setValue(value, 300), E_ACCESSDENIED);

  // Switching the automatic mode off changes the value's flags in the driver;
  // the device reads them again.
  ASSERT_EQ(device->setValue(autoMode, 0), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_MANUAL);
  ASSERT_EQ(device->getState(value, s), S_OK);
  EXPECT_TRUE(s.available);
  EXPECT_EQ(device->setValue(value, 300), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_EXPOSURE_ABSOLUTE), 300);
  double abs = 0;
  // The driver counts in units of 100 microseconds, so 300 is 0.03 s. The other way round, 0.05 s
  // becomes 500.
  ASSERT_EQ(device->getAbsValue(seconds, abs), S_OK);
  EXPECT_DOUBLE_EQ(abs, 0.03);
  ASSERT_EQ(device->setAbsValue(seconds, 0.05), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_EXPOSURE_ABSOLUTE), 500);
  ASSERT_EQ(device->getState(seconds, s), S_OK);
  // The limits are converted too: 0.5 s stands for 5000 driver steps. The 10 s tried next would be
  // 100000 and is refused.
  EXPECT_DOUBLE_EQ(s.absMax, 0.5);
  EXPECT_EQ(device->setAbsValue(seconds, 10.0), E_INVALIDARG);

  ASSERT_EQ(device->setValue(autoMode, 1), S_OK);
  // Switching on has to choose the mode this camera offers, aperture priority, and not
  // V4L2_EXPOSURE_AUTO.
  EXPECT_EQ(cam->controlValue(V4L2_CID_EXPOSURE_AUTO), V4L2_EXPOSURE_APERTURE_PRIORITY);
  ASSERT_EQ(device->getState(value, s), S_OK);
  EXPECT_FALSE(s.available);
}

// Here the automatic modes are plain on/off controls and need no translation, unlike the exposure
// menu. The link is the same: the value is unavailable until the switch is off, and its state has
// to be read again afterwards.
TEST_F(BackendTest, AutomaticModesOfWhiteBalanceAndFocus) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  PropertyAddress wbAuto{VCDID_WhiteBalance, VCDElement_Auto, InterfaceKind::Switch};
  PropertyAddress wbValue{VCDID_WhiteBalance, VCDElement_Value, InterfaceKind::Range};
  PropertyState s;
  ASSERT_EQ(device->getState(wbValue, s), S_OK);
  EXPECT_FALSE(s.available);
  ASSERT_EQ(device->setValue(wbAuto, 0), S_OK);
  ASSERT_EQ(device->getState(wbValue, s), S_OK);
  EXPECT_TRUE(s.available);
  // The limits are those of the driver, here a colour temperature in kelvin. A write of 5000
  // arrives unchanged.
  EXPECT_EQ(s.min, 2800);
  EXPECT_EQ(device->setValue(wbValue, 5000), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_WHITE_BALANCE_TEMPERATURE), 5000);
  PropertyAddress focusAuto{VCDID_Focus, VCDElement_Auto, InterfaceKind::Switch};
  long v = 0;
  ASSERT_EQ(device->getValue(focusAuto, v), S_OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(device->setValue(focusAuto, 0), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_FOCUS_AUTO), 0);
}

// The driver numbers its entries 0, 2 and 3, while callers see the gapless positions 0, 1 and 2.
// Each value has to be translated on the way in and out, the limits and the default included.
TEST_F(BackendTest, MenuControlsAreListsIndexedOverTheirEntries) {
  auto spec = Fake::webcamSpec();
  Fake::ControlSpec menu;
  menu.id = V4L2_CID_CAMERA_CLASS_BASE + 0x7f0;
  menu.type = V4L2_CTRL_TYPE_MENU;
  menu.name = "LED Mode";
  menu.minimum = 0;
  menu.maximum = 3;
  menu.defaultValue = 3;
  menu.menu = {{0, "Off"}, {2, "Blink"}, {3, "Auto"}};  // index 1 is skipped
  spec.controls.push_back(menu);
  auto cam = plug("/dev/video0", spec);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto items = device->properties();
  auto led = std::find_if(items.begin(), items.end(),
                          [](const Backend::ItemDesc& i) { return i.name == L"LED Mode"; });
  ASSERT_NE(led, items.end());
  EXPECT_EQ(led->elements[0].interfaces[0].strings,
            (std::vector<std::wstring>{L"Off", L"Blink", L"Auto"}));
  // The identifier is taken from the item found by name, since this control has no standard one to
  // ask for.
  PropertyAddress at{led->id, VCDElement_Value, InterfaceKind::MapStrings};
  PropertyState s;
  ASSERT_EQ(device->getState(at, s), S_OK);
  EXPECT_EQ(s.min, 0);
  EXPECT_EQ(s.max, 2);
  // The driver's default 3 is the third entry, so it is reported as position 2.
  EXPECT_EQ(s.def, 2);
  ASSERT_EQ(device->setValue(at, 1), S_OK);
  // Position 1 is "Blink", which the driver knows as 2. Passing the 1 through would pick the entry
  // that does not exist.
  EXPECT_EQ(cam->controlValue(menu.id), 2);
  long v = -1;
  ASSERT_EQ(device->getValue(at, v), S_OK);
  EXPECT_EQ(v, 1);
  // The driver has an entry numbered 3, but the list has no fourth position. The check must go by
  // the list.
  EXPECT_EQ(device->setValue(at, 3), E_INVALIDARG);
}

// Red and blue are elements of the one white balance item, each tied to a control of its own.
// Different numbers are written to them, so a mix-up would show.
TEST_F(BackendTest, WhiteBalanceRedBlueAndOnePush) {
  auto cam = plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  PropertyAddress red{VCDID_WhiteBalance, VCDElement_WhiteBalanceRed, InterfaceKind::Range};
  PropertyAddress blue{VCDID_WhiteBalance, VCDElement_WhiteBalanceBlue, InterfaceKind::Range};
  PropertyAddress once{VCDID_WhiteBalance, VCDElement_OnePush, InterfaceKind::Button};
  EXPECT_EQ(device->setValue(red, 2000), S_OK);
  EXPECT_EQ(device->setValue(blue, 900), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_RED_BALANCE), 2000);
  EXPECT_EQ(cam->controlValue(V4L2_CID_BLUE_BALANCE), 900);
  EXPECT_EQ(device->push(once), S_OK);
  EXPECT_EQ(device->push(once), S_OK);
  // The fake control counts the pushes. The value 2 shows that the second push also reached the
  // driver and was not dropped as a repeat.
  EXPECT_EQ(cam->controlValue(V4L2_CID_DO_WHITE_BALANCE), 2);
  // Only a button can be pushed. The red element exists, but it is a range.
  EXPECT_EQ(device->push(red), E_NOINTERFACE);
  PropertyAddress gainAuto{VCDID_Gain, VCDElement_Auto, InterfaceKind::Switch};
  EXPECT_EQ(device->setValue(gainAuto, 1), S_OK);
  PropertyState s;
  ASSERT_EQ(device->getState({VCDID_Gain, VCDElement_Value, InterfaceKind::Range}, s), S_OK);
  // Turning on automatic gain makes the gain value unavailable, as with exposure and white
  // balance.
  EXPECT_FALSE(s.available);
}

// The two scales run in opposite directions: no effect in the driver means colour on (1), and
// black and white means colour off (0).
TEST_F(BackendTest, ColourEffectsMenuIsTheColourEnableValue) {
  auto spec = Fake::captureCardSpec();
  Fake::ControlSpec fx;
  fx.id = V4L2_CID_COLORFX;
  fx.type = V4L2_CTRL_TYPE_MENU;
  fx.name = "Color Effects";
  fx.minimum = 0;
  fx.maximum = 2;
  fx.menu = {{V4L2_COLORFX_NONE, "None"},
             {V4L2_COLORFX_BW, "Black & White"},
             {V4L2_COLORFX_SEPIA, "Sepia"}};
  spec.controls.push_back(fx);
  auto cam = plug("/dev/video0", spec);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  PropertyAddress colour{VCDID_ColorEnable, VCDElement_Value, InterfaceKind::Range};
  long v = 0;
  ASSERT_EQ(device->getValue(colour, v), S_OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(device->setValue(colour, 0), S_OK);
  EXPECT_EQ(cam->controlValue(V4L2_CID_COLORFX), V4L2_COLORFX_BW);
  // The menu does have an entry numbered 2, sepia, but the item knows only 0 and 1.
  EXPECT_EQ(device->setValue(colour, 2), E_INVALIDARG);
}

// The rate does not fit into 32 bits. If it were read through a 32-bit field, 5000000000 would
// come out as 705032704.
TEST_F(BackendTest, SixtyFourBitControlsReadInFull) {
  plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  auto items = device->properties();
  auto rate = std::find_if(items.begin(), items.end(),
                           [](const Backend::ItemDesc& i) { return i.name == L"Pixel Rate"; });
  ASSERT_NE(rate, items.end());
  PropertyAddress at{rate->id, VCDElement_Value, InterfaceKind::Range};
  long v = 0;
  ASSERT_EQ(device->getValue(at, v), S_OK);
  EXPECT_EQ(v, 5000000000L);
}

// ---------------------------------------------------------------------------

PropertyAddress offsetX{VCDID_PartialScanOffset, VCDElement_PartialScanOffsetX,
                        InterfaceKind::Range};
// The offsets are ranges under one item, told apart by the element alone.
PropertyAddress offsetY{VCDID_PartialScanOffset, VCDElement_PartialScanOffsetY,
                        InterfaceKind::Range};
// Belongs to the same item as the offsets but is a switch. While it is on, the offsets cannot be
// written.
PropertyAddress autoCenter{VCDID_PartialScanOffset, VCDElement_PartialScanAutoCenter,
                           InterfaceKind::Switch};

TEST_F(BackendTest, RegionOfInterestMovesTheCropRectangle) {
  auto cam = plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  // The list is a temporary that ends with this statement, so the result is only tested for null.
  ASSERT_TRUE(findItem(device->properties(), VCDID_PartialScanOffset));
  // The size has to be set first, because the range of the offsets depends on it.
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_Y800, {640, 480}, 1}).isError());
  EXPECT_EQ(cam->crop().width, 640u);
  PropertyState s;
  ASSERT_EQ(device->getState(offsetX, s), S_OK);
  // The region can move by what the sensor has left over: 1280 - 640 = 640 across and 1024 - 480 =
  // 544 down.
  EXPECT_EQ(s.max, 640);
  ASSERT_EQ(device->getState(offsetY, s), S_OK);
  EXPECT_EQ(s.max, 544);
  ASSERT_EQ(device->setValue(offsetX, 100), S_OK);
  ASSERT_EQ(device->setValue(offsetY, 30), S_OK);
  // Each offset moves its own edge of the crop rectangle. Setting the second must not reset the
  // first.
  EXPECT_EQ(cam->crop().left, 100);
  EXPECT_EQ(cam->crop().top, 30);
  long v = 0;
  ASSERT_EQ(device->getValue(offsetX, v), S_OK);
  EXPECT_EQ(v, 100);
  // One pixel beyond the limit of 640 is refused, since the region would reach over the edge of
  // the sensor.
  EXPECT_EQ(device->setValue(offsetX, 641), E_INVALIDARG);
  // Moving it while streaming.
  ASSERT_FALSE(device->startStreaming().isError());
  ASSERT_EQ(device->setValue(offsetX, 200), S_OK);
  EXPECT_EQ(cam->crop().left, 200);
  // The move must not stop the stream, unlike a change of format, which is not allowed while live.
  EXPECT_TRUE(cam->streaming());
  device->stopStreaming();
  // A smaller size keeps the offset; a size that no longer fits it is moved in.
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_Y800, {1280, 480}, 1}).isError());
  // At the full width of 1280 no room is left to move, so the 200 from before becomes 0. The
  // height of 480 is unchanged, and the 30 still fits.
  EXPECT_EQ(cam->crop().left, 0);
  EXPECT_EQ(cam->crop().top, 30);
}

TEST_F(BackendTest, AutoCenterKeepsTheRegionInTheMiddle) {
  auto cam = plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_Y800, {640, 480}, 1}).isError());
  ASSERT_EQ(device->setValue(autoCenter, 1), S_OK);
  // Half of what is left over: (1280 - 640) / 2 = 320 and (1024 - 480) / 2 = 272. Switching it on
  // moves the region at once.
  EXPECT_EQ(cam->crop().left, 320);
  EXPECT_EQ(cam->crop().top, 272);
  // A position set by hand would contradict the centring, so the write is denied and the state
  // says unavailable.
  EXPECT_EQ(device->setValue(offsetX, 10), E_ACCESSDENIED);
  PropertyState s;
  ASSERT_EQ(device->getState(offsetX, s), S_OK);
  EXPECT_FALSE(s.available);
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_Y800, {320, 240}, 1}).isError());
  // A new size is centred again without a call from the user: (1280 - 320) / 2 = 480 and (1024 -
  // 240) / 2 = 392.
  EXPECT_EQ(cam->crop().left, 480);
  EXPECT_EQ(cam->crop().top, 392);
  ASSERT_EQ(device->setValue(autoCenter, 0), S_OK);
  // The offsets can be written again as soon as centring is off.
  EXPECT_EQ(device->setValue(offsetX, 10), S_OK);
}

// The pattern belongs to the current format and not to the device. It is -1 while a format without
// a colour pattern is set and has to be asked for again after setFormat.
TEST_F(BackendTest, BayerFormatsReportTheSensorsStartPattern) {
  plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->bayerStartPattern(), -1);  // grey
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_BY8, {640, 480}, 1}).isError());
  EXPECT_EQ(device->bayerStartPattern(), eGR);  // GRBG
}

// A Bayer pattern repeats every two pixels. An odd offset would start the picture on the other
// colour, and a GRBG sensor would deliver rows beginning with R instead of G.
TEST_F(BackendTest, BayerOffsetsKeepTheColourPattern) {
  plug("/dev/video0", Fake::machineVisionSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_BY8, {640, 480}, 1}).isError());
  PropertyState s;
  ASSERT_EQ(device->getState(offsetX, s), S_OK);
  EXPECT_EQ(s.delta, 2);
  // The value 101 lies within the limits but between two steps. It is refused and not rounded to
  // 100.
  EXPECT_EQ(device->setValue(offsetX, 101), E_INVALIDARG);
  EXPECT_EQ(device->setValue(offsetX, 100), S_OK);
}

// Without cropping in the driver the item is missing from the list, and asking for its address
// directly gives E_NOINTERFACE. The list and the direct access must agree.
TEST_F(BackendTest, DeviceWithoutCropHasNoRegionOfInterestItem) {
  plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  EXPECT_FALSE(findItem(device->properties(), VCDID_PartialScanOffset));
  PropertyState s;
  EXPECT_EQ(device->getState(offsetX, s), E_NOINTERFACE);
}

}  // namespace
}  // namespace Orbelin::V4l2
