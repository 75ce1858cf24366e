#pragma once
// Pure translations from what a V4L2 driver reports to what the camera library
// shows: colour formats, frame sizes, frame rates, video norms, property
// addresses, device names and serial numbers. Nothing here touches a device.
#include <linux/videodev2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orbelin::V4l2 {

/// The colour formats a V4L2 stream is delivered in.
enum class Colour { Y800, BY8, UYVY, YUY2, RGB24, RGB32 };

/// Colour of the first pixel of the first line of a Bayer stream, named by
/// the first two pixels of the first two lines (BG/GR = "BGGR").
enum class BayerOrder { None, BGGR, GBRG, GRBG, RGGB };

/// How one driver pixel format turns into delivered frames.
enum class Conversion {
  Copy,       ///< the bytes are delivered as they come (rows repacked)
  SwapRB24,   ///< 24-bit R,G,B bytes reordered to B,G,R
  DecodeJpeg  ///< a compressed frame decoded into the colour format
};

struct PixelMapping {
  std::uint32_t fourcc = 0;  ///< the driver's pixel format
  Colour colour = Colour::Y800;
  BayerOrder bayer = BayerOrder::None;
  Conversion conversion = Conversion::Copy;
};

/// The colour formats a driver pixel format is offered as. Empty for formats
/// the backend does not deliver (planar, 10-bit Bayer, ...). MJPEG and JPEG
/// are offered decoded to RGB24 and to RGB32.
std::vector<PixelMapping> mapPixelFormat(std::uint32_t fourcc);

/// "YUY2", "UYVY", "Y800", "BY8 ", "RGB24", "RGB32".
const char* colourName(Colour colour);
/// Bits per pixel of a delivered frame.
int colourBits(Colour colour);
/// Bytes per row of a delivered frame (the library's frames have no row padding).
std::size_t colourStride(Colour colour, std::uint32_t width);

/// Four printable characters of a FourCC ("YUYV").
std::string fourccText(std::uint32_t fourcc);

// ---------------------------------------------------------------------------
// Frame sizes and rates

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

/// A frame-size description of one pixel format: a single size, or a range
/// from min to max in steps (a region-of-interest format).
struct SizeDesc {
  Size min;
  Size max;
  Size step;  ///< 0 for a single size
  bool isRange() const { return !(min == max); }
};

/// The frame sizes that VIDIOC_ENUM_FRAMESIZES answered for one pixel format,
/// in the driver's order, turned into descriptions: each discrete size is one
/// description; a stepwise or continuous range is one range description
/// (continuous gets step 1). Sizes of 0 or with min > max are dropped.
std::vector<SizeDesc> describeFrameSizes(const std::vector<v4l2_frmsizeenum>& sizes);

/// Whether a size fits a description (within the range, on the step grid).
bool sizeFits(const SizeDesc& desc, Size size);

/// The nearest size of a description at or below the wanted one (clamped to
/// min/max, reduced to the step grid).
Size fitSize(const SizeDesc& desc, Size wanted);

/// A frame interval as frames per second, rounded to 1/1000 (so that
/// 333333/10000000 reads as 30.0). 0 for an empty interval.
double intervalToFps(const v4l2_fract& interval);

/// The interval that gives a rate, reduced (7.5 -> 2/15).
v4l2_fract fpsToInterval(double fps);

/// The frame-rate list of one size from VIDIOC_ENUM_FRAMEINTERVALS, fastest
/// first: discrete intervals as they are; a stepwise or continuous range as
/// its fastest rate, the common rates (60, 50, 30, 25, 20, 15, 10, 7.5, 5, 2.5,
/// 1) inside it and its slowest rate. Duplicates and zero intervals dropped.
std::vector<double> describeFrameRates(const std::vector<v4l2_frmivalenum>& intervals);

/// The interval of the listed entry closest to fps, in the driver's exact
/// fraction where it reported one; for ranges the interval of fps itself,
/// clamped into the range. Empty when the list is empty.
std::optional<v4l2_fract> chooseInterval(const std::vector<v4l2_frmivalenum>& intervals,
                                         double fps);

// ---------------------------------------------------------------------------
// Video standards

struct NormName {
  v4l2_std_id id;
  const char* name;  ///< "PAL_B", "NTSC_M", ...
};

/// All single standards the backend names, in list order.
const std::vector<NormName>& normNames();

/// The single standards contained in a set of standards (the union of what
/// VIDIOC_ENUMSTD reported), in list order.
std::vector<NormName> splitStandards(v4l2_std_id set);

/// The name of the first single standard in a set, empty when none is named.
std::string normNameOf(v4l2_std_id set);

