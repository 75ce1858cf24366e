/*
 * Translates between what V4L2 drivers report and what the library shows: pixel formats, frame
 * sizes, frame rates, video standards, controls and device names. The functions keep no state and
 * call no driver; they work on enumerations and fields the caller has already fetched. Sizes and
 * rates go both ways, first described for a choice and then turned back into a size or interval
 * for the driver. Unusable driver data is dropped or answered with an empty value rather than an
 * exception.
 */
#include "orbelin/v4l2/mapping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace Orbelin::V4l2 {

// An empty result means the format cannot be delivered. Most formats lead to one colour, whereas
// compressed ones lead to two, since the decoder can write either RGB layout. The Bayer formats
// share BY8 and differ only in the stored order.
std::vector<PixelMapping> mapPixelFormat(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return {{fourcc, Colour::YUY2, BayerOrder::None, Conversion::Copy}};
    case V4L2_PIX_FMT_UYVY:
      return {{fourcc, Colour::UYVY, BayerOrder::None, Conversion::Copy}};
    case V4L2_PIX_FMT_GREY:
      return {{fourcc, Colour::Y800, BayerOrder::None, Conversion::Copy}};
    case V4L2_PIX_FMT_SBGGR8:
      return {{fourcc, Colour::BY8, BayerOrder::BGGR, Conversion::Copy}};
    case V4L2_PIX_FMT_SGBRG8:
      return {{fourcc, Colour::BY8, BayerOrder::GBRG, Conversion::Copy}};
    case V4L2_PIX_FMT_SGRBG8:
      return {{fourcc, Colour::BY8, BayerOrder::GRBG, Conversion::Copy}};
    case V4L2_PIX_FMT_SRGGB8:
      return {{fourcc, Colour::BY8, BayerOrder::RGGB, Conversion::Copy}};
    case V4L2_PIX_FMT_BGR24:  // bytes B,G,R: the library's RGB24 order
      return {{fourcc, Colour::RGB24, BayerOrder::None, Conversion::Copy}};
    // Here the bytes come as R,G,B, so red and blue have to change places on the way.
    case V4L2_PIX_FMT_RGB24:
      return {{fourcc, Colour::RGB24, BayerOrder::None, Conversion::SwapRB24}};
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:  // bytes B,G,R,X: the library's RGB32 order
      return {{fourcc, Colour::RGB32, BayerOrder::None, Conversion::Copy}};
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
      return {{fourcc, Colour::RGB24, BayerOrder::None, Conversion::DecodeJpeg},
              {fourcc, Colour::RGB32, BayerOrder::None, Conversion::DecodeJpeg}};
    default:
      return {};
  }
}

const char* colourName(Colour colour) {
  switch (colour) {
    case Colour::Y800:
      return "Y800";
    case Colour::BY8:
      // Padded with a space to four characters; comparisons with this name have to include it.
      return "BY8 ";
    case Colour::UYVY:
      return "UYVY";
    case Colour::YUY2:
      return "YUY2";
    case Colour::RGB24:
      return "RGB24";
    case Colour::RGB32:
      return "RGB32";
  }
  return "";
}

int colourBits(Colour colour) {
  switch (colour) {
    case Colour::Y800:
    case Colour::BY8:
      return 8;
    case Colour::UYVY:
    case Colour::YUY2:
      return 16;
    case Colour::RGB24:
      return 24;
    case Colour::RGB32:
      return 32;
  }
  return 0;
}

// The length of a line without padding: 640 pixels of RGB24 give 640 * 24 / 8 = 1920 bytes. A
// driver's own line length can be larger.
std::size_t colourStride(Colour colour, std::uint32_t width) {
  return static_cast<std::size_t>(width) * colourBits(colour) / 8;
}

std::string fourccText(std::uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The first character sits in the lowest byte, so 0x56595559 reads "YUYV". Unprintable bytes
    // become dots, which keeps the text at four characters.
    char c = static_cast<char>((fourcc >> (8 * i)) & 0xFF);
    text += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
  }
  return text;
}

