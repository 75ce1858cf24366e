#pragma once
// The earlier de-Bayer implementation (reference for the equality tests).
#include <cstdint>

#include "orbelin/pixels/pixels.h"

namespace orbelin_test {

/// De-Bayers the whole view into RGB32 (bytesPerPixel 4) or RGB24 (3) rows.
void referenceDebayer(const Orbelin::Pixels::ConstImageView& src, std::uint8_t* out, long outStride,
                      int bytesPerPixel, Orbelin::tStartPattern pattern,
                      Orbelin::tDeBayerMode mode);

}  // namespace orbelin_test
