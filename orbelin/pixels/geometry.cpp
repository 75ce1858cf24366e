// Rotation and flips, temporal noise reduction.
#include <libyuv.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "orbelin/pixels/pixels.h"

namespace Orbelin::Pixels {

namespace {

// Integer division: a format of fewer than 8 bits per pixel gives 0, which Denoiser::process takes
// as a reason to leave the frame alone.
int bytesPerPixel(tColorformatEnum f) {
  return getBitsPerPixel(f) / 8;
}

// Walks the destination and fetches the source pixel for each position, so each destination pixel
// is written exactly once. d must already have the rotated size. For 90 degrees and a 4x3 source,
// d(0, 0) comes from s(0, 2), the bottom left corner, which makes the turn clockwise.
template <int N>
void rotateGeneric(const ConstImageView& s, const ImageView& d, int angle) {
  // d(x, y) = s(sx, sy)
  for (long y = 0; y < d.height; ++y) {
    std::uint8_t* o = d.data + y * d.stride;
    for (long x = 0; x < d.width; ++x, o += N) {
      long sx, sy;
      switch (angle) {
        case 90:
          sx = y;
          sy = s.height - 1 - x;
          break;
        case 180:
          sx = s.width - 1 - x;
          sy = s.height - 1 - y;
          break;
        case 270:
          sx = s.width - 1 - y;
          sy = x;
          break;
        default:
          sx = x;
          sy = y;
          break;
      }
      std::memcpy(o, s.data + sy * s.stride + sx * N, N);
    }
  }
}

// Expects an angle already reduced to 0, 90, 180 or 270; another value would be treated as 0. The
// stride of d may be negative, which is how rotateFlip gets its vertical flip.
bool rotateInto(const ConstImageView& s, const ImageView& d, int angle) {
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  libyuv::RotationMode mode = angle == 90    ? libyuv::kRotate90
                              : angle == 180 ? libyuv::kRotate180
                              : angle == 270 ? libyuv::kRotate270
                                             : libyuv::kRotate0;
  if (s.format == eRGB32) {
    if (mode == libyuv::kRotate90 || mode == libyuv::kRotate270) {
      // In strips of source rows, so that the written columns stay in the cache.
      constexpr int kStrip = 32;
      for (int y0 = 0; y0 < h; y0 += kStrip) {
        const int n = std::min(kStrip, h - y0);
        // Source rows become destination columns. At 90 degrees the first row ends up rightmost,
        // so strips are placed from the right: with h = 70 they start at columns 38, 6 and 0, the
        // last being 6 wide. At 270 degrees row y0 simply becomes column y0.
        const long column = mode == libyuv::kRotate90 ? h - y0 - n : y0;
        if (libyuv::ARGBRotate(s.data + y0 * s.stride, static_cast<int>(s.stride),
                               d.data + column * 4, static_cast<int>(d.stride), w, n, mode) != 0) {
          return false;
        }
      }
      return true;
    }
    return libyuv::ARGBRotate(s.data, static_cast<int>(s.stride), d.data,
                              static_cast<int>(d.stride), w, h, mode) == 0;
  }
  if (s.format == eY800 || s.format == eRGB8) {
    return libyuv::RotatePlane(s.data, static_cast<int>(s.stride), d.data,
                               static_cast<int>(d.stride), w, h, mode) == 0;
  }
  if (s.format == eRGB24) {
    rotateGeneric<3>(s, d, angle);
    return true;
  }
  return false;
}

// Swaps pixels from both ends towards the middle; the centre pixel of an odd width stays put. The
// swap buffer limits this to formats of at most 4 bytes per pixel.
void mirrorRows(const ImageView& v) {
  const int n = bytesPerPixel(v.format);
  for (long y = 0; y < v.height; ++y) {
    std::uint8_t* row = v.data + y * v.stride;
    for (long a = 0, b = v.width - 1; a < b; ++a, --b) {
      std::uint8_t t[4];
      std::memcpy(t, row + a * n, static_cast<std::size_t>(n));
      std::memcpy(row + a * n, row + b * n, static_cast<std::size_t>(n));
      std::memcpy(row + b * n, t, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace

// Rotates first and flips the rotated picture, so flipH and flipV refer to the axes of dst. Both
// views need the same format, and dst must have the size after rotation. They must not share
// pixels, since source pixels are still read after destination pixels have been written.
bool rotateFlip(const ConstImageView& src, const ImageView& dst, int angle, bool flipH,
                bool flipV) {
  if (src.format != dst.format || src.data == nullptr || dst.data == nullptr)
    return false;
  if (src.format != eRGB32 && src.format != eRGB24 && src.format != eY800 && src.format != eRGB8) {
    return false;
  }
  // The remainder keeps the sign of the angle in C++, hence the second step: -90 becomes 270, and
  // 450 becomes 90.
  angle = ((angle % 360) + 360) % 360;
  if (angle % 90 != 0)
    return false;
  const bool swap = angle == 90 || angle == 270;
  if (dst.width != (swap ? src.height : src.width) ||
      dst.height != (swap ? src.width : src.height)) {
    return false;
  }
  // A vertical flip is a destination written bottom line first.
  ImageView target = dst;
  if (flipV) {
    target.data = dst.data + (dst.height - 1) * dst.stride;
    target.stride = -dst.stride;
  }
  if (!rotateInto(src, target, angle))
    return false;
  // Works on dst rather than target, because mirroring within rows does not depend on the order of
  // the rows.
  if (flipH) {
    if (dst.format == eRGB32) {
      // In place, row by row through a scratch row.
      thread_local std::vector<std::uint8_t> row;
      // The scratch row is the source of the mirror call, so no pixel is overwritten before it is
      // read. Being thread_local, it keeps its memory between calls without being shared between
      // threads. The strides are 0 because one row is processed at a time.
      row.resize(static_cast<std::size_t>(dst.width * 4));
      for (long y = 0; y < dst.height; ++y) {
        std::uint8_t* r = dst.data + y * dst.stride;
        std::memcpy(row.data(), r, row.size());
        libyuv::ARGBMirror(row.data(), 0, r, 0, static_cast<int>(dst.width), 1);
      }
    } else if (dst.format == eY800 || dst.format == eRGB8) {
      thread_local std::vector<std::uint8_t> row;
      row.resize(static_cast<std::size_t>(dst.width));
      for (long y = 0; y < dst.height; ++y) {
        std::uint8_t* r = dst.data + y * dst.stride;
        std::memcpy(row.data(), r, row.size());
        libyuv::MirrorPlane(row.data(), 0, r, 0, static_cast<int>(dst.width), 1);
      }
    } else {
      mirrorRows(dst);
    }
  }
  return true;
}

// ---- Denoiser -------------------------------------------------------------------------------

namespace {

// Moves each average 1/2^L of the way to the new sample and writes it back rounded. With L = 2, an
// average of 100 (25600) and a sample of 110 (28160), the step is 640, so the average becomes
// 26240, or 102.5, and the output is 103. A positive difference below 2^L gives no step, but that
// is at most 31/256 and disappears in the rounding. The two arrays must not overlap.
template <int L>
void denoiseRow(std::uint8_t* __restrict row, std::uint16_t* __restrict a, std::size_t n) {
  for (std::size_t x = 0; x < n; ++x) {
    const int cur = a[x];
    const int next = cur + (((static_cast<int>(row[x]) << 8) - cur) >> L);
    a[x] = static_cast<std::uint16_t>(next);
    row[x] = static_cast<std::uint8_t>((next + 128) >> 8);  // next <= 255 << 8: no overflow
  }
}

}  // namespace

// Forgets the history, so the next non-empty frame starts a new average.
void Denoiser::reset() {
  acc_.clear();
  width_ = height_ = 0;
  format_ = eInvalidColorformat;
  level_ = 0;
}

// Filters the frame in place against the running average kept in this object. The average belongs
// to one sequence of frames, so separate streams need separate objects, and calls on one object
// must not overlap. Levels outside 1..5 are clamped; higher ones smooth more but follow changes
// more slowly.
void Denoiser::process(const ImageView& frame, int level) {
  if (level < 1)
    level = 1;
  if (level > 5)
    level = 5;
  const int n = bytesPerPixel(frame.format);
  if (n == 0 || frame.data == nullptr)
    return;
  const std::size_t rowBytes = static_cast<std::size_t>(frame.width * n);
  const std::size_t total = rowBytes * static_cast<std::size_t>(frame.height);
  // The size alone is not enough: 640x480 and 480x640 need equally many accumulators but place
  // their pixels differently. A changed level also restarts the average.
  const bool fresh = acc_.size() != total || width_ != frame.width || height_ != frame.height ||
                     format_ != frame.format || level_ != level;
  if (fresh) {
    acc_.resize(total);
    width_ = frame.width;
    height_ = frame.height;
    format_ = frame.format;
    level_ = level;
    for (long y = 0; y < frame.height; ++y) {
      const std::uint8_t* row = frame.data + y * frame.stride;
      std::uint16_t* a = acc_.data() + static_cast<std::size_t>(y) * rowBytes;
      // The first frame is its own average, so it is stored as is and stays unchanged in the
      // caller's buffer. 255 << 8 is 65280, which fits in 16 bits.
      for (std::size_t x = 0; x < rowBytes; ++x)
        a[x] = static_cast<std::uint16_t>(row[x] << 8);
    }
    return;
  }
  // acc += (x - acc) / 2^level in 8.8 fixed point; the output rounds the average.
  for (long y = 0; y < frame.height; ++y) {
    std::uint8_t* row = frame.data + y * frame.stride;
    // The accumulators are packed without padding, so they advance by rowBytes while the frame
    // advances by its own stride.
    std::uint16_t* a = acc_.data() + static_cast<std::size_t>(y) * rowBytes;
    // Chosen per row, so that the shift is a compile-time constant in the inner loop. After the
    // clamp, the default case is level 5.
    switch (level) {
      case 1:
        denoiseRow<1>(row, a, rowBytes);
        break;
      case 2:
        denoiseRow<2>(row, a, rowBytes);
        break;
      case 3:
        denoiseRow<3>(row, a, rowBytes);
        break;
      case 4:
        denoiseRow<4>(row, a, rowBytes);
        break;
      default:
        denoiseRow<5>(row, a, rowBytes);
        break;
    }
  }
}

}  // namespace Orbelin::Pixels
