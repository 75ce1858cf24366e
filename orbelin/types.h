#pragma once
// Small value types shared by the whole camera library: identifiers (GUID), sizes,
// points and rectangles, COM-style status codes and reference counting, the
// VARIANT used by named filter parameters, and the bitmap header of frame buffers.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Orbelin {

// ---- Identifiers -------------------------------------------------------------

/// A 128-bit identifier with the usual field layout. Its text form is the registry
/// form with braces and upper-case hexadecimal digits:
/// "{99B44940-BFE1-4083-ADA1-BE703F4B8E03}".
struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  friend bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
      return false;
    }
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i]) {
        return false;
      }
    }
    return true;
  }
  friend bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
  friend bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1)
      return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
      return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
      return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i) {
      if (a.Data4[i] != b.Data4[i])
        return a.Data4[i] < b.Data4[i];
    }
    return false;
  }
  bool isNull() const { return *this == GUID{}; }
};

/// The null identifier.
inline constexpr GUID GUID_NULL{};

/// Registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string guidToString(const GUID& id);
std::wstring guidToStringW(const GUID& id);
/// Parses the registry form (braces optional, hexadecimal digits in either case).
/// Empty when the text is not an identifier.
std::optional<GUID> guidFromString(std::string_view text);
std::optional<GUID> guidFromString(std::wstring_view text);

/// Compile-time identifier from its registry form (braces required), for constants.
consteval GUID makeGUID(const char (&text)[39]) {
  auto hex = [](char c) -> unsigned {
    if (c >= '0' && c <= '9')
      return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
      return static_cast<unsigned>(c - 'A' + 10);
    throw "not a hexadecimal digit";
  };
  auto field = [&](int from, int digits) -> std::uint64_t {
    std::uint64_t v = 0;
    for (int i = 0; i < digits; ++i)
      v = (v << 4) | hex(text[from + i]);
    return v;
  };
  if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
      text[37] != '}') {
    throw "not an identifier in registry form";
  }
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(field(1, 8));
  g.Data2 = static_cast<std::uint16_t>(field(10, 4));
  g.Data3 = static_cast<std::uint16_t>(field(15, 4));
  g.Data4[0] = static_cast<std::uint8_t>(field(20, 2));
  g.Data4[1] = static_cast<std::uint8_t>(field(22, 2));
  for (int i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<std::uint8_t>(field(25 + 2 * i, 2));
  return g;
}

/// The media subtype of a FourCC: {xxxxxxxx-0000-0010-8000-00AA00389B71} with the four
/// characters as a little-endian 32-bit number in the first field ("Y800" ->
/// {30303859-...}).
constexpr GUID fourccSubtype(const char (&fourcc)[5]) {
  GUID g{};
  g.Data1 = static_cast<std::uint32_t>(static_cast<unsigned char>(fourcc[0])) |
            static_cast<std::uint32_t>(static_cast<unsigned char>(fourcc[1])) << 8 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(fourcc[2])) << 16 |
            static_cast<std::uint32_t>(static_cast<unsigned char>(fourcc[3])) << 24;
  g.Data2 = 0x0000;
  g.Data3 = 0x0010;
  const std::uint8_t tail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  for (int i = 0; i < 8; ++i)
    g.Data4[i] = tail[i];
  return g;
}

// ---- Geometry ----------------------------------------------------------------

struct SIZE {
  long cx = 0;
  long cy = 0;
  friend bool operator==(const SIZE&, const SIZE&) = default;
};
struct POINT {
  long x = 0;
  long y = 0;
  friend bool operator==(const POINT&, const POINT&) = default;
};
struct RECT {
  long left = 0;
  long top = 0;
  long right = 0;
  long bottom = 0;
  long width() const { return right - left; }
  long height() const { return bottom - top; }
  friend bool operator==(const RECT&, const RECT&) = default;
};

/// A colour as 0x00BBGGRR (red in the low byte).
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFFu) | (g & 0xFFu) << 8 | (b & 0xFFu) << 16;
}
constexpr unsigned GetRValue(COLORREF c) {
  return c & 0xFFu;
}
constexpr unsigned GetGValue(COLORREF c) {
  return (c >> 8) & 0xFFu;
}
constexpr unsigned GetBValue(COLORREF c) {
  return (c >> 16) & 0xFFu;
}

// ---- Status codes and COM-style objects --------------------------------------

/// Status of the COM-style interfaces (filters, property interfaces): negative means
/// failure.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
/// The device behind a property was closed or lost.
inline constexpr HRESULT E_DEVICE_GONE = static_cast<HRESULT>(0x8007048Fu);
/// A read-only or unavailable property was written.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr bool succeeded(HRESULT hr) {
  return hr >= 0;
}
constexpr bool failed(HRESULT hr) {
  return hr < 0;
}

