/*
 * Stores the start pattern and mode of the de-Bayer transform, replacing out-of-range values with
 * eBG and eNearestColor.
 */
#include "orbelin/debayer.h"

namespace Orbelin {

void DeBayerTransform::setStartPattern(tStartPattern pattern) {
  pattern_.store(pattern >= eBG && pattern <= eRG ? pattern : eBG);
}

void DeBayerTransform::setMode(tDeBayerMode mode) {
  mode_.store(mode >= eNearestColor && mode <= eEdgeSensing ? mode : eNearestColor);
}

}  // namespace Orbelin
