#pragma once
// Which camera is open in which window: the process-wide list of open devices,
// the enumeration of connected devices, and opening and closing a device for
// a document so that no device is opened twice.
#include <mutex>
#include <string>
#include <vector>

#include "orbelin/grabber.h"
#include "orbelin/items.h"

namespace zorvi::server {

class CDocument;

/// One video capture device: equal when name and unique name are equal.
struct DeviceIdentity {
  std::wstring name;
  std::wstring uniqueName;
  std::wstring displayName;

  DeviceIdentity() = default;
  DeviceIdentity(std::wstring n, std::wstring u, std::wstring d)
      : name(std::move(n)), uniqueName(std::move(u)), displayName(std::move(d)) {}
  static DeviceIdentity fromItem(const Orbelin::VideoCaptureDeviceItem& item);

  bool empty() const { return name.empty(); }
  friend bool operator==(const DeviceIdentity& a, const DeviceIdentity& b) {
    return a.name == b.name && a.uniqueName == b.uniqueName;
  }
  friend bool operator<(const DeviceIdentity& a, const DeviceIdentity& b) {
    return a.uniqueName != b.uniqueName ? a.uniqueName < b.uniqueName : a.name < b.name;
  }
};

/// The text of a device in lists and titles: its name, and, when it has a unique
/// name, " (" + the part of the unique name after its last blank + ")".
std::wstring deviceItemText(const DeviceIdentity& identity);

class CDeviceManager {
 public:
  static CDeviceManager& instance();
  virtual ~CDeviceManager();

  /// Opens the device in the grabber for the document; false when it is open
  /// elsewhere, not connected, or cannot be opened.
  bool openDevice(Orbelin::Grabber& grabber, const DeviceIdentity& identity, CDocument* document);
  /// Closes it and removes it from the open-device list (nothing when not listed).
  void closeDevice(Orbelin::Grabber& grabber, const DeviceIdentity& identity, CDocument* document);

  std::vector<DeviceIdentity> getAvailableDevices();
  /// Connected devices that no document has open, in enumeration order.
  std::vector<DeviceIdentity> getFreeDevices();
  std::vector<DeviceIdentity> getOtherOpenDevices(const std::wstring& name);
  void addOpenDevice(const DeviceIdentity& identity);
  void removeOpenDevice(const DeviceIdentity& identity);
  /// Drops the cached enumeration: the next list is enumerated afresh.
  void refreshDeviceList();

 private:
  std::vector<DeviceIdentity> availableLocked();

  std::vector<DeviceIdentity> open_;
  std::recursive_mutex mutex_;
  std::vector<DeviceIdentity> cache_;
  bool cacheValid_ = false;
  std::vector<Orbelin::VideoCaptureDeviceItem> items_;
};

}  // namespace zorvi::server
