#pragma once
// The live display. The grabber does not own a window: the program's view gives it a
// display target, and the grabber hands each display frame to it on its delivery
// thread, together with the video window rectangle that setWindowPosition and
// setWindowSize describe.
#include <cstdint>

#include "orbelin/types.h"

namespace Orbelin {

/// One frame for the display: RGB32 pixels (bytes B, G, R, X) stored top line first.
struct DisplayFrame {
  const std::uint8_t* data = nullptr;
  long width = 0;
  long height = 0;
  long stride = 0;  ///< bytes per row
  /// Where the video window is, in the target's coordinates; with the default window
  /// position (setDefaultWindowPosition(true)) it is (0, 0, width, height).
  RECT window;
  std::uint32_t frameNumber = 0;
  REFERENCE_TIME time = 0;
};

class IDisplayTarget {
 public:
  virtual ~IDisplayTarget() = default;
  /// Called on the grabber's delivery thread; the pixels are valid only during the call
  /// (copy what you keep). Must not wait for the program's user-interface thread.
  virtual void displayFrame(const DisplayFrame& frame) = 0;
  /// Live display ended (stopLive, device loss). Same thread rules.
  virtual void displayStopped() {}
};

}  // namespace Orbelin
