/*
 * Builds a DeviceIdentity from a camera library item and formats an identity as one line of text.
 */
#include "server/camera/device_identity.h"

#include "orbelin/items.h"

namespace zorvi::server {

DeviceIdentity DeviceIdentity::fromItem(const Orbelin::VideoCaptureDeviceItem& item) {
  if (!item.isValid()) {
    return {};
  }
  return DeviceIdentity(item.toStringW(), item.getUniqueNameW(), item.getDisplayNameW());
}

std::wstring deviceItemText(const DeviceIdentity& identity) {
  if (identity.uniqueName.empty()) {
    return identity.name;
  }
  const std::size_t blank = identity.uniqueName.find_last_of(L' ');
  // Name "Cam" with unique name "Cam A 4711" gives the tail "4711" and the text "Cam (4711)".
  const std::wstring tail =
      blank == std::wstring::npos ? identity.uniqueName : identity.uniqueName.substr(blank + 1);
  return identity.name + L" (" + tail + L")";
}

}  // namespace zorvi::server
