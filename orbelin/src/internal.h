#pragma once
// Library-internal pieces shared by the grabber, the properties and the backends.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/error.h"
#include "orbelin/properties.h"

namespace Orbelin::detail {

/// One open backend device, shared by the grabber and the property objects made from it.
/// Every call into the device is made under `mutex`; `device` is null once closed.
struct DeviceHandle {
  std::mutex mutex;
  std::unique_ptr<Backend::IDevice> device;
  bool lost = false;
};
using DeviceHandlePtr = std::shared_ptr<DeviceHandle>;

/// The property items of a device (orbelin/src/properties.cpp).
tVCDPropertyItemsPtr makePropertyItems(const DeviceHandlePtr& handle);

/// Process-wide state: the backends and the device-change listeners.
class Library {
 public:
  static Library& instance();

  bool init();
  void exit();
  bool initialized() const;

  struct Device {
    std::string backend;
    Backend::DeviceInfo info;
  };
  std::vector<Device> devices();
  std::unique_ptr<Backend::IDevice> open(const std::string& backend, const std::string& key,
                                         Backend::IDeviceEvents* events, Error& error);

  int addChangeListener(std::function<void()> fn);
  void removeChangeListener(int id);
  /// Called by backends on any thread.
  void devicesChanged();

 private:
  Library() = default;
  void notifierLoop();

  mutable std::mutex mutex_;
  bool initialized_ = false;
  std::vector<std::unique_ptr<Backend::IBackend>> backends_;

  std::mutex listenerMutex_;
  std::condition_variable listenerCv_;
  std::map<int, std::function<void()>> listeners_;
  int nextId_ = 1;
  int calling_ = 0;  // id being called, 0 when none
  bool pending_ = false;
  bool quit_ = false;
  std::thread notifier_;
  std::thread::id notifierId_;
};

}  // namespace Orbelin::detail
