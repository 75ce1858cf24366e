#include "server/app/camera_library.h"

#include "orbelin/filter.h"
#include "orbelin/orbelin.h"
#include "server/camera/device_manager.h"

namespace zorvi::server {

bool initCameraLibrary() {
  if (!Orbelin::InitLibrary()) {
    return false;
  }
  // Devices plugged in or removed: the next device list is enumerated afresh.
  CDeviceManager::instance().watchDeviceChanges();
  return true;
}

void exitCameraLibrary() {
  if (Orbelin::isLibraryInitialized()) {
    Orbelin::ExitLibrary();
  }
}

bool requiredFilterAvailable(const std::string& name) {
  Orbelin::tFrameFilterPtr filter = Orbelin::FilterLoader::createFilter(name);
  const bool available = static_cast<bool>(filter);
  filter.reset();
  return available;
}

}  // namespace zorvi::server
