// Ready-made fake cameras modelled on the common kinds of V4L2 devices.
#include <linux/v4l2-controls.h>

#include "orbelin/v4l2/fake/fake_camera.h"

namespace Orbelin::V4l2::Fake {

namespace {

// Builds the plain integer control, and boolean() starts from its result too. The flags default to
// 0, so a control made without them can be both read and written.
ControlSpec integer(std::uint32_t id, const char* name, std::int64_t min, std::int64_t max,
                    std::int64_t step, std::int64_t def, std::uint32_t flags = 0) {
  ControlSpec c;
  c.id = id;
  c.type = V4L2_CTRL_TYPE_INTEGER;
  c.name = name;
  c.minimum = min;
  c.maximum = max;
  c.step = step;
  c.defaultValue = def;
  c.flags = flags;
  return c;
}

// Goes through integer() with the range 0 to 1 and then replaces the type, which is why the type
// must be set after the call. The bool default arrives as 0 or 1.
ControlSpec boolean(std::uint32_t id, const char* name, bool def) {
  ControlSpec c = integer(id, name, 0, 1, 1, def);
  c.type = V4L2_CTRL_TYPE_BOOLEAN;
  return c;
}

// The entries must not be empty, since the first and last of them are dereferenced. The map is
// sorted by index, so these two give the minimum and maximum. The indexes may have gaps: a menu
// with entries 1 and 3 gets the range 1 to 3 although 2 has no entry.
ControlSpec menu(std::uint32_t id, const char* name, std::map<std::uint32_t, std::string> entries,
                 std::int64_t def) {
  ControlSpec c;
  c.id = id;
  c.type = V4L2_CTRL_TYPE_MENU;
  c.name = name;
  c.minimum = entries.begin()->first;
  c.maximum = entries.rbegin()->first;
  c.step = 1;
  c.defaultValue = def;
  // Moved last, because the minimum and maximum above are read from the same map.
  c.menu = std::move(entries);
  return c;
}

// A heading within the control list rather than a setting. With both the read-only and the
// write-only flag set it offers no value in either direction, and range and default are left as
// ControlSpec has them.
ControlSpec controlClass(std::uint32_t id, const char* name) {
  ControlSpec c;
  c.id = id;
  c.type = V4L2_CTRL_TYPE_CTRL_CLASS;
  c.name = name;
  c.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
  return c;
}

// Wraps a control built by one of the helpers above and records which control ids depend on it.
// The inactive values are settings of the governing control itself; the presets below pass the
// automatic ones, such as 1 for a switch that is on. The update flag is added with |=, so flags
// the control already has are kept, and it tells applications that a change here can alter other
// controls.
ControlSpec governing(ControlSpec c, std::vector<std::uint32_t> governs,
                      std::vector<std::int64_t> inactiveValues) {
  c.governs = std::move(governs);
  c.inactiveValues = std::move(inactiveValues);
  c.flags |= V4L2_CTRL_FLAG_UPDATE;
  return c;
}

}  // namespace

// A USB webcam with discrete frame sizes and rates, whose automatic white balance, exposure and
// focus are all on by default.
CameraSpec webcamSpec() {
  CameraSpec s;
  s.driver = "uvcvideo";
  s.card = "USB Camera HD";
  s.busInfo = "usb-0000:00:14.0-2";
  s.node.usbSerial = "5A3C0F21";
  s.node.usbVendorId = "0c45";
  s.node.usbProductId = "6366";
  s.node.devicePath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0";
  // These are frame intervals in seconds, not rates: 333333/10000000 is about 1/30 s, so 30 fps,
  // the second is 15 fps and 1/5 is 5 fps. The first two are not exact, so code that turns them
  // into rates has to round.
  const std::vector<v4l2_fract> rates = {{333333, 10000000}, {666666, 10000000}, {1, 5}};
  // Sizes and intervals are given as discrete lists, and the slots for a size range and an
  // interval range stay empty. The sizes are not sorted, and 320x240 exists only in this format,
  // so the two formats differ in what they offer.
  s.formats.push_back({V4L2_PIX_FMT_YUYV,
                       "YUYV 4:2:2",
                       {{640, 480}, {320, 240}, {1280, 720}},
                       {},
                       false,
                       rates,
                       {}});
  s.formats.push_back(
      {V4L2_PIX_FMT_MJPEG, "Motion-JPEG", {{1280, 720}, {640, 480}}, {}, false, rates, {}});
  // A governing control may stand before or after the one it governs: white balance comes before
  // its temperature, while automatic focus comes after the focus value. Pan and tilt count in arc
  // seconds, so the step of 3600 is one degree and the range is ten degrees each way. The iris is
  // read-only and covers the case of a value that can be shown but not set.
  s.controls = {
      controlClass(V4L2_CID_USER_CLASS, "User Controls"),
      integer(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0),
      integer(V4L2_CID_CONTRAST, "Contrast", 0, 64, 1, 32),
      integer(V4L2_CID_SATURATION, "Saturation", 0, 128, 1, 64),
      integer(V4L2_CID_HUE, "Hue", -40, 40, 1, 0),
      governing(boolean(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", true),
                {V4L2_CID_WHITE_BALANCE_TEMPERATURE}, {1}),
      integer(V4L2_CID_GAMMA, "Gamma", 72, 500, 1, 100),
      integer(V4L2_CID_GAIN, "Gain", 0, 100, 1, 0),
      menu(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency",
           {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}}, 1),
      integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 1, 4600),
      integer(V4L2_CID_SHARPNESS, "Sharpness", 0, 6, 1, 3),
      integer(V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", 0, 2, 1, 1),
      controlClass(V4L2_CID_CAMERA_CLASS, "Camera Controls"),
      governing(menu(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure",
                     {{V4L2_EXPOSURE_MANUAL, "Manual Mode"},
                      {V4L2_EXPOSURE_APERTURE_PRIORITY, "Aperture Priority Mode"}},
                     V4L2_EXPOSURE_APERTURE_PRIORITY),
                {V4L2_CID_EXPOSURE_ABSOLUTE}, {V4L2_EXPOSURE_APERTURE_PRIORITY}),
      integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 1, 5000, 1, 157),
      boolean(V4L2_CID_EXPOSURE_AUTO_PRIORITY, "Exposure, Dynamic Framerate", false),
      integer(V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", -36000, 36000, 3600, 0),
      integer(V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", -36000, 36000, 3600, 0),
      integer(V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 250, 5, 0),
      governing(boolean(V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", true),
                {V4L2_CID_FOCUS_ABSOLUTE}, {1}),
      integer(V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", 100, 500, 1, 100),
      integer(V4L2_CID_IRIS_ABSOLUTE, "Iris, Absolute", 0, 20, 1, 10, V4L2_CTRL_FLAG_READ_ONLY),
  };
  return s;
}

// An analogue capture card on PCI: it has inputs and video standards, a range of sizes instead of
// a list, and no USB identity.
CameraSpec captureCardSpec() {
  CameraSpec s;
  s.driver = "bttv";
  s.card = "BT878 video (Generic)";
  s.busInfo = "PCI:0000:05:00.0";
  s.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_TUNER;
  // The order is minimum, maximum and step of the width, then the same for the height: widths 48
  // to 768 in steps of 4, heights 32 to 576 in steps of 2. The formats below give no intervals, as
  // the frame period is part of each standard.
  v4l2_frmsize_stepwise range{48, 768, 4, 32, 576, 2};
  s.formats.push_back({V4L2_PIX_FMT_UYVY, "UYVY 4:2:2", {}, range, false, {}, {}});
  s.formats.push_back({V4L2_PIX_FMT_GREY, "8-bit Greyscale", {}, range, false, {}, {}});
  s.formats.push_back({V4L2_PIX_FMT_RGB24, "24-bit RGB 8-8-8", {}, range, false, {}, {}});
  // Each entry holds the frame period and the number of lines. 1/25 s is 25 fps with 625 lines,
  // 1001/30000 s is about 29.97 fps with 525 lines. PAL-M belongs to the second group despite its
  // name.
  s.standards = {
      {V4L2_STD_PAL, "PAL", {1, 25}, 625},
      {V4L2_STD_NTSC_M, "NTSC", {1001, 30000}, 525},
      {V4L2_STD_NTSC_M_JP, "NTSC-JP", {1001, 30000}, 525},
      {V4L2_STD_SECAM, "SECAM", {1, 25}, 625},
      {V4L2_STD_PAL_M, "PAL-M", {1001, 30000}, 525},
  };
  // PAL and SECAM are themselves sets of several standard bits, so this union has more bits than
  // the list above has entries.
  const v4l2_std_id all =
      V4L2_STD_PAL | V4L2_STD_NTSC_M | V4L2_STD_NTSC_M_JP | V4L2_STD_SECAM | V4L2_STD_PAL_M;
  s.inputs = {{"Television", V4L2_INPUT_TYPE_TUNER, all},
              {"Composite1", V4L2_INPUT_TYPE_CAMERA, all},
              {"S-Video", V4L2_INPUT_TYPE_CAMERA, all}};
  s.strideAlign = 4;
  // The step counts from the minimum, so the maximum of 65535 is not itself on the grid: with a
  // step of 256 the highest value on it is 65280. The two chroma switches have no row among the
  // standard controls of mapping.cpp and therefore exercise the path for driver-specific controls.
  s.controls = {
      controlClass(V4L2_CID_USER_CLASS, "User Controls"),
      integer(V4L2_CID_BRIGHTNESS, "Brightness", 0, 65535, 256, 32768),
      integer(V4L2_CID_CONTRAST, "Contrast", 0, 65535, 128, 27648),
      integer(V4L2_CID_SATURATION, "Saturation", 0, 65535, 128, 32768),
      integer(V4L2_CID_HUE, "Hue", 0, 65535, 256, 32768),
      boolean(V4L2_CID_CHROMA_AGC, "Chroma AGC", true),
      boolean(V4L2_CID_COLOR_KILLER, "Color Killer", false),
  };
  return s;
}

// An industrial USB camera with ranges for both size and frame interval, raw Bayer data and manual
// gain and exposure by default.
CameraSpec machineVisionSpec() {
  CameraSpec s;
  s.driver = "mvcam";
  s.card = "MV Sensor 1.3MP";
  s.busInfo = "usb-0000:00:14.0-3";
  s.node.usbSerial = "DEV-00042";
  s.node.usbVendorId = "1ab2";
  s.node.usbProductId = "0001";
  s.node.devicePath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0";
  v4l2_frmsize_stepwise range{64, 1280, 16, 64, 1024, 2};
  // Minimum, maximum and step of the interval in seconds. The minimum is the fastest rate, 1/120 s
  // or 120 fps; the maximum of 1 s is the slowest, 1 fps.
  v4l2_frmival_stepwise rates{{1, 120}, {1, 1}, {1, 1000000}};
  s.formats.push_back({V4L2_PIX_FMT_GREY, "8-bit Greyscale", {}, range, false, {}, rates});
  s.formats.push_back({V4L2_PIX_FMT_SGRBG8, "8-bit Bayer GRGR/BGBG", {}, range, false, {}, rates});
  // Matches the largest width and height of the size range above, so the two have to be changed
  // together.
  s.cropBounds = v4l2_rect{0, 0, 1280, 1024};
  // Widths go in steps of 16, so with one byte per pixel a width such as 80 is no multiple of 64.
  // Readers should not take the width for the line length.
  s.strideAlign = 64;
  s.controls = {
      controlClass(V4L2_CID_USER_CLASS, "User Controls"),
      integer(V4L2_CID_GAMMA, "Gamma", 10, 400, 1, 100),
      governing(boolean(V4L2_CID_AUTOGAIN, "Gain, Automatic", false), {V4L2_CID_GAIN}, {1}),
      integer(V4L2_CID_GAIN, "Gain", 0, 480, 1, 0),
      boolean(V4L2_CID_HFLIP, "Horizontal Flip", false),
      boolean(V4L2_CID_VFLIP, "Vertical Flip", false),
      integer(V4L2_CID_RED_BALANCE, "Red Balance", 0, 4095, 1, 1024),
      integer(V4L2_CID_BLUE_BALANCE, "Blue Balance", 0, 4095, 1, 1024),
      [] {
        // Built in place because a button has no range, step or default for the helpers to fill
        // in. It is write-only: pressing it is its whole effect.
        ControlSpec b;
        b.id = V4L2_CID_DO_WHITE_BALANCE;
        b.type = V4L2_CTRL_TYPE_BUTTON;
        b.name = "Do White Balance";
        b.flags = V4L2_CTRL_FLAG_WRITE_ONLY;
        return b;
      }(),
      controlClass(V4L2_CID_CAMERA_CLASS, "Camera Controls"),
      governing(menu(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure",
                     {{V4L2_EXPOSURE_AUTO, "Auto Mode"}, {V4L2_EXPOSURE_MANUAL, "Manual Mode"}},
                     V4L2_EXPOSURE_MANUAL),
                {V4L2_CID_EXPOSURE_ABSOLUTE}, {V4L2_EXPOSURE_AUTO}),
      integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 1, 100000, 1, 100),
      [] {
        // The limits and the default exceed 32 bits, which needs the 64-bit control type that
        // integer() does not set.
        ControlSpec p;
        p.id = V4L2_CID_PIXEL_RATE;
        p.type = V4L2_CTRL_TYPE_INTEGER64;
        p.name = "Pixel Rate";
        p.minimum = 1;
        p.maximum = 10000000000ll;
        p.step = 1;
        p.defaultValue = 5000000000ll;
        p.flags = V4L2_CTRL_FLAG_READ_ONLY;
        return p;
      }(),
  };
  return s;
}

}  // namespace Orbelin::V4l2::Fake