/// The single standard of a name, 0 when unknown.
v4l2_std_id normIdOf(const std::string& name);

// ---------------------------------------------------------------------------
// Camera properties

/// How a property element is offered to the library's property items.
enum class ElementKind {
  Range,         ///< integer value with minimum, maximum, step and default
  Switch,        ///< on/off
  Button,        ///< one push
  List,          ///< a value chosen from named entries (menu controls)
  AutoExposure,  ///< the exposure menu shown as an on/off automatic mode
  ColorEnable    ///< the colour effects menu shown as colour on (1) or off (0)
};

/// Standard element identifiers.
inline constexpr const char* kElementValue = "{B57D3000-0AC6-4819-A609-272A33140ACA}";
inline constexpr const char* kElementAuto = "{B57D3001-0AC6-4819-A609-272A33140ACA}";
inline constexpr const char* kElementOnePush = "{B57D3002-0AC6-4819-A609-272A33140ACA}";
inline constexpr const char* kElementWhiteBalanceRed = "{6519038A-1AD8-4E91-9021-66D64090CC85}";
inline constexpr const char* kElementWhiteBalanceBlue = "{6519038B-1AD8-4E91-9021-66D64090CC85}";

/// Standard item identifiers.
inline constexpr const char* kItemBrightness = "{284C0E06-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemContrast = "{284C0E07-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemHue = "{284C0E08-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemSaturation = "{284C0E09-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemSharpness = "{284C0E0A-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemGamma = "{284C0E0B-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemColorEnable = "{284C0E0C-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemWhiteBalance = "{284C0E0D-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemBacklight = "{284C0E0E-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemGain = "{284C0E0F-010B-45BF-8291-09D90A459B28}";
inline constexpr const char* kItemPan = "{90D5702A-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kItemTilt = "{90D5702B-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kItemZoom = "{90D5702D-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kItemExposure = "{90D5702E-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kItemIris = "{90D5702F-E43B-4366-AAEB-7A7A10B448B4}";
inline constexpr const char* kItemFocus = "{90D57030-E43B-4366-AAEB-7A7A10B448B4}";

/// Where one V4L2 control appears among the property items.
struct ControlAddress {
  std::string item;     ///< item identifier, "{...}"
  std::string element;  ///< element identifier, "{...}"
  ElementKind kind = ElementKind::Range;
  std::string itemName;  ///< the item's display name ("Brightness")
  bool standard = true;  ///< false for items made from a control of no standard item
};

/// The address of a control, from its id, type and name (as QUERYCTRL reports
/// them). Standard controls get the standard items; hue, white balance,
/// gain, exposure and focus get their automatic modes and one-push buttons;
/// the exposure menu becomes the exposure item's automatic-mode switch;
/// horizontal and vertical flip have no address (they are the grabber's
/// flips). Any other integer, boolean, menu or button control becomes an item
/// of its own whose identifier is made from the control id. Empty for
/// controls that cannot be shown (classes, strings, compound types, flips).
std::optional<ControlAddress> addressOfControl(std::uint32_t id, std::uint32_t type,
                                               const std::string& name);

/// The colour-enable address of the colour effects menu, used when its menu
/// offers both "none" and "black and white".
ControlAddress colorEnableAddress();

/// The identifier of the item made from a control of no standard item.
std::string customItemId(std::uint32_t controlId);

/// The V4L2_EXPOSURE_* value that switches automatic exposure on, chosen from
/// the values the menu offers (fully automatic first, then aperture priority,
/// then shutter priority). Empty when the menu offers none of them.
std::optional<std::int32_t> autoExposureOnValue(const std::vector<std::int64_t>& menuValues);

// ---------------------------------------------------------------------------
// Device names

/// A word without blanks made from a text (blanks and controls become '_').
std::string oneWord(const std::string& text);

/// The unique name of a device: "<card> <serial>" when the USB device has a
/// serial number, else "<card> <bus info>" (the slot the device sits in), so
/// that the last word tells two identical cameras apart. Leading and trailing
/// blanks of the card name are dropped.
std::string uniqueNameOf(const std::string& card, const std::string& usbSerial,
                         const std::string& busInfo);

/// The 64-bit serial number of a USB serial string: its value when it is 1 to
/// 16 hexadecimal digits (so the number prints as the text did), else a
/// stable 64-bit hash of the text. Empty when the string is empty or all
/// zeros.
std::optional<std::uint64_t> serialNumberOf(const std::string& usbSerial);

/// Card name from QUERYCAP's fixed-size field (stops at the first NUL, trims).
std::string cardText(const unsigned char* field, std::size_t size);

}  // namespace Orbelin::V4l2
