#pragma once
// Which camera is open in which window. One process-wide CDeviceManager keeps the list
// of open devices, so that no device is opened twice; it enumerates the connected
// devices and caches that list; it opens a device with the settings the same device
// had when it was last closed in this run (or with defaults chosen by fixed rules),
// and it remembers a device's settings when it is closed.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/camera/device_identity.h"

namespace Orbelin {
class Grabber;
}

namespace zorvi::server {

class CCachingGrabber;

/// What the device manager asks of the document a device is opened or closed for.
class IDeviceDocument {
 public:
  /// The saved data of every extension of the document that reports some, keyed by the
  /// extension's name.
  virtual std::map<std::string, std::string> collectFilterData() = 0;
  /// Hands each extension the data stored under its name, if any.
  virtual void restoreFilterData(const std::map<std::string, std::string>& data) = 0;
  /// Reads the device's de-Bayer settings from the profile (when it is opened).
  virtual void readDeBayerProfile(const DeviceIdentity& device) = 0;
  /// Writes the device's de-Bayer settings to the profile (when it is closed).
  virtual void writeDeBayerProfile(const DeviceIdentity& device) = 0;

 protected:
  virtual ~IDeviceDocument() = default;
};

class CDeviceManager {
 public:
  CDeviceManager();
  virtual ~CDeviceManager();
  CDeviceManager(const CDeviceManager&) = delete;
  CDeviceManager& operator=(const CDeviceManager&) = delete;

  /// The program's device manager.
  static CDeviceManager& instance();

  /// Opens the device in the grabber for the document (or none) with its remembered
  /// settings, or defaults the first time in this run. False, without touching the
  /// grabber, when the device is open elsewhere; false when it cannot be opened.
  bool openDevice(CCachingGrabber& grabber, const DeviceIdentity& identity,
                  IDeviceDocument* document);
  /// Takes the device off the open-device list, remembers its settings, writes its
  /// de-Bayer settings and closes it. Nothing at all when it is not on the list.
  void closeDevice(CCachingGrabber& grabber, const DeviceIdentity& identity,
                   IDeviceDocument* document);
  /// Stores the grabber's current settings (and the document's filter data) for the
  /// identity, replacing what was remembered.
  void rememberSettings(CCachingGrabber& grabber, IDeviceDocument* document,
                        const DeviceIdentity& identity);
  /// What is remembered for the identity; empty when nothing is.
  std::optional<DeviceSettings> getRememberedSettings(const DeviceIdentity& identity) const;

  /// The connected devices, from the cache (enumerated when it is not valid).
  std::vector<DeviceIdentity> getAvailableDevices();
  /// Connected devices that are not open, in enumeration order.
  std::vector<DeviceIdentity> getFreeDevices();
  /// Open devices whose name differs from `name`.
  std::vector<DeviceIdentity> getOtherOpenDevices(const std::wstring& name);
  /// A copy of the open-device list.
  std::vector<DeviceIdentity> getOpenDevices() const;
  void addOpenDevice(const DeviceIdentity& identity);
  /// Erases the first equal entry, if any, without closing anything.
  void removeOpenDevice(const DeviceIdentity& identity);
  /// Drops the cached device list: the next one is enumerated afresh.
  void refreshDeviceList();
  /// From now on every hot-plug notice of the camera library (a device connected or
  /// removed) drops the cached device list, as a device change seen by the main frame
  /// does. Nothing is reopened.
  void watchDeviceChanges();
  void stopWatchingDeviceChanges();

  /// False exactly when a connected device whose name differs from the identity's name
  /// has the identity's unique name.
  bool isUniqueNameUnambiguous(const DeviceIdentity& identity);

  /// "PAL_B" or "NTSC_M" when listed, else the first norm; empty without norms.
  static std::wstring chooseDefaultVideoNorm(CCachingGrabber& grabber);
  /// The preferred format of the standard format list by colour format, then size;
  /// empty without formats.
  static std::wstring chooseDefaultVideoFormat(CCachingGrabber& grabber);
  /// The highest listed rate; with a 2048x1536 format among the standard formats the
  /// highest rate below 30 (the lowest rate when none is below 30). 0 without rates.
  static double chooseDefaultFrameRate(CCachingGrabber& grabber);

 private:
  std::vector<DeviceIdentity> enumerate();
  std::vector<DeviceIdentity> availableLocked();
  void applySettings(CCachingGrabber& grabber, const DeviceSettings& settings);
  void applyDefaults(CCachingGrabber& grabber);

  std::vector<DeviceIdentity> openDevices_;
  mutable std::recursive_mutex lock_;
  // The remembered settings have a lock of their own: they are also written when a
  // device is lost, on the camera library's thread.
  mutable std::mutex settingsLock_;
  std::map<DeviceIdentity, DeviceSettings> remembered_;
  std::vector<DeviceIdentity> deviceList_;
  bool deviceListValid_ = false;
  // Never opened: only enumerates (made on first use).
  std::unique_ptr<Orbelin::Grabber> enumerator_;
  std::optional<int> deviceChangeListener_;  // while watching
};

}  // namespace zorvi::server
