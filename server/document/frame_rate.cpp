#include "server/document/frame_rate.h"

#include <cstdlib>

namespace zorvi::server {

FrameRateMeasurement measureFrameRate(std::uint32_t lastFrameCount, std::uint32_t frameCount,
                                      int seconds, double nominalFps) {
  if (frameCount < lastFrameCount || seconds <= 0) {
    return {0, frameCount};
  }
  const double perSecond = static_cast<double>(frameCount - lastFrameCount) / seconds;
  int measured = static_cast<int>(perSecond + 0.5);
  const int nominal = static_cast<int>(nominalFps + 0.5);
  if (std::abs(measured - nominal) <= nominal / 50 + 1) {
    measured = nominal;
  }
  return {measured, frameCount};
}

}  // namespace zorvi::server
