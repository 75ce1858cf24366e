#pragma once
// The frame rate a camera window shows in its title, measured from the sink's frame
// count over a few seconds.
#include <cstdint>

namespace zorvi::server {

struct FrameRateMeasurement {
  int measured = 0;                  // frames per second, rounded; 0 when not measured
  std::uint32_t lastFrameCount = 0;  // the count to measure from next time
};

/// Frames counted since `lastFrameCount` over `seconds`, rounded to whole frames per
/// second. A rate within nominal / 50 + 1 of the camera's nominal rate (also rounded)
/// is shown as the nominal rate, so that 29.97 fps measured as 29 or 31 reads 30.
/// A count below the last one (a new sink counts from 0 again) measures 0 and starts
/// over from the new count.
FrameRateMeasurement measureFrameRate(std::uint32_t lastFrameCount, std::uint32_t frameCount,
                                      int seconds, double nominalFps);

}  // namespace zorvi::server
