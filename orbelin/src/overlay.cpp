/*
 * Draws into a bitmap of packed 32-bit pixels and copies the result onto video frames. The drawing
 * methods convert a colour once with toPixel, write the pixels and grow a dirty rectangle through
 * touch; apply then visits just that rectangle and skips pixels of the drop-out colour. Pixels,
 * settings and rectangle share one mutex. toPixel, touch and putPixel take no lock and expect the
 * caller to hold it.
 */
#include "orbelin/overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "orbelin/pixels/pixels.h"

namespace Orbelin {

namespace {

// Pure red, RGB(255, 0, 0), becomes 0x00FF0000. The top byte stays 0, so packed values can be
// compared directly.
std::uint32_t pack(COLORREF c) {
  // Bytes B, G, R, X in memory = 0x00RRGGBB as a little-endian word.
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

std::uint8_t luma(std::uint32_t p) {
  // The weights add up to 256 and 128 rounds to nearest, so white gives (255 * 256 + 128) >> 8 =
  // 255 and cannot overflow the byte.
  const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
  return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29 + 128) >> 8);
}

}  // namespace

OverlayBitmap::OverlayBitmap() : dirty_{0, 0, 0, 0} {}

void OverlayBitmap::setEnable(bool enable) {
  std::lock_guard l(mutex_);
  enabled_ = enable;
}
bool OverlayBitmap::getEnable() const {
  std::lock_guard l(mutex_);
  return enabled_;
}
void OverlayBitmap::setDropOutColor(COLORREF color) {
  std::lock_guard l(mutex_);
  // Pixels that had the old drop-out colour stay transparent.
  const std::uint32_t oldP = pack(dropOut_), newP = pack(color);
  if (oldP != newP) {
    // Pixels drawn earlier in what is now the new drop-out colour become transparent too, as apply
    // goes by the pixel value alone.
    for (auto& p : pixels_) {
      if (p == oldP)
        p = newP;
    }
  }
  dropOut_ = color;
}
COLORREF OverlayBitmap::getDropOutColor() const {
  std::lock_guard l(mutex_);
  return dropOut_;
}
void OverlayBitmap::setColorMode(tOVBColorMode mode) {
  std::lock_guard l(mutex_);
  mode_ = mode;
}
tOVBColorMode OverlayBitmap::getColorMode() const {
  std::lock_guard l(mutex_);
  return mode_;
}
SIZE OverlayBitmap::getSize() const {
  std::lock_guard l(mutex_);
  return size_;
}

// The same size keeps the drawing; another size clears it to the drop-out colour. Negative
// dimensions count as 0 for the allocation.
void OverlayBitmap::resize(SIZE size) {
  std::lock_guard l(mutex_);
  if (size == size_)
    return;
  size_ = size;
  pixels_.assign(static_cast<std::size_t>(std::max(0L, size.cx) * std::max(0L, size.cy)),
                 pack(dropOut_));
  dirty_ = RECT{0, 0, 0, 0};
}

std::uint32_t OverlayBitmap::toPixel(COLORREF color) const {
  std::uint32_t p = pack(color);
  // The drop-out colour skips the grey conversion, so drawing with it still erases. Conversion
  // happens while drawing, so a mode change affects later drawing only.
  if (mode_ == eGRAYSCALE && p != pack(dropOut_)) {
    std::uint8_t y = luma(p);
    p = (static_cast<std::uint32_t>(y) << 16) | (static_cast<std::uint32_t>(y) << 8) | y;
  }
  return p;
}

// The rectangle excludes its right and bottom edges, and an empty one is replaced instead of
// merged. (10,10,20,20) joined with (30,5,31,6) gives (10,5,31,20).
void OverlayBitmap::touch(long left, long top, long right, long bottom) {
  if (dirty_.right <= dirty_.left || dirty_.bottom <= dirty_.top) {
    dirty_ = RECT{left, top, right, bottom};
    return;
  }
  dirty_.left = std::min(dirty_.left, left);
  dirty_.top = std::min(dirty_.top, top);
  dirty_.right = std::max(dirty_.right, right);
  dirty_.bottom = std::max(dirty_.bottom, bottom);
}

void OverlayBitmap::putPixel(long x, long y, std::uint32_t p) {
  if (x < 0 || y < 0 || x >= size_.cx || y >= size_.cy)
    return;
  pixels_[static_cast<std::size_t>(y * size_.cx + x)] = p;
  touch(x, y, x + 1, y + 1);
}

bool OverlayBitmap::fill(COLORREF color) {
  std::lock_guard l(mutex_);
  const std::uint32_t p = toPixel(color);
  std::fill(pixels_.begin(), pixels_.end(), p);
  if (p == pack(dropOut_))
    dirty_ = RECT{0, 0, 0, 0};
  else
    dirty_ = RECT{0, 0, size_.cx, size_.cy};
  return true;
}

