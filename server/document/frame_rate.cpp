/*
 * Turns two frame counter readings into a whole frame rate.
 */
#include "server/document/frame_rate.h"

#include <cmath>
#include <cstdlib>

namespace zorvi::server {

FrameRateMeasurement measureFrameRate(std::uint32_t lastFrameCount, std::uint32_t frameCount,
                                      int seconds, double nominalFps) {
  if (frameCount < lastFrameCount || seconds <= 0) {
    return {0, frameCount};
  }
  const double perSecond = static_cast<double>(frameCount - lastFrameCount) / seconds;
  int measured = static_cast<int>(std::lround(perSecond));
  const int nominal = static_cast<int>(std::lround(nominalFps));
  // Integer division sets the tolerance: nominal 30 gives 30 / 50 + 1 = 1, nominal 100 gives 3, so
  // 97 to 103 read 100.
  if (std::abs(measured - nominal) <= nominal / 50 + 1) {
    measured = nominal;
  }
  return {measured, frameCount};
}

}  // namespace zorvi::server