// ---------------------------------------------------------------------------

std::vector<SizeDesc> describeFrameSizes(const std::vector<v4l2_frmsizeenum>& sizes) {
  // Keeps the driver's order and drops entries with a zero size, ranges whose minimum exceeds the
  // maximum, and repeated discrete sizes.
  std::vector<SizeDesc> out;
  for (const auto& s : sizes) {
    if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      Size size{s.discrete.width, s.discrete.height};
      if (size.width == 0 || size.height == 0)
        continue;
      if (std::find_if(out.begin(), out.end(), [&](const SizeDesc& d) {
            return !d.isRange() && d.min == size;
          }) != out.end())
        continue;
      // A single size is stored with equal minimum and maximum and a step of 0.
      out.push_back({size, size, {0, 0}});
    } else if (s.type == V4L2_FRMSIZE_TYPE_STEPWISE || s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS) {
      const auto& w = s.stepwise;
      if (w.min_width == 0 || w.min_height == 0 || w.min_width > w.max_width ||
          w.min_height > w.max_height)
        continue;
      // Continuous ranges allow every pixel, hence a step of 1. A stepwise range with a step of 0
      // is raised to 1 as well, because the step later serves as a divisor.
      Size step{1, 1};
      if (s.type == V4L2_FRMSIZE_TYPE_STEPWISE) {
        step = {std::max<std::uint32_t>(w.step_width, 1),
                std::max<std::uint32_t>(w.step_height, 1)};
      }
      out.push_back({{w.min_width, w.min_height}, {w.max_width, w.max_height}, step});
      // A driver that reports a range reports nothing else.
      break;
    }
  }
  return out;
}

bool sizeFits(const SizeDesc& desc, Size size) {
  if (!desc.isRange())
    return size == desc.min;
  if (size.width < desc.min.width || size.width > desc.max.width)
    return false;
  if (size.height < desc.min.height || size.height > desc.max.height)
    return false;
  std::uint32_t sw = std::max<std::uint32_t>(desc.step.width, 1);
  std::uint32_t sh = std::max<std::uint32_t>(desc.step.height, 1);
  // The steps count from the minimum, not from zero. For widths 48 to 768 in steps of 4, 640 fits
  // because 592 is divisible by 4, and 642 does not.
  return (size.width - desc.min.width) % sw == 0 && (size.height - desc.min.height) % sh == 0;
}

// A discrete entry has just one answer and ignores the wanted size. In a range, each side is
// fitted on its own, so the aspect ratio may change.
Size fitSize(const SizeDesc& desc, Size wanted) {
  if (!desc.isRange())
    return desc.min;
  auto fit = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
    v = std::clamp(v, lo, hi);
    step = std::max<std::uint32_t>(step, 1);
    // Rounds down onto the grid, which can never pass the maximum. With 64 to 1280 in steps of 16,
    // a wanted 1000 gives 64 + 936 / 16 * 16 = 992.
    return lo + (v - lo) / step * step;
  };
  return {fit(wanted.width, desc.min.width, desc.max.width, desc.step.width),
          fit(wanted.height, desc.min.height, desc.max.height, desc.step.height)};
}

// Gives 0.0 for an interval with a zero part, which callers take as invalid. Rounding to 1/1000
// makes 1001/30000 exactly 29.97 and 333333/10000000 exactly 30.
double intervalToFps(const v4l2_fract& interval) {
  if (interval.numerator == 0 || interval.denominator == 0)
    return 0.0;
  double fps = static_cast<double>(interval.denominator) / interval.numerator;
  return std::round(fps * 1000.0) / 1000.0;
}