bool OverlayBitmap::drawSolidRect(COLORREF color, const RECT& r) {
  std::lock_guard l(mutex_);
  const std::uint32_t p = toPixel(color);
  // Accepts corners in either order and clips them to the bitmap, which keeps the unchecked pixel
  // writes below in bounds.
  const long l0 = std::max(0L, std::min(r.left, r.right)),
             t0 = std::max(0L, std::min(r.top, r.bottom));
  const long r0 = std::min(size_.cx, std::max(r.left, r.right)),
             b0 = std::min(size_.cy, std::max(r.top, r.bottom));
  for (long y = t0; y < b0; ++y) {
    for (long x = l0; x < r0; ++x)
      pixels_[static_cast<std::size_t>(y * size_.cx + x)] = p;
  }
  if (r0 > l0 && b0 > t0)
    touch(l0, t0, r0, b0);
  return true;
}

// Takes no lock itself, since drawSolidRect locks for each edge; an apply on another thread can
// therefore see some of the edges. For (0,0,10,10) the bottom edge is row 9.
bool OverlayBitmap::drawFrameRect(COLORREF color, const RECT& r) {
  const long l0 = std::min(r.left, r.right), r0 = std::max(r.left, r.right);
  const long t0 = std::min(r.top, r.bottom), b0 = std::max(r.top, r.bottom);
  if (r0 <= l0 || b0 <= t0)
    return true;
  drawSolidRect(color, RECT{l0, t0, r0, t0 + 1});
  drawSolidRect(color, RECT{l0, b0 - 1, r0, b0});
  drawSolidRect(color, RECT{l0, t0, l0 + 1, b0});
  drawSolidRect(color, RECT{r0 - 1, t0, r0, b0});
  return true;
}

bool OverlayBitmap::drawLine(COLORREF color, const POINT& from, const POINT& to) {
  std::lock_guard l(mutex_);
  const std::uint32_t p = toPixel(color);
  long x0 = from.x, y0 = from.y;
  const long dx = std::labs(to.x - x0), dy = -std::labs(to.y - y0);
  const long sx = x0 < to.x ? 1 : -1, sy = y0 < to.y ? 1 : -1;
  // Bresenham's line with dy kept negative, so one error term serves all directions. From (0,0) to
  // (4,2) err starts at 2 and the points are (0,0), (1,1), (2,1), (3,2), (4,2).
  long err = dx + dy;
  // Limits the time spent under the lock. Points outside the bitmap count as well, so a line ends
  // after 1000000 steps even if its end is not reached.
  for (long guard = 0; guard < 1000000; ++guard) {
    putPixel(x0, y0, p);
    if (x0 == to.x && y0 == to.y)
      break;
    const long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  return true;
}

bool OverlayBitmap::drawText(COLORREF color, long x, long y, const std::string& text) {
  std::lock_guard l(mutex_);
  const std::uint32_t p = toPixel(color);
  long cx = x;
  for (char c : text) {
    const std::uint8_t* g = Pixels::glyph8x8(c);
    for (int r = 0; r < 8; ++r) {
      for (int k = 0; k < 8; ++k) {
        // The highest bit is the leftmost pixel of a glyph row. Clear bits leave the bitmap as it
        // was, and putPixel clips text that runs over the edge.
        if (g[r] & (0x80 >> k))
          putPixel(cx + k, y + r, p);
      }
    }
    cx += 8;
  }
  return true;
}

void OverlayBitmap::apply(const FrameTypeInfo& type, std::uint8_t* data) const {
  std::lock_guard l(mutex_);
  if (!enabled_ || data == nullptr)
    return;
  const long h = type.height < 0 ? -type.height : type.height;
  // The overlay is not scaled: a frame of another size is left unchanged.
  if (type.width != size_.cx || h != size_.cy)
    return;
  if (dirty_.right <= dirty_.left || dirty_.bottom <= dirty_.top)
    return;
  Pixels::ImageView v = Pixels::viewOf(data, type);
  const std::uint32_t drop = pack(dropOut_);
  const bool grey = isGrayColorformat(v.format);
  const int n = getBitsPerPixel(v.format) / 8;
  if (!grey && n != 3 && n != 4)
    return;  // packed YUV and 16-bit formats are left alone
  for (long y = dirty_.top; y < dirty_.bottom; ++y) {
    std::uint8_t* row = v.data + y * v.stride;
    const std::uint32_t* src = pixels_.data() + y * size_.cx;
    for (long x = dirty_.left; x < dirty_.right; ++x) {
      const std::uint32_t p = src[x];
      if (p == drop)
        continue;
      if (grey) {
        row[x] = luma(p);
      } else {
        std::uint8_t* o = row + x * n;
        // Written as B, G, R. With four bytes per pixel the last one keeps the frame's value.
        o[0] = static_cast<std::uint8_t>(p);
        o[1] = static_cast<std::uint8_t>(p >> 8);
        o[2] = static_cast<std::uint8_t>(p >> 16);
      }
    }
  }
}

}  // namespace Orbelin
