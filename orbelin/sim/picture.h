#pragma once
// The simulated cameras' test picture.
#include <cstdint>
#include <vector>

#include "orbelin/colorformat.h"
#include "orbelin/debayer.h"
#include "orbelin/types.h"

namespace Orbelin::Sim {

/// What shapes the picture besides the frame number.
struct PictureSettings {
  SIZE size;        ///< frame size
  SIZE sensor;      ///< full sensor size
  RECT window;      ///< sensor area shown (sensor pixels)
  int variant = 0;  ///< scene: 0 colour bars over a grey ramp, 1 colour gradient
  bool flipH = false, flipV = false;
  // Image adjustments (neutral values first).
  int brightness = 128;   ///< 0..255, 128 neutral
  int contrast = 100;     ///< percent
  double gain = 1.0;      ///< factor
  double exposure = 1.0;  ///< factor
  double wbRed = 1.0, wbGreen = 1.0, wbBlue = 1.0;
  int saturation = 100;  ///< percent
  int hue = 0;           ///< degrees
  int gamma = 100;       ///< percent (100 = linear)
  int sharpness = 0;     ///< 0..10
  bool color = true;
};

/// The adjusted scene as RGB32, top line first (size.cx * 4 bytes per row).
void renderScene(const PictureSettings& s, std::vector<std::uint8_t>& out);

/// Rows 0..kCodeRows-1 carry the frame number code; see orbelin/API.md.
inline constexpr int kCodeRows = 8;
inline constexpr int kCodeCells = 40;
inline constexpr std::uint8_t kCodeSync = 0xB1;

/// Stamps the code strip and the digits into a picture in its device layout.
void stampFrameNumber(std::uint8_t* data, SIZE size, tColorformatEnum format, std::uint32_t number);
/// The box the digits occupy (frame pixels, top line 0).
RECT digitsBox(SIZE size);

}  // namespace Orbelin::Sim
