/*
 * Converts texts and colours into the values the library works with. The two text functions check
 * their input as they go and have a fixed answer for bad text: the null identifier for a whole
 * GUID, a replacement character for single bytes. The colour functions are plain switches over
 * Colour, with an invalid or null value for anything outside the enumeration.
 */
#include "orbelin/v4l2/library_types.h"

#include <cctype>

namespace Orbelin::V4l2 {

// The length of 38 is checked first, so the fixed positions used below are all within the text.
GUID parseGuid(std::string_view t) {
  if (t.size() != 38 || t.front() != '{' || t.back() != '}')
    return {};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  bool ok = true;
  auto field = [&](std::size_t from, int digits) {
    std::uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
      int h = hex(t[from + static_cast<std::size_t>(i)]);
      if (h < 0)
        ok = false;
      // A bad digit counts as 0 and clears ok, which discards the whole identifier at the end.
      v = (v << 4) | static_cast<std::uint64_t>(h < 0 ? 0 : h);
    }
    return v;
  };
  if (t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-')
    return {};
  GUID g;
  g.Data1 = static_cast<std::uint32_t>(field(1, 8));
  g.Data2 = static_cast<std::uint16_t>(field(10, 4));
  g.Data3 = static_cast<std::uint16_t>(field(15, 4));
  g.Data4[0] = static_cast<std::uint8_t>(field(20, 2));
  g.Data4[1] = static_cast<std::uint8_t>(field(22, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<std::uint8_t>(field(25 + 2 * static_cast<std::size_t>(i), 2));
  return ok ? g : GUID{};
}

std::wstring widen(std::string_view s) {
  std::wstring out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // The leading byte tells how many bytes follow: 0xC3 gives 1, while a continuation byte in
    // this place gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
      out += L'\xFFFD';  // a stray or cut-off sequence
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the leading byte. For C3 A9, 0xC3 & 0x1F is 3, and
    // shifting in 0x29 gives U+00E9.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      auto n = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) {
        good = false;
        break;
      }
      cp = (cp << 6) | (n & 0x3F);
    }
    if (!good || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += L'\xFFFD';
      // Skips one byte only, so a valid character right after a broken sequence is still read.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

tColorformatEnum colorformatOf(Colour colour) {
  switch (colour) {
    case Colour::Y800:
      return eY800;
    case Colour::BY8:
      return eBY8;
    case Colour::UYVY:
      return eUYVY;
    case Colour::YUY2:
      return eYUY2;
    case Colour::RGB24:
      return eRGB24;
    case Colour::RGB32:
      return eRGB32;
  }
  return eInvalidColorformat;
}

GUID subtypeOf(Colour colour) {
  switch (colour) {
    case Colour::Y800:
      return MEDIASUBTYPE_Y800;
    case Colour::BY8:
      return MEDIASUBTYPE_BY8;
    case Colour::UYVY:
      return MEDIASUBTYPE_UYVY;
    case Colour::YUY2:
      return MEDIASUBTYPE_YUY2;
    case Colour::RGB24:
      return MEDIASUBTYPE_RGB24;
    case Colour::RGB32:
      return MEDIASUBTYPE_RGB32;
  }
  return {};
}

bool storedBottomUp(Colour colour) {
  return colour == Colour::RGB24 || colour == Colour::RGB32;
}

}  // namespace Orbelin::V4l2
