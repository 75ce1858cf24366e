#pragma once
// The names of one video capture device, and what the program remembers of a device
// between closing it and opening it again in the same run.
#include <map>
#include <string>

namespace Orbelin {
class VideoCaptureDeviceItem;
}

namespace zorvi::server {

/// One video capture device: its name (model), unique name and display name.
/// Two identities are equal when name and unique name are equal; the display name
/// takes no part. As a map key they order by unique name, then name.
struct DeviceIdentity {
  std::wstring name;
  std::wstring uniqueName;
  std::wstring displayName;

  DeviceIdentity() = default;
  DeviceIdentity(std::wstring n, std::wstring u, std::wstring d)
      : name(std::move(n)), uniqueName(std::move(u)), displayName(std::move(d)) {}
  /// The identity of an enumerated or open device (all empty for an invalid item).
  static DeviceIdentity fromItem(const Orbelin::VideoCaptureDeviceItem& item);

  /// No device: the name is empty.
  bool empty() const { return name.empty(); }
  void clear() { *this = DeviceIdentity(); }

  friend bool operator==(const DeviceIdentity& a, const DeviceIdentity& b) {
    return a.name == b.name && a.uniqueName == b.uniqueName;
  }
  friend bool operator<(const DeviceIdentity& a, const DeviceIdentity& b) {
    if (a.uniqueName != b.uniqueName) {
      return a.uniqueName < b.uniqueName;
    }
    return a.name < b.name;
  }
};

/// The text of a device in lists, titles and profile keys: its name and, when it has a
/// unique name, " (" + the part of the unique name after its last blank (all of it
/// without a blank) + ")".
std::wstring deviceItemText(const DeviceIdentity& identity);

/// What is remembered of a device when it is closed.
struct DeviceSettings {
  std::string videoFormat;  ///< VideoFormatItem::c_str of the format in use
  std::string videoNorm;    ///< VideoNormItem::c_str of the norm in use
  int inputChannel = 0;     ///< AnalogChannelItem::getIndex of the channel in use
  double frameRate = 0.0;   ///< Grabber::getFPS
  /// The saved data of the document's extensions, keyed by extension name.
  std::map<std::string, std::string> filterData;

  /// Settings count as remembered when a video format was recorded.
  bool isRemembered() const { return !videoFormat.empty(); }
};

}  // namespace zorvi::server
