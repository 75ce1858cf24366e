/*
 * Keeps the list of open devices and a cached enumeration of connected ones, both guarded by one
 * mutex. The list queries and openDevice go through availableLocked, which enumerates only when
 * the cache has been dropped. openDevice checks the open list, opens by cached item and records
 * what the grabber then holds; closeDevice takes the entry out before it closes the grabber.
 */
#include "server/document/device_manager.h"

#include <algorithm>

namespace zorvi::server {

DeviceIdentity DeviceIdentity::fromItem(const Orbelin::VideoCaptureDeviceItem& item) {
  return DeviceIdentity(item.toStringW(), item.getUniqueNameW(), item.getDisplayNameW());
}

std::wstring deviceItemText(const DeviceIdentity& identity) {
  if (identity.uniqueName.empty()) {
    return identity.name;
  }
  const std::size_t blank = identity.uniqueName.find_last_of(L' ');
  const std::wstring tail =
      blank == std::wstring::npos ? identity.uniqueName : identity.uniqueName.substr(blank + 1);
  return identity.name + L" (" + tail + L")";
}

CDeviceManager& CDeviceManager::instance() {
  static CDeviceManager manager;
  return manager;
}

CDeviceManager::~CDeviceManager() = default;

// The caller holds mutex_. cache_ and items_ are filled together, so index i means the same device
// in both. A null list from the library is cached as empty until the cache is dropped.
std::vector<DeviceIdentity> CDeviceManager::availableLocked() {
  if (!cacheValid_) {
    cache_.clear();
    items_.clear();
    Orbelin::Grabber enumerator;
    Orbelin::tVidCapDevListPtr list = enumerator.getAvailableVideoCaptureDevices();
    if (list) {
      for (const Orbelin::VideoCaptureDeviceItem& item : *list) {
        cache_.push_back(DeviceIdentity::fromItem(item));
        items_.push_back(item);
      }
    }
    cacheValid_ = true;
  }
  return cache_;
}

std::vector<DeviceIdentity> CDeviceManager::getAvailableDevices() {
  std::lock_guard lock(mutex_);
  return availableLocked();
}

std::vector<DeviceIdentity> CDeviceManager::getFreeDevices() {
  std::lock_guard lock(mutex_);
  std::vector<DeviceIdentity> free;
  for (const DeviceIdentity& id : availableLocked()) {
    if (std::find(open_.begin(), open_.end(), id) == open_.end()) {
      free.push_back(id);
    }
  }
  return free;
}

std::vector<DeviceIdentity> CDeviceManager::getOtherOpenDevices(const std::wstring& name) {
  std::lock_guard lock(mutex_);
  std::vector<DeviceIdentity> out;
  for (const DeviceIdentity& id : open_) {
    if (id.name != name) {
      out.push_back(id);
    }
  }
  return out;
}

void CDeviceManager::addOpenDevice(const DeviceIdentity& identity) {
  std::lock_guard lock(mutex_);
  open_.push_back(identity);
}

// Takes out one entry at most. addOpenDevice does not look for duplicates, so an identity added
// twice has to be removed twice.
void CDeviceManager::removeOpenDevice(const DeviceIdentity& identity) {
  std::lock_guard lock(mutex_);
  auto it = std::find(open_.begin(), open_.end(), identity);
  if (it != open_.end()) {
    open_.erase(it);
  }
}

void CDeviceManager::refreshDeviceList() {
  std::lock_guard lock(mutex_);
  cacheValid_ = false;
}

bool CDeviceManager::openDevice(Orbelin::Grabber& grabber, const DeviceIdentity& identity,
                                CDocument*) {
  // Held through the whole opening, so two callers cannot both find the device unlisted and open
  // it.
  std::lock_guard lock(mutex_);
  if (identity.empty() || std::find(open_.begin(), open_.end(), identity) != open_.end()) {
    return false;
  }
  availableLocked();
  bool opened = false;
  for (std::size_t i = 0; i < cache_.size() && !opened; ++i) {
    if (cache_[i] == identity) {
      opened = grabber.openDev(items_[i]);
    }
  }
  if (!opened) {
    // The enumeration may be stale (a device plugged in since): ask the library.
    cacheValid_ = false;
    availableLocked();
    for (std::size_t i = 0; i < cache_.size() && !opened; ++i) {
      if (cache_[i] == identity) {
        opened = grabber.openDev(items_[i]);
      }
    }
  }
  // A device that opened but is not valid is closed again, so a failure leaves no open device
  // behind and adds no entry.
  if (!opened || !grabber.isDevValid()) {
    if (grabber.isDevOpen()) {
      grabber.closeDev();
    }
    return false;
  }
  open_.push_back(DeviceIdentity::fromItem(grabber.getDev()));
  return true;
}

void CDeviceManager::closeDevice(Orbelin::Grabber& grabber, const DeviceIdentity& identity,
                                 CDocument*) {
  if (identity.empty()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(open_.begin(), open_.end(), identity);
    if (it == open_.end()) {
      // An identity that is not listed leaves the grabber as it is, even when it has a device
      // open.
      return;
    }
    open_.erase(it);
  }
  if (grabber.isDevOpen()) {
    grabber.closeDev();
  }
}

}  // namespace zorvi::server
