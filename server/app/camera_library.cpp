#include "server/app/camera_library.h"

#include "orbelin/filter.h"
#include "orbelin/orbelin.h"

namespace zorvi::server {

bool initCameraLibrary() {
  return Orbelin::InitLibrary();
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
