/*
 * Maps pixel formats between enum value, media subtype GUID, bit depth, row order and name. The
 * lookups scan the constant table kFormats, through rowOf or by name, so a format added there
 * becomes known to them at once. An unknown format is not an error here: the caller gets
 * GUID_NULL, eInvalidColorformat, 0 or false and has to test for it. FrameTypeInfo builds on these
 * lookups to derive buffer size and row length and to compare a type with a pattern.
 */
#include "orbelin/colorformat.h"

#include <cstring>

#include "orbelin/frame.h"

namespace Orbelin {

namespace {

struct FormatRow {
  tColorformatEnum format;
  GUID subtype;
  int bits;
  // Row order in memory at a positive height; true for the RGB entries, false for the YUV, Y800
  // and BY8 ones.
  bool bottomUp;
  const char* name;
};

constexpr FormatRow kFormats[] = {
    {eRGB32, MEDIASUBTYPE_RGB32, 32, true, "RGB32"},
    {eRGB24, MEDIASUBTYPE_RGB24, 24, true, "RGB24"},
    {eRGB565, MEDIASUBTYPE_RGB565, 16, true, "RGB565"},
    {eRGB555, MEDIASUBTYPE_RGB555, 16, true, "RGB555"},
    {eRGB8, MEDIASUBTYPE_RGB8, 8, true, "RGB8"},
    {eUYVY, MEDIASUBTYPE_UYVY, 16, false, "UYVY"},
    {eY800, MEDIASUBTYPE_Y800, 8, false, "Y800"},
    {eBY8, MEDIASUBTYPE_BY8, 8, false, "BY8"},
    {eYUY2, MEDIASUBTYPE_YUY2, 16, false, "YUY2"},
};

const FormatRow* rowOf(tColorformatEnum f) {
  for (const auto& r : kFormats) {
    if (r.format == f)
      return &r;
  }
  return nullptr;
}

const FormatRow* rowOf(const GUID& subtype) {
  for (const auto& r : kFormats) {
    if (r.subtype == subtype)
      return &r;
  }
  return nullptr;
}

}  // namespace

GUID getSubtypeFromColorformat(tColorformatEnum colorformat) {
  const FormatRow* r = rowOf(colorformat);
  return r ? r->subtype : GUID_NULL;
}

tColorformatEnum getColorformatFromSubtype(const GUID& subtype) {
  const FormatRow* r = rowOf(subtype);
  return r ? r->format : eInvalidColorformat;
}

int getBitsPerPixel(tColorformatEnum colorformat) {
  const FormatRow* r = rowOf(colorformat);
  return r ? r->bits : 0;
}

int getBitsPerPixel(const GUID& subtype) {
  const FormatRow* r = rowOf(subtype);
  return r ? r->bits : 0;
}

// A negative height counts by its magnitude, since the sign only tells the row order. The product
// is formed in 64 bits, and a size that does not fit 32 bits gives 0, just like an unknown format.
// Example: 640 x -480 in eRGB24 is 640 * 480 * 24 / 8 = 921600 bytes.
std::uint32_t calcBufferSize(long width, long height, tColorformatEnum colorformat) {
  if (height < 0)
    height = -height;
  if (width <= 0 || height <= 0)
    return 0;
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) *
                              static_cast<std::uint64_t>(height) *
                              static_cast<std::uint64_t>(getBitsPerPixel(colorformat)) / 8;
  if (bytes > 0xFFFFFFFFull)
    return 0;
  return static_cast<std::uint32_t>(bytes);
}

std::uint32_t calcBufferSize(const SIZE& size, tColorformatEnum colorformat) {
  return calcBufferSize(size.cx, size.cy, colorformat);
}

bool isBottomUpFrameType(const GUID& subtype) {
  const FormatRow* r = rowOf(subtype);
  return r ? r->bottomUp : false;
}

bool isBottomUpColorformat(tColorformatEnum colorformat) {
  const FormatRow* r = rowOf(colorformat);
  return r ? r->bottomUp : false;
}

const char* getColorformatName(tColorformatEnum colorformat) {
  const FormatRow* r = rowOf(colorformat);
  return r ? r->name : "";
}

tColorformatEnum getColorformatFromName(const char* name) {
  if (name == nullptr)
    return eInvalidColorformat;
  for (const auto& r : kFormats) {
    if (std::strcmp(r.name, name) == 0)
      return r.format;
  }
  return eInvalidColorformat;
}

bool isGrayColorformat(tColorformatEnum colorformat) {
  return colorformat == eY800 || colorformat == eRGB8;
}

// ---- FrameTypeInfo -----------------------------------------------------------------------

FrameTypeInfo FrameTypeInfo::make(tColorformatEnum colorformat, long width, long height) {
  return FrameTypeInfo(getSubtypeFromColorformat(colorformat), width, height,
                       calcBufferSize(width, height, colorformat));
}

// Rows carry no padding: a width of 641 in RGB24 gives 641 * 24 / 8 = 1923 bytes.
std::uint32_t FrameTypeInfo::stride() const {
  if (width <= 0)
    return 0;
  return static_cast<std::uint32_t>(width) * static_cast<std::uint32_t>(getBitsPerPixel()) / 8;
}

// Only the pattern may hold wildcards: a 0 in its width, height or buffersize accepts every value,
// while the subtype must agree. The test is therefore not symmetric: a 0 x 0 pattern accepts a 640
// x 480 type, but not the other way round.
bool FrameTypeInfo::matches(const FrameTypeInfo& pattern) const {
  if (subtype != pattern.subtype)
    return false;
  if (pattern.width != 0 && pattern.width != width)
    return false;
  if (pattern.height != 0 && pattern.height != height)
    return false;
  if (pattern.buffersize != 0 && pattern.buffersize != buffersize)
    return false;
  return true;
}

std::string FrameTypeInfo::toString() const {
  const char* name = getColorformatName(getColorformat());
  std::string s = *name ? std::string(name) : guidToString(subtype);
  s += " " + std::to_string(width) + "x" + std::to_string(height);
  return s;
}

}  // namespace Orbelin