v4l2_fract fpsToInterval(double fps) {
  // Written as a negation so that NaN is caught too. The result {0, 0} stands for no interval.
  if (!(fps > 0.0) || !std::isfinite(fps))
    return {0, 0};
  // Rates are kept to 1/1000: the interval is 1000 / (fps * 1000).
  double scaled = std::round(fps * 1000.0);
  // The limits keep the denominator between 1 and a value that fits 32 bits; a rate that rounds to
  // 0 would otherwise give a division by zero.
  if (scaled < 1.0)
    scaled = 1.0;
  if (scaled > 4.0e9)
    scaled = 4.0e9;
  auto den = static_cast<std::uint32_t>(scaled);
  std::uint32_t num = 1000;
  std::uint32_t g = std::gcd(num, den);
  // Reduced to lowest terms: 7.5 fps gives 1000/7500 and then 2/15, 29.97 fps gives 100/2997.
  return {num / g, den / g};
}

namespace {

double fractionSeconds(const v4l2_fract& f) {
  return f.denominator == 0 ? 0.0 : static_cast<double>(f.numerator) / f.denominator;
}

void addRate(std::vector<double>& rates, double fps) {
  if (fps <= 0.0)
    return;
  // Exact comparison works because rates from intervalToFps() are already rounded: 1/30 and
  // 333333/10000000 both arrive as 30.0.
  if (std::find(rates.begin(), rates.end(), fps) == rates.end())
    rates.push_back(fps);
}

}  // namespace

std::vector<double> describeFrameRates(const std::vector<v4l2_frmivalenum>& intervals) {
  std::vector<double> rates;
  for (const auto& iv : intervals) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      addRate(rates, intervalToFps(iv.discrete));
    } else {
      // The shortest interval is the fastest rate, so minimum and maximum change roles here.
      double fastest = intervalToFps(iv.stepwise.min);
      double slowest = intervalToFps(iv.stepwise.max);
      if (fastest <= 0.0 || slowest <= 0.0 || slowest > fastest)
        continue;
      addRate(rates, fastest);
      // A range is shown as its two ends and the common rates strictly between them. From 1/120 s
      // to 1 s this gives 120, then 60 down to 2.5, and 1 once, as the slowest end.
      for (double r : {60.0, 50.0, 30.0, 25.0, 20.0, 15.0, 10.0, 7.5, 5.0, 2.5, 1.0}) {
        if (r < fastest && r > slowest)
          addRate(rates, r);
      }
      addRate(rates, slowest);
      // The first usable range settles the list; entries after it are not looked at.
      break;
    }
  }
  std::stable_sort(rates.begin(), rates.end(), std::greater<>());
  return rates;
}

// Finds the interval to request for a rate. Discrete entries are compared by their rates, and the
// driver's own fraction is returned: for 25 fps among 30, 15 and 5 that is 333333/10000000, not
// 1/30. On equal distance the earlier entry stays. Nothing is returned if no entry is usable.
std::optional<v4l2_fract> chooseInterval(const std::vector<v4l2_frmivalenum>& intervals,
                                         double fps) {
  std::optional<v4l2_fract> best;
  double bestDistance = 0.0;
  for (const auto& iv : intervals) {
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      double rate = intervalToFps(iv.discrete);
      if (rate <= 0.0)
        continue;
      double d = std::fabs(rate - fps);
      if (!best || d < bestDistance) {
        best = iv.discrete;
        bestDistance = d;
      }
    } else {
      double lo = fractionSeconds(iv.stepwise.min);
      double hi = fractionSeconds(iv.stepwise.max);
      if (lo <= 0.0 || hi < lo)
        continue;
      // Also keeps the division below from seeing a rate of 0.
      if (!(fps > 0.0))
        return iv.stepwise.min;
      double seconds = std::clamp(1.0 / fps, lo, hi);
      // At the ends the driver's own fraction is passed on, since a recomputed one could fall just
      // outside the range. With a shortest interval of 1/120 s, a wish for 200 fps is clamped and
      // returns 1/120 itself.
      if (seconds == lo)
        return iv.stepwise.min;
      if (seconds == hi)
        return iv.stepwise.max;
      return fpsToInterval(1.0 / seconds);
    }
  }
  return best;
}

// ---------------------------------------------------------------------------

