#pragma once
// The simulated device description: what ZORVI_CAMERAS (or the built-in set) declares.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/debayer.h"
#include "orbelin/error.h"

namespace Orbelin::Sim {

/// One property of a simulated device.
struct PropertyDef {
  std::string key;  ///< "brightness", "exposure", ... (see kStandardProperties)
  GUID item;
  std::wstring name;
  long min = 0;
  long max = 0;
  long def = 0;
  bool hasAuto = false;
  bool autoDefault = false;
  bool hasOnePush = false;
  std::vector<std::wstring> list;  ///< list-only property: the value is an index into it
  bool isSwitch = false;           ///< the value element is a switch (colour enable)
  bool hasAbsolute = false;        ///< absolute value element (exposure in s, gain in dB)
  double absScale = 0.0;           ///< absolute = value * absScale
  std::wstring unit;
};

struct FormatDef {
  GUID subtype;
  int binning = 1;
  bool roi = false;
  std::vector<SIZE> sizes;
  SIZE minSize, maxSize, stepSize;
  std::vector<double> fps;  ///< empty: the device's list
};

struct NormDef {
  std::string name;
  double fps = 25.0;
};

struct DeviceDef {
  std::wstring name, uniqueName, displayName;
  bool hasSerial = false;
  std::uint64_t serial = 0;
  std::vector<FormatDef> formats;
  std::vector<double> fps;  ///< device rate list; empty with norms = the norm's rate
  std::vector<NormDef> norms;
  std::vector<std::string> channels;
  std::vector<PropertyDef> properties;
  bool trigger = false;
  bool flipH = false, flipV = false;
  bool transport = false;
  bool bayerData = false;  ///< a grey format that carries a Bayer mosaic
  tStartPattern pattern = eBG;
  int motion = 2;  ///< pixels per frame
  SIZE sensor;     ///< full sensor size (the largest format at binning 1)
};

/// Parses a description. Errors name the line and what is wrong.
bool parseDescription(const std::string& xml, std::vector<DeviceDef>& devices, Error& error);

/// A description file larger than this is refused.
inline constexpr std::size_t kMaxDescriptionBytes = 4u << 20;
/// A frame size is refused when its largest image (RGB32, with a bitmap header)
/// would not fit the 1 GiB that the image server can hand to a client.
inline constexpr std::uint64_t kMaxFrameBytes = 1ull << 30;

/// Reads a description file: only a regular file of at most kMaxDescriptionBytes,
/// opened without blocking (a FIFO or device in its place is refused).
bool readDescriptionFile(const char* path, std::string& xml, Error& error);

/// The standard property keys, in the order devices list them.
extern const char* const kStandardPropertyKeys[];

}  // namespace Orbelin::Sim
