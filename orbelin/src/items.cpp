/*
 * Holds the value objects that describe a capture device, its video formats and the formats' size
 * ranges, together with their text forms. A VideoFormatDesc stores either a list of fixed sizes or
 * a minimum, maximum and step, and builds a VideoFormatItem just for sizes it accepts. An item
 * makes its text once, in the constructor, and fromString turns that text back into an item. Bad
 * input yields a default-constructed item instead of an exception. getStandardFormatList goes
 * through a grabber's descriptors and collects the valid items, without duplicates, into one list.
 */
#include "orbelin/items.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "orbelin/grabber.h"

namespace Orbelin {

VideoCaptureDeviceItem::VideoCaptureDeviceItem(std::wstring name, std::wstring uniqueName,
                                               std::wstring displayName, bool hasSerial,
                                               std::uint64_t serial, std::string backend,
                                               std::string deviceKey)
    : name_(std::move(name)),
      uniqueName_(std::move(uniqueName)),
      displayName_(std::move(displayName)),
      hasSerial_(hasSerial),
      serial_(serial),
      backend_(std::move(backend)),
      deviceKey_(std::move(deviceKey)) {
  // Reads the member, because the parameter of the same text was moved from in the initializer
  // list.
  nameUtf8_ = toUtf8(name_);
}

std::string VideoCaptureDeviceItem::getUniqueName() const {
  return toUtf8(uniqueName_);
}
std::string VideoCaptureDeviceItem::getDisplayName() const {
  return toUtf8(displayName_);
}

// Leaves the argument untouched when there is no serial number, so the caller must test the result
// before using it.
bool VideoCaptureDeviceItem::getSerialNumber(std::uint64_t& serial) const {
  if (!hasSerial_)
    return false;
  serial = serial_;
  return true;
}

// ---- VideoFormatItem ------------------------------------------------------------------------

namespace {

std::string sizeText(SIZE s) {
  return std::to_string(s.cx) + "x" + std::to_string(s.cy);
}

std::string binningText(int binning) {
  if (binning <= 1)
    return {};
  return " [Binning " + std::to_string(binning) + "x]";
}

}  // namespace

// A binning below 1 is stored as 1. An unknown subtype, or a width or height that is not positive,
// leaves the item invalid and its text unassigned.
VideoFormatItem::VideoFormatItem(const GUID& subtype, SIZE size, int binning)
    : subtype_(subtype), size_(size), binning_(binning < 1 ? 1 : binning) {
  tColorformatEnum cf = getColorformatFromSubtype(subtype);
  valid_ = cf != eInvalidColorformat && size.cx > 0 && size.cy > 0;
  if (valid_) {
    text_ =
        std::string(getColorformatName(cf)) + " (" + sizeText(size) + ")" + binningText(binning_);
  }
}

VideoFormatItem VideoFormatItem::fromString(const std::string& text) {
  // "<name> (<w>x<h>)" [" [Binning <n>x]"]
  auto open = text.find(" (");
  if (open == std::string::npos)
    return {};
  std::string name = text.substr(0, open);
  tColorformatEnum cf = getColorformatFromName(name.c_str());
  if (cf == eInvalidColorformat)
    return {};
  long w = 0, h = 0;
  int consumed = 0;
  // %n is stored only after the closing parenthesis has matched. "640x480)" gives 8, while
  // "640x480" still reads two numbers but leaves consumed at 0 and is refused.
  if (std::sscanf(text.c_str() + open + 2, "%ldx%ld)%n", &w, &h, &consumed) != 2 || consumed == 0) {
    return {};
  }
  std::string rest = text.substr(open + 2 + static_cast<std::size_t>(consumed));
  int binning = 1;
  if (!rest.empty()) {
    int n = 0;
    int used = 0;
    // used must cover the whole rest, which is 13 for " [Binning 2x]". Trailing characters or a
    // missing bracket are refused this way.
    if (std::sscanf(rest.c_str(), " [Binning %dx]%n", &n, &used) != 1 ||
        static_cast<std::size_t>(used) != rest.size() || n < 1) {
      return {};
    }
    binning = n;
  }
  VideoFormatItem item(getSubtypeFromColorformat(cf), SIZE{w, h}, binning);
  // sscanf is lenient about blanks, signs and leading zeros, so the rebuilt text is compared with
  // the input. "0640x480" would come back as "640x480" and fails, as does an explicit "[Binning
  // 1x]", since a binning of 1 has no suffix.
  if (!item.isValid() || item.text_ != text)
    return {};
  return item;
}

VideoFormatItem VideoFormatItem::fromString(const std::wstring& text) {
  return fromString(toUtf8(text));
}

std::wstring VideoFormatItem::toStringW() const {
  return toWide(text_);
}

std::wstring VideoFormatItem::getColorformatString() const {
  return toWide(getColorformatName(getColorformatEnum()));
}

// ---- VideoFormatDesc ---------------------------------------------------------------------------

VideoFormatDesc::VideoFormatDesc(const GUID& subtype, int binning, std::vector<SIZE> fixedSizes)
    : subtype_(subtype),
      binning_(binning < 1 ? 1 : binning),
      roi_(false),
      sizes_(std::move(fixedSizes)) {
  // Smallest and largest are judged by area, and of equal areas the first in the list stays.
  // front() needs the test for an empty list.
  if (!sizes_.empty()) {
    min_ = max_ = sizes_.front();
    for (const SIZE& s : sizes_) {
      if (s.cx * s.cy < min_.cx * min_.cy)
        min_ = s;
      if (s.cx * s.cy > max_.cx * max_.cy)
        max_ = s;
    }
  }
}

VideoFormatDesc::VideoFormatDesc(const GUID& subtype, int binning, SIZE minSize, SIZE maxSize,
                                 SIZE stepSize)
    : subtype_(subtype),
      binning_(binning < 1 ? 1 : binning),
      roi_(true),
      min_(minSize),
      max_(maxSize),
      step_(stepSize) {}

// Fixed sizes must match exactly. A range includes both ends, and a step of 0 or less puts no grid
// on that axis. With minimum 64 and step 16, width 96 passes, but 100 fails because 36 % 16 is 4.
bool VideoFormatDesc::isValidSize(long width, long height) const {
  if (!roi_) {
    return std::any_of(sizes_.begin(), sizes_.end(),
                       [&](const SIZE& s) { return s.cx == width && s.cy == height; });
  }
  if (width < min_.cx || width > max_.cx || height < min_.cy || height > max_.cy)
    return false;
  if (step_.cx > 0 && (width - min_.cx) % step_.cx != 0)
    return false;
  if (step_.cy > 0 && (height - min_.cy) % step_.cy != 0)
    return false;
  return true;
}

VideoFormatItem VideoFormatDesc::createVideoFormat(long width, long height) const {
  if (!isValidSize(width, height))
    return {};
  return VideoFormatItem(subtype_, SIZE{width, height}, binning_);
}

std::string VideoFormatDesc::toString() const {
  std::string s = getColorformatName(getColorformatFromSubtype(subtype_));
  s += " (";
  if (roi_) {
    s += sizeText(min_) + "-" + sizeText(max_) + ", step " + sizeText(step_);
  } else {
    for (std::size_t i = 0; i < sizes_.size(); ++i) {
      if (i)
        s += ", ";
      s += sizeText(sizes_[i]);
    }
  }
  s += ")" + binningText(binning_);
  return s;
}

std::wstring VideoFormatDesc::toStringW() const {
  return toWide(toString());
}

std::wstring VideoNormItem::toStringW() const {
  return toWide(name_);
}
std::wstring AnalogChannelItem::toStringW() const {
  return toWide(name_);
}

// ---- Standard format list
// ------------------------------------------------------------------------

namespace {

constexpr SIZE kCommonSizes[] = {
    {160, 120},   {176, 144},   {320, 240},   {352, 288},   {640, 480},
    {720, 480},   {720, 576},   {744, 480},   {768, 576},   {800, 600},
    {1024, 768},  {1280, 720},  {1280, 960},  {1280, 1024}, {1600, 1200},
    {1920, 1080}, {2048, 1536}, {2560, 1920}, {3840, 2160}, {4096, 3072},
};

}  // namespace

// A null descriptor list gives a null result, whereas descriptors that yield nothing give an empty
// list. The three flags choose which sizes each descriptor contributes.
tVidFmtListPtr VideoFormatUtils::getStandardFormatList(const Grabber& grabber, int binning,
                                                       bool includeFixedFormats,
                                                       bool includeROIStandardSizes,
                                                       bool includeROIMaxSize) {
  tVidFmtDescListPtr descs = grabber.getAvailableVideoFormatDescs();
  if (!descs)
    return tVidFmtListPtr();
  tVidFmtListPtr list(new tVidFmtList);
  // Drops invalid items and those already listed, so the maximum size of a range may repeat a
  // common size without showing up twice.
  auto add = [&](const VideoFormatItem& f) {
    if (f.isValid() && std::find(list->begin(), list->end(), f) == list->end()) {
      list->push_back(f);
    }
  };
  for (const tVidFmtDescPtr& d : *descs) {
    if (!d)
      continue;
    // A binning of 0 lets descriptors of every binning through.
    if (binning != 0 && d->getBinningFactor() != binning)
      continue;
    std::vector<SIZE> sizes;
    if (!d->isROIFormat()) {
      if (includeFixedFormats)
        sizes = d->getFixedSizes();
    } else {
      if (includeROIStandardSizes) {
        for (const SIZE& s : kCommonSizes) {
          if (d->isValidSize(s.cx, s.cy))
            sizes.push_back(s);
        }
      }
      if (includeROIMaxSize)
        sizes.push_back(d->getMaxSize());
    }
    // Orders by area, then by width: 300x400 comes before 400x300. The sort covers one descriptor
    // at a time, so the result stays grouped in descriptor order.
    std::stable_sort(sizes.begin(), sizes.end(), [](const SIZE& a, const SIZE& b) {
      return a.cx * a.cy < b.cx * b.cy || (a.cx * a.cy == b.cx * b.cy && a.cx < b.cx);
    });
    for (const SIZE& s : sizes)
      add(d->createVideoFormat(s));
  }
  return list;
}

}  // namespace Orbelin