const std::vector<NormName>& normNames() {
  // The order carries meaning: normNameOf() answers with the first match. Each id is a single
  // standard, so a combined set matches several rows.
  static const std::vector<NormName> names = {
      {V4L2_STD_PAL_B, "PAL_B"},        {V4L2_STD_PAL_B1, "PAL_B1"},
      {V4L2_STD_PAL_G, "PAL_G"},        {V4L2_STD_PAL_H, "PAL_H"},
      {V4L2_STD_PAL_I, "PAL_I"},        {V4L2_STD_PAL_D, "PAL_D"},
      {V4L2_STD_PAL_D1, "PAL_D1"},      {V4L2_STD_PAL_K, "PAL_K"},
      {V4L2_STD_PAL_M, "PAL_M"},        {V4L2_STD_PAL_N, "PAL_N"},
      {V4L2_STD_PAL_Nc, "PAL_N_COMBO"}, {V4L2_STD_PAL_60, "PAL_60"},
      {V4L2_STD_NTSC_M, "NTSC_M"},      {V4L2_STD_NTSC_M_JP, "NTSC_M_J"},
      {V4L2_STD_NTSC_443, "NTSC_443"},  {V4L2_STD_NTSC_M_KR, "NTSC_M_KR"},
      {V4L2_STD_SECAM_B, "SECAM_B"},    {V4L2_STD_SECAM_D, "SECAM_D"},
      {V4L2_STD_SECAM_G, "SECAM_G"},    {V4L2_STD_SECAM_H, "SECAM_H"},
      {V4L2_STD_SECAM_K, "SECAM_K"},    {V4L2_STD_SECAM_K1, "SECAM_K1"},
      {V4L2_STD_SECAM_L, "SECAM_L"},    {V4L2_STD_SECAM_LC, "SECAM_L1"},
  };
  return names;
}

// One entry for each named standard in the set, in table order. V4L2_STD_PAL alone gives eight,
// from PAL_B to PAL_K.
std::vector<NormName> splitStandards(v4l2_std_id set) {
  std::vector<NormName> out;
  for (const auto& n : normNames()) {
    if (set & n.id)
      out.push_back(n);
  }
  return out;
}

// For a combined set this is only the first name: V4L2_STD_PAL gives "PAL_B", and normIdOf() turns
// that back into the single PAL_B bit, not the full set. An unknown or empty set gives an empty
// name.
std::string normNameOf(v4l2_std_id set) {
  for (const auto& n : normNames()) {
    if (set & n.id)
      return n.name;
  }
  return {};
}

v4l2_std_id normIdOf(const std::string& name) {
  for (const auto& n : normNames()) {
    if (name == n.name)
      return n.id;
  }
  return 0;
}

// ---------------------------------------------------------------------------

