#pragma once
// The V4L2 backend of the camera library: the machine's video capture devices
// (USB cameras, capture cards) as library devices. createV4L2Backend() in
// orbelin/backend.h runs it over the kernel; tests run it over a fake system.
#include <memory>
#include <string>

#include "orbelin/backend.h"
#include "orbelin/v4l2/device.h"

namespace Orbelin::V4l2 {

/// The backend over a device system.
std::unique_ptr<Backend::IBackend> createBackend(std::shared_ptr<System> system);

/// The key of a device: its node and bus information ("/dev/video0|usb-...").
std::string deviceKey(const std::string& node, const std::string& busInfo);
/// The node of a key; empty when the key is none of ours.
std::string nodeOfKey(const std::string& key);

}  // namespace Orbelin::V4l2
