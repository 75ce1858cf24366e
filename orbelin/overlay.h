#pragma once
// The overlay bitmap: a picture of the frame's size drawn over frames at one position
// of the pipeline. Pixels of the drop-out colour are transparent. Drawing may happen
// on any thread; the grabber applies the overlay on its delivery thread.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "orbelin/frame.h"
#include "orbelin/types.h"

namespace Orbelin {

/// Where in the pipeline the overlay is drawn (bits).
enum tPathPosition {
  ePP_NONE = 0,
  ePP_DEVICE = 1,   ///< behind the device chain, so the sink and the display see it
  ePP_SINK = 2,     ///< in front of the sink only
  ePP_DISPLAY = 4,  ///< on the live display only
};

enum tOVBColorMode {
  eBESTFIT = 0,    ///< colour on colour frames, grey levels on grey frames
  eGRAYSCALE = 1,  ///< always grey levels
  eCOLOR = 2,      ///< colour (grey frames get the colours' grey levels)
};

class OverlayBitmap {
 public:
  OverlayBitmap();
  virtual ~OverlayBitmap() = default;

  void setEnable(bool enable);
  bool getEnable() const;
  void setDropOutColor(COLORREF color);
  COLORREF getDropOutColor() const;
  void setColorMode(tOVBColorMode mode);
  tOVBColorMode getColorMode() const;
  /// Size of the bitmap: the frame size at its path position once a stream ran (a new
  /// size clears the bitmap to the drop-out colour).
  SIZE getSize() const;

  /// Drawing, in frame pixels with the top line 0; parts outside are clipped.
  bool fill(COLORREF color);
  bool drawSolidRect(COLORREF color, const RECT& rect);
  bool drawFrameRect(COLORREF color, const RECT& rect);
  bool drawLine(COLORREF color, const POINT& from, const POINT& to);
  /// Text in the library's 8x8 pixel font (ASCII), top-left corner at (x, y).
  bool drawText(COLORREF color, long x, long y, const std::string& text);

  // ---- Used by the grabber -----------------------------------------------------------
  void resize(SIZE size);
  /// Draws the non-transparent pixels over a frame of the bitmap's size.
  void apply(const FrameTypeInfo& type, std::uint8_t* data) const;

 private:
  void touch(long left, long top, long right, long bottom);
  void putPixel(long x, long y, std::uint32_t p);
  std::uint32_t toPixel(COLORREF color) const;

  mutable std::mutex mutex_;
  bool enabled_ = false;
  COLORREF dropOut_ = RGB(255, 0, 255);
  tOVBColorMode mode_ = eBESTFIT;
  SIZE size_;
  std::vector<std::uint32_t> pixels_;  // top-down, 0x00RRGGBB as B, G, R, X bytes
  RECT dirty_;                         // bounding box of non-transparent pixels
};

}  // namespace Orbelin
