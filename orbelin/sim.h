#pragma once
// Test hooks of the simulated cameras, and reading the frame number that every
// simulated frame carries in its picture (see orbelin/API.md for the encoding). The
// hooks address a simulated device by its display name; they return false when there
// is no such simulated device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orbelin/frame.h"
#include "orbelin/membuffer.h"

namespace Orbelin::Sim {

/// Removes the device: enumeration no longer lists it, a grabber that has it open gets
/// the device-lost callback.
bool unplugDevice(const std::wstring& displayName);
/// Connects a removed device again (it enumerates again; it is not reopened).
bool plugDevice(const std::wstring& displayName);
/// While stopped, the device sends no frames although it is streaming.
bool setFramesStopped(const std::wstring& displayName, bool stopped);
/// With the trigger switch on, the device sends one frame per trigger.
bool fireTrigger(const std::wstring& displayName);
/// Horizontal movement of the test picture in pixels per frame (even; 0 = still).
bool setMotion(const std::wstring& displayName, int pixelsPerFrame);

/// The frame number in a frame's picture (any colour format the library has, any
/// orientation: also after flips and rotations by multiples of 90 degrees); empty when
/// the picture carries none.
std::optional<std::uint32_t> decodeFrameNumber(const std::uint8_t* data, const FrameTypeInfo& type);
std::optional<std::uint32_t> decodeFrameNumber(const MemBuffer& buffer);

/// The colour picture the device shows for a frame number, as RGB32 stored top line
/// first, at the device's current format size and settings, without the frame number
/// stamps (the code strip rows and the digits box). Bayer devices deliver the mosaic of
/// exactly this picture. False when the device is not open.
bool renderReferencePicture(const std::wstring& displayName, std::uint32_t frameNumber,
                            std::vector<std::uint8_t>& rgb32, SIZE& size);

/// The built-in device description (XML) used when ZORVI_CAMERAS names no file.
const char* builtinDescription();

}  // namespace Orbelin::Sim