namespace {

// Ties a V4L2 control to a place in the library's property tree: an item, and one element within
// it.
struct StandardControl {
  std::uint32_t id;
  const char* item;
  const char* element;
  ElementKind kind;
  const char* itemName;
};

// Rows with the same item together form one property. White balance, for example, collects a
// value, an automatic switch, a one-push button and the red and blue parts from five controls. The
// kind is what the library expects; addressOfControl() adapts it to the type the driver reports.
const StandardControl kStandardControls[] = {
    {V4L2_CID_BRIGHTNESS, kItemBrightness, kElementValue, ElementKind::Range, "Brightness"},
    {V4L2_CID_AUTOBRIGHTNESS, kItemBrightness, kElementAuto, ElementKind::Switch, "Brightness"},
    {V4L2_CID_CONTRAST, kItemContrast, kElementValue, ElementKind::Range, "Contrast"},
    {V4L2_CID_HUE, kItemHue, kElementValue, ElementKind::Range, "Hue"},
    {V4L2_CID_HUE_AUTO, kItemHue, kElementAuto, ElementKind::Switch, "Hue"},
    {V4L2_CID_SATURATION, kItemSaturation, kElementValue, ElementKind::Range, "Saturation"},
    {V4L2_CID_SHARPNESS, kItemSharpness, kElementValue, ElementKind::Range, "Sharpness"},
    {V4L2_CID_GAMMA, kItemGamma, kElementValue, ElementKind::Range, "Gamma"},
    {V4L2_CID_WHITE_BALANCE_TEMPERATURE, kItemWhiteBalance, kElementValue, ElementKind::Range,
     "White Balance"},
    {V4L2_CID_AUTO_WHITE_BALANCE, kItemWhiteBalance, kElementAuto, ElementKind::Switch,
     "White Balance"},
    {V4L2_CID_DO_WHITE_BALANCE, kItemWhiteBalance, kElementOnePush, ElementKind::Button,
     "White Balance"},
    {V4L2_CID_RED_BALANCE, kItemWhiteBalance, kElementWhiteBalanceRed, ElementKind::Range,
     "White Balance"},
    {V4L2_CID_BLUE_BALANCE, kItemWhiteBalance, kElementWhiteBalanceBlue, ElementKind::Range,
     "White Balance"},
    {V4L2_CID_BACKLIGHT_COMPENSATION, kItemBacklight, kElementValue, ElementKind::Range,
     "Backlight Compensation"},
    {V4L2_CID_GAIN, kItemGain, kElementValue, ElementKind::Range, "Gain"},
    {V4L2_CID_AUTOGAIN, kItemGain, kElementAuto, ElementKind::Switch, "Gain"},
    {V4L2_CID_EXPOSURE_ABSOLUTE, kItemExposure, kElementValue, ElementKind::Range, "Exposure"},
    {V4L2_CID_EXPOSURE_AUTO, kItemExposure, kElementAuto, ElementKind::AutoExposure, "Exposure"},
    {V4L2_CID_FOCUS_ABSOLUTE, kItemFocus, kElementValue, ElementKind::Range, "Focus"},
    {V4L2_CID_FOCUS_AUTO, kItemFocus, kElementAuto, ElementKind::Switch, "Focus"},
    {V4L2_CID_AUTO_FOCUS_START, kItemFocus, kElementOnePush, ElementKind::Button, "Focus"},
    {V4L2_CID_ZOOM_ABSOLUTE, kItemZoom, kElementValue, ElementKind::Range, "Zoom"},
    {V4L2_CID_IRIS_ABSOLUTE, kItemIris, kElementValue, ElementKind::Range, "Iris"},
    {V4L2_CID_PAN_ABSOLUTE, kItemPan, kElementValue, ElementKind::Range, "Pan"},
    {V4L2_CID_TILT_ABSOLUTE, kItemTilt, kElementValue, ElementKind::Range, "Tilt"},
};

}  // namespace

// No row of the table leads to this kind, so its address is made here without a control id.
ControlAddress colorEnableAddress() {
  return {kItemColorEnable, kElementValue, ElementKind::ColorEnable, "Color Enable", true};
}

// The control id fills the first group, so different controls get different items and the same
// control gets the same one each time. 0x0098091D gives an identifier beginning with {0098091D.
// The result has 38 characters, which fit the buffer with the terminator and have the form
// parseGuid() accepts.
std::string customItemId(std::uint32_t controlId) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-5634-4C32-9A00-0000000000C1}", controlId);
  return text;
}

