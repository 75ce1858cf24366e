/*
 * Converts GUIDs and strings between their text forms and implements the library's error values.
 * Parsing and UTF-8 decoding work on untyped input, so a malformed GUID gives an empty optional,
 * while malformed UTF-8 gives replacement characters and conversion goes on where it can. Error
 * builds its message from a fixed name plus optional detail, and the wide version passes through
 * toWide. The last error is kept per thread, so setLastError and getLastError have to run on the
 * same thread to see the same value.
 */
#include "orbelin/types.h"

#include <cstdio>
#include <cwchar>

#include "orbelin/error.h"

namespace Orbelin {

std::string guidToString(const GUID& id) {
  // The braced form takes 38 characters plus the terminator, which fits in 40.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(id.Data1), static_cast<unsigned>(id.Data2),
                static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

std::wstring guidToStringW(const GUID& id) {
  std::string s = guidToString(id);
  // Widening char by char is enough because the text holds just hex digits, dashes and braces.
  return std::wstring(s.begin(), s.end());
}

namespace {

// Returns 0 to 15, or -1 for anything that isn't a hex digit; parseGuid relies on the negative
// value to reject bad input.
int hexValue(char32_t c) {
  if (c >= '0' && c <= '9')
    return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f')
    return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F')
    return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <class Char>
std::optional<GUID> parseGuid(std::basic_string_view<Char> text) {
  // 38 characters must be the braced form; stripping the braces leaves the same 36 characters as
  // the plain form.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}')
      return std::nullopt;
    text = text.substr(1, 36);
  }
  // This exact length keeps every index below in range: 32 digits plus 4 dashes.
  if (text.size() != 36)
    return std::nullopt;
  // 8-4-4-4-12
  const int groups[5] = {8, 4, 4, 4, 12};
  std::uint8_t bytes[16];
  std::size_t pos = 0;
  int b = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (text[pos] != '-')
        return std::nullopt;
      ++pos;
    }
    // Two digits make one byte, so the groups add up to 32 / 2 = 16 bytes and fill the array
    // exactly. For "A3", hi is 10 and lo is 3, giving 0xA3.
    for (int i = 0; i < groups[g]; i += 2) {
      int hi = hexValue(static_cast<char32_t>(text[pos]));
      int lo = hexValue(static_cast<char32_t>(text[pos + 1]));
      if (hi < 0 || lo < 0)
        return std::nullopt;
      bytes[b++] = static_cast<std::uint8_t>(hi << 4 | lo);
      pos += 2;
    }
  }
  GUID id;
  // The first three fields are numbers written most significant digit first, so they are assembled
  // by shifting, which gives the same result on any byte order. The last eight bytes are copied in
  // text order, matching guidToString.
  id.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 |
             static_cast<std::uint32_t>(bytes[1]) << 16 |
             static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  id.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  id.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i)
    id.Data4[i] = bytes[8 + i];
  return id;
}

}  // namespace

std::optional<GUID> guidFromString(std::string_view text) {
  return parseGuid(text);
}
std::optional<GUID> guidFromString(std::wstring_view text) {
  return parseGuid(text);
}

std::wstring toWide(std::string_view utf8) {
  std::wstring out;
  // Each input byte produces at most one wide character, so this reservation is sufficient.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    int extra;
    // The lead byte's high bits tell how many continuation bytes follow, and the mask keeps its
    // payload bits. A stray continuation byte or an invalid lead becomes U+FFFD and is skipped
    // alone.
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    // A sequence that would run past the end becomes one U+FFFD and ends the conversion, which
    // keeps the reads below within the input.
    if (i + static_cast<std::size_t>(extra) >= utf8.size()) {
      out.push_back(L'\xFFFD');
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
      cp = cp << 6 | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(L'\xFFFD');
      // Only the lead byte is skipped, so the byte that broke the sequence is examined again as a
      // possible start.
      ++i;
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    // The ranges below pick one to four output bytes. For example, 0x20AC falls in the three-byte
    // range and becomes E2 82 AC.
    auto cp = static_cast<char32_t>(wc);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x110000) {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      // Values beyond the Unicode range are written as U+FFFD, here spelled out in UTF-8.
      out += "\xEF\xBF\xBD";
    }
  }
  return out;
}

// ---- Error -------------------------------------------------------------------------

namespace {

const char* errorName(tErrorEnum e) {
  switch (e) {
    case eNOERROR:
      return "no error";
    case eUNKNOWN:
      return "unknown error";
    case eNOT_INITIALIZED:
      return "the camera library is not initialised";
    case eINVALID_PARAM_VAL:
      return "invalid parameter value";
    case eNO_DEVICE_OPENED:
      return "no device is open";
    case eDEVICE_NOT_FOUND:
      return "device not found";
    case eDEVICE_IN_USE:
      return "the device is in use";
    case eDEVICE_INVALID:
      return "the device was lost";
    case eNOT_AVAILABLE:
      return "not available with this device";
    case eITEM_NOT_AVAILABLE:
      return "not offered by this device";
    case eNOT_ALLOWED_WHILE_LIVE:
      return "not allowed while live video runs";
    case eNOT_IN_LIVEMODE:
      return "live video is not running";
    case eNO_SINK:
      return "no sink";
    case eINCOMPATIBLE_FILTER:
      return "the frame filters cannot be connected";
    case eFILTER_FAILED:
      return "a frame filter failed";
    case eTIMEOUT:
      return "timeout";
    case eFILE_ERROR:
      return "file error";
    case eXML_ERROR:
      return "XML error";
    case eOUT_OF_MEMORY:
      return "out of memory";
    case eBACKEND_ERROR:
      return "device error";
  }
  // Reached when the value matches none of the cases, such as an integer cast to the enum, so
  // callers always get a valid string.
  return "unknown error";
}

// Each thread has its own copy, so no lock is needed and a failure in one thread doesn't overwrite
// another's.
thread_local Error tlsLastError;

}  // namespace

std::string Error::toString() const {
  // Without detail text the name stands alone, which avoids a trailing colon.
  if (text_.empty())
    return errorName(value_);
  return std::string(errorName(value_)) + ": " + text_;
}

std::wstring Error::toStringW() const {
  return toWide(toString());
}

const char* Error::c_str() const {
  // The text is stored in the object so the returned pointer outlives this call. It stays valid
  // until the next c_str call on the same Error or until that Error is changed or destroyed.
  cached_ = toString();
  return cached_.c_str();
}

Error getLastError() {
  // Returns a copy and leaves the stored error in place, so reading it twice gives the same result
  // until setLastError replaces it.
  return tlsLastError;
}
void setLastError(const Error& error) {
  tlsLastError = error;
}

}  // namespace Orbelin
