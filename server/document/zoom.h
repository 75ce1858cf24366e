#pragma once
// The zoom table of the camera windows: 22 levels from 10 to 1600 percent, shared by
// the view and the zoom box of the main tool bar.
#include <array>

namespace zorvi::server {

inline constexpr std::array<int, 22> kZoomLevels = {10,  20,  30,  40,   50,   75,  100, 125,
                                                    150, 175, 200, 250,  300,  350, 400, 500,
                                                    600, 700, 800, 1000, 1200, 1600};

/// The first level at or above `percent`; 1600 above the table.
constexpr int nextZoomUp(int percent) {
  for (int level : kZoomLevels) {
    if (level >= percent) {
      return level;
    }
  }
  return kZoomLevels.back();
}

/// The last level at or below `percent`; 10 below the table.
constexpr int nextZoomDown(int percent) {
  int best = kZoomLevels.front();
  for (int level : kZoomLevels) {
    if (level <= percent) {
      best = level;
    }
  }
  return best;
}

/// The zoom-in step from `percent` (the level above it) exists.
constexpr bool canZoomIn(int percent) {
  return nextZoomUp(percent + 1) > percent;
}
/// The zoom-out step from `percent` (the level below it) exists.
constexpr bool canZoomOut(int percent) {
  return nextZoomDown(percent - 1) < percent;
}

}  // namespace zorvi::server