// Looks for the control in the table first and otherwise gives it an item of its own under the
// driver's name. No result means the control gets no address.
std::optional<ControlAddress> addressOfControl(std::uint32_t id, std::uint32_t type,
                                               const std::string& name) {
  if (id == V4L2_CID_HFLIP || id == V4L2_CID_VFLIP)
    return std::nullopt;
  for (const auto& c : kStandardControls) {
    if (c.id == id) {
      // Automatic exposure needs menu values to choose from. With any other type the search ends
      // here and the control is treated as a driver-specific one.
      if (c.kind == ElementKind::AutoExposure && type != V4L2_CTRL_TYPE_MENU)
        break;
      ControlAddress a{c.item, c.element, c.kind, c.itemName, true};
      // A standard value control that the driver offers as a menu (a few
      // drivers do) is shown as a list.
      if (c.kind == ElementKind::Range &&
          (type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_INTEGER_MENU))
        a.kind = ElementKind::List;
      // A button has no value to put in a range, so this control is left out altogether.
      if (c.kind == ElementKind::Range && type == V4L2_CTRL_TYPE_BUTTON)
        return std::nullopt;
      return a;
    }
  }
  ControlAddress a;
  a.item = customItemId(id);
  a.element = kElementValue;
  a.itemName = name;
  a.standard = false;
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_INTEGER64:
      a.kind = ElementKind::Range;
      return a;
    case V4L2_CTRL_TYPE_BOOLEAN:
      a.kind = ElementKind::Switch;
      return a;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      a.kind = ElementKind::List;
      return a;
    case V4L2_CTRL_TYPE_BUTTON:
      a.kind = ElementKind::Button;
      a.element = kElementOnePush;
      return a;
    // Reached by types without a matching element, among them the class headings.
    default:
      return std::nullopt;
  }
}

// Picks the menu value that stands for "automatic on", trying full automatic first, then aperture
// priority, then shutter priority. A menu of manual and aperture priority gives the latter; one
// with only the manual entry gives nothing, as there is no automatic to switch on.
std::optional<std::int32_t> autoExposureOnValue(const std::vector<std::int64_t>& menuValues) {
  for (std::int64_t wanted :
       {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY, V4L2_EXPOSURE_SHUTTER_PRIORITY}) {
    if (std::find(menuValues.begin(), menuValues.end(), wanted) != menuValues.end())
      return static_cast<std::int32_t>(wanted);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

namespace {

std::string trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

// A serial number of zeros and blanks, such as "0000", tells no devices apart and counts as
// missing; so does an empty one.
bool meaningfulSerial(const std::string& serial) {
  return std::any_of(serial.begin(), serial.end(), [](char c) {
    return c != '0' && !std::isspace(static_cast<unsigned char>(c));
  });
}

}  // namespace

// White space and control characters inside the text become underscores, so the result holds no
// separator.
std::string oneWord(const std::string& text) {
  std::string word = trim(text);
  for (char& c : word) {
    auto u = static_cast<unsigned char>(c);
    if (std::isspace(u) || std::iscntrl(u))
      c = '_';
  }
  return word;
}

// Joins the card name with one last word that tells equal devices apart: "USB Camera HD" and
// "5A3C0F21" give "USB Camera HD 5A3C0F21". Without a usable serial number the bus position takes
// that place, so the name then changes with the port.
std::string uniqueNameOf(const std::string& card, const std::string& usbSerial,
                         const std::string& busInfo) {
  std::string name = trim(card);
  std::string last = meaningfulSerial(usbSerial) ? oneWord(usbSerial) : oneWord(busInfo);
  if (last.empty())
    return name;
  return name.empty() ? last : name + " " + last;
}

std::optional<std::uint64_t> serialNumberOf(const std::string& usbSerial) {
  std::string s = trim(usbSerial);
  if (!meaningfulSerial(s))
    return std::nullopt;
  // Sixteen hex digits fill 64 bits exactly, so the limit keeps stoull from throwing on overflow.
  // "5A3C0F21" is read as a number, while "DEV-00042" is not hexadecimal and is hashed.
  bool hex = s.size() <= 16 && std::all_of(s.begin(), s.end(), [](char c) {
               return std::isxdigit(static_cast<unsigned char>(c));
             });
  if (hex)
    return std::stoull(s, nullptr, 16);
  // FNV-1a over the text: stable across runs and machines.
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string cardText(const unsigned char* field, std::size_t size) {
  std::size_t n = 0;
  // The field has a fixed size and may lack a terminator, so the size bounds the search as well.
  while (n < size && field[n] != 0)
    ++n;
  return trim(std::string(reinterpret_cast<const char*>(field), n));
}

}  // namespace Orbelin::V4l2