/// Base of every reference-counted interface of the library (filters, property items,
/// elements and interfaces). A new object starts with one reference; release() deletes
/// it when the count reaches 0.
class IOrbelinUnknown {
 public:
  virtual HRESULT queryInterface(const GUID& iid, void** object) = 0;
  virtual unsigned long addRef() = 0;
  virtual unsigned long release() = 0;

 protected:
  virtual ~IOrbelinUnknown() = default;
};

inline constexpr GUID IID_IOrbelinUnknown = makeGUID("{4A1B6B3E-6F0C-4C39-9C55-1E7A0B7B0001}");

/// Owning pointer to a reference-counted interface (addRef on copy, release on drop).
template <class T>
class smart_com {
 public:
  smart_com() = default;
  smart_com(std::nullptr_t) {}
  /// Takes over one reference that the caller already holds (a new object, or an
  /// out-parameter of a query).
  static smart_com attach(T* object) {
    smart_com p;
    p.object_ = object;
    return p;
  }
  /// Adds a reference of its own.
  explicit smart_com(T* object) : object_(object) {
    if (object_)
      object_->addRef();
  }
  smart_com(const smart_com& other) : object_(other.object_) {
    if (object_)
      object_->addRef();
  }
  smart_com(smart_com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  template <class U>
  smart_com(const smart_com<U>& other) : object_(other.get()) {  // NOLINT
    if (object_)
      object_->addRef();
  }
  ~smart_com() { reset(); }
  // Copy and swap: assigning an object to itself is safe.
  smart_com& operator=(const smart_com& other) {  // NOLINT(bugprone-unhandled-self-assignment)
    smart_com copy(other);
    std::swap(object_, copy.object_);
    return *this;
  }
  smart_com& operator=(smart_com&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (object_)
      std::exchange(object_, nullptr)->release();
  }
  /// Gives up the reference without releasing it.
  T* detach() { return std::exchange(object_, nullptr); }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }
  bool operator==(const smart_com& other) const { return object_ == other.object_; }

 private:
  T* object_ = nullptr;
};

/// Asks an object for another of its interfaces; empty when it has none.
template <class T, class U>
smart_com<T> queryInterface(U* object, const GUID& iid) {
  if (object == nullptr)
    return {};
  void* out = nullptr;
  if (failed(object->queryInterface(iid, &out)) || out == nullptr)
    return {};
  return smart_com<T>::attach(static_cast<T*>(out));
}

/// Reference counting for implementations of IOrbelinUnknown-derived interfaces.
class RefCounted {
 public:
  unsigned long addRefImpl() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  /// Returns the new count; the caller deletes the object at 0.
  unsigned long releaseImpl() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  unsigned long refCount() const { return count_.load(); }

 private:
  std::atomic<unsigned long> count_{1};
};

// ---- VARIANT (named filter parameters) --------------------------------------

enum VARTYPE : std::uint16_t {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
};
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

/// A tagged value: vt says which member holds it (VT_I4 lVal, VT_BOOL boolVal with -1
/// for true, VT_R8 dblVal, VT_BSTR bstrVal).
struct VARIANT {
  VARTYPE vt = VT_EMPTY;
  std::int32_t lVal = 0;
  VARIANT_BOOL boolVal = VARIANT_FALSE;
  double dblVal = 0.0;
  std::wstring bstrVal;
};
inline void VariantInit(VARIANT* v) {
  *v = VARIANT{};
}
inline void VariantClear(VARIANT* v) {
  *v = VARIANT{};
}
inline VARIANT makeVariantI4(std::int32_t value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
inline VARIANT makeVariantBool(bool value) {
  VARIANT v;
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
inline VARIANT makeVariantR8(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}

// ---- Bitmap header -----------------------------------------------------------

inline constexpr std::uint32_t BI_RGB = 0;

/// The 40-byte bitmap information header of a frame buffer. biHeight is positive for
/// rows stored bottom line first (RGB formats) and negative for rows stored top line
/// first (FourCC formats such as Y800, UYVY, BY8). biCompression is BI_RGB for the RGB
/// formats and the FourCC otherwise. Rows are not padded (stride = width x bytes per
/// pixel), unlike files.
#pragma pack(push, 2)
struct BITMAPINFOHEADER {
  std::uint32_t biSize = 40;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 1;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = BI_RGB;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40);

/// 64-bit reference times in 100-nanosecond units.
using REFERENCE_TIME = std::int64_t;

// ---- Text ----------------------------------------------------------------------

/// UTF-8 <-> wide conversions used for every text the library hands out.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

}  // namespace Orbelin
