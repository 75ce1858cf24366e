/*
 * Draws the simulated test picture and writes the frame number into it. renderScene samples a
 * synthetic scene once per output pixel through the sensor window, applies the adjustments and
 * leaves top-down RGB32. stampFrameNumber works later, on a picture already in its device layout,
 * so the code strip and the digits keep pure black and white whatever the adjustments are. Both
 * stamps go through putGrey, which clips to the picture and knows the pixel layouts. Nothing is
 * kept between calls.
 */
#include "orbelin/sim/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "orbelin/frame.h"
#include "orbelin/pixels/pixels.h"

namespace Orbelin::Sim {

namespace {

struct Rgb {
  int r, g, b;
};

// Colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Rgb kBars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                          {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// Positions are in sensor pixels and are divided by the sensor size, so the scene stays put while
// window, frame size or binning change. Odd variants give the gradient, even ones the bars. With a
// sensor 640 wide, xs = 320 gives fx = 0.5 and bar 4, magenta at 191, 0, 191.
Rgb scene(double xs, double ys, const PictureSettings& s) {
  const double fx = xs / static_cast<double>(s.sensor.cx);
  const double fy = ys / static_cast<double>(s.sensor.cy);
  if (s.variant % 2 == 1) {
    return {static_cast<int>(fx * 255.0), static_cast<int>(fy * 255.0), 128};
  }
  if (fy < 2.0 / 3.0) {
    int bar = std::clamp(static_cast<int>(fx * 8.0), 0, 7);
    // Colours at 3/4 level so that gains have headroom.
    const Rgb& c = kBars[bar];
    return {c.r * 3 / 4, c.g * 3 / 4, c.b * 3 / 4};
  }
  int v = std::clamp(static_cast<int>(fx * 256.0), 0, 255);
  return {v, v, v};
}

inline int clamp8(double v) {
  return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
}

}  // namespace

void renderScene(const PictureSettings& s, std::vector<std::uint8_t>& out) {
  const long w = s.size.cx, h = s.size.cy;
  out.assign(static_cast<std::size_t>(w * h * 4), 0);
  if (w <= 0 || h <= 0)
    return;
  // Tone curve shared by the three channels (after the white balance factors).
  const double factor = s.gain * s.exposure;
  // The table has half-level steps: entry i stands for input i / 2, and tone() looks up v * 2. An
  // input of 100 reads entry 200, and anything above 511.5 shares the last entry.
  std::vector<int> curve(1024);
  for (int i = 0; i < 1024; ++i) {
    double v = i / 2.0;  // input 0..511.5 (white balance may push above 255)
    v *= factor;
    v = (v - 128.0) * s.contrast / 100.0 + 128.0;
    v += s.brightness - 128;
    // The clamp has to come before the gamma step, because pow of a negative base with a
    // fractional exponent is NaN. With gamma 200 an input of 64 becomes 255 * sqrt(64 / 255),
    // about 128.
    v = std::clamp(v, 0.0, 255.0);
    if (s.gamma != 100)
      v = 255.0 * std::pow(v / 255.0, 100.0 / s.gamma);
    curve[static_cast<std::size_t>(i)] = clamp8(v);
  }
  auto tone = [&](double v) {
    return curve[static_cast<std::size_t>(std::clamp(static_cast<int>(v * 2.0), 0, 1023))];
  };
  const double sat = s.color ? s.saturation / 100.0 : 0.0;
  const double hueRad = s.hue * M_PI / 180.0;
  const double ch = std::cos(hueRad), sh = std::sin(hueRad);
  const bool chroma = sat != 1.0 || s.hue != 0;
  const double winW = static_cast<double>(s.window.right - s.window.left);
  const double winH = static_cast<double>(s.window.bottom - s.window.top);
  for (long y = 0; y < h; ++y) {
    const long sy = s.flipV ? h - 1 - y : y;
    // The half pixel samples at pixel centres: a window 1280 wide shown in 640 columns puts column
    // 0 at sensor position 1.0. Flipping swaps the index before this mapping, so the window itself
    // stays where it is.
    const double ys = s.window.top + (sy + 0.5) * winH / static_cast<double>(h);
    std::uint8_t* row = out.data() + y * w * 4;
    for (long x = 0; x < w; ++x) {
      const long sx = s.flipH ? w - 1 - x : x;
      const double xs = s.window.left + (sx + 0.5) * winW / static_cast<double>(w);
      Rgb c = scene(xs, ys, s);
      int r = tone(c.r * s.wbRed), g = tone(c.g * s.wbGreen), b = tone(c.b * s.wbBlue);
      // Hue turns the (u, v) pair and saturation scales it, while Y is kept. At saturation 0 a red
      // of 191, 0, 0 has Y = 57.1 and ends as 57 in all three channels. The block is skipped at
      // neutral settings, which also avoids its rounding.
      if (chroma) {
        const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
        double u = (b - Y) * 0.565, v = (r - Y) * 0.713;
        const double u2 = (u * ch - v * sh) * sat, v2 = (u * sh + v * ch) * sat;
        r = clamp8(Y + 1.403 * v2);
        g = clamp8(Y - 0.344 * u2 - 0.714 * v2);
        b = clamp8(Y + 1.770 * u2);
      }
      row[x * 4 + 0] = static_cast<std::uint8_t>(b);
      row[x * 4 + 1] = static_cast<std::uint8_t>(g);
      row[x * 4 + 2] = static_cast<std::uint8_t>(r);
      row[x * 4 + 3] = 255;
    }
  }
  if (s.sharpness > 0) {
    // Unsharp mask with a 3x3 box: v + k/4 (v - blur).
    std::vector<std::uint8_t> src = out;
    // Reads come from the copy, since pixels already sharpened would otherwise leak into their
    // neighbours' blur. Border pixels repeat the edge. At sharpness 4, k is 1, so a value of 200
    // with a box mean of 180 becomes 220.
    const double k = s.sharpness / 4.0;
    for (long y = 0; y < h; ++y) {
      for (long x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          int sum = 0;
          for (int dy = -1; dy <= 1; ++dy) {
            const long yy = std::clamp(y + dy, 0L, h - 1);
            for (int dx = -1; dx <= 1; ++dx) {
              const long xx = std::clamp(x + dx, 0L, w - 1);
              sum += src[static_cast<std::size_t>((yy * w + xx) * 4 + c)];
            }
          }
          const int v = src[static_cast<std::size_t>((y * w + x) * 4 + c)];
          out[static_cast<std::size_t>((y * w + x) * 4 + c)] =
              static_cast<std::uint8_t>(clamp8(v + k * (v - sum / 9.0)));
        }
      }
    }
  }
}

// ---- Stamps -----------------------------------------------------------------------------

namespace {

// Writes one pixel of grey level v (0 or 255) in the device format (top-down view).
void putGrey(const Pixels::ImageView& v, long x, long y, bool white) {
  if (x < 0 || y < 0 || x >= v.width || y >= v.height)
    return;
  std::uint8_t* row = v.data + y * v.stride;
  const std::uint8_t g = white ? 255 : 0;
  switch (v.format) {
    case eRGB32:
      std::memset(row + x * 4, g, 3);
      row[x * 4 + 3] = 255;
      break;
    case eRGB24:
      std::memset(row + x * 3, g, 3);
      break;
    case eRGB565:
    case eRGB555: {
      const std::uint16_t p = white ? (v.format == eRGB565 ? 0xFFFF : 0x7FFF) : 0;
      std::memcpy(row + x * 2, &p, 2);
      break;
    }
    case eUYVY: {
      // Two neighbouring pixels share one chroma pair, so the group starts at the even x and its
      // chroma is set to neutral for both. For x = 5 the group begins at byte 8 and the luma
      // written is byte 11. Black and white use the video range, 16 and 235.
      std::uint8_t* m = row + (x & ~1L) * 2;
      m[0] = 128;
      m[2] = 128;
      m[1 + (x & 1) * 2] = white ? 235 : 16;
      break;
    }
    case eYUY2: {
      std::uint8_t* m = row + (x & ~1L) * 2;
      m[1] = 128;
      m[3] = 128;
      m[(x & 1) * 2] = white ? 235 : 16;
      break;
    }
    default:
      row[x] = g;
      break;  // Y800, RGB8, BY8
  }
}

void fillBox(const Pixels::ImageView& v, long l, long t, long r, long b, bool white) {
  for (long y = t; y < b; ++y) {
    for (long x = l; x < r; ++x)
      putGrey(v, x, y, white);
  }
}

}  // namespace

// For 640x480 the scale is 4 and the box is 16, 24, 352, 72. It starts below the code strip, so
// the digits cannot overwrite the code, and ten digits hold the largest 32-bit number.
RECT digitsBox(SIZE size) {
  const long scale = std::max(1L, size.cy / 120);
  const long top = kCodeRows + 4 * scale;
  const long left = 4 * scale;
  // Ten digits of 8x8 cells plus a margin of one cell unit.
  return RECT{left, top, std::min(size.cx, left + (10 * 8 + 4) * scale),
              std::min(size.cy, top + 12 * scale)};
}

void stampFrameNumber(std::uint8_t* data, SIZE size, tColorformatEnum format,
                      std::uint32_t number) {
  if (size.cy < 2 * kCodeRows)
    return;
  Pixels::ImageView v = Pixels::viewOf(data, FrameTypeInfo::make(format, size.cx, size.cy));
  // Even cell widths keep a two-pixel chroma group from straddling two cells. A width of 1000
  // gives 25, cut to 24, and the 40 columns left over are blacked out. Below 80 columns the cell
  // is 0 and just the digits are drawn.
  long cell = (size.cx / kCodeCells) & ~1L;
  if (cell >= 2) {
    // The 40 bits are the sync byte followed by the number, most significant bit first from the
    // left. decodeFrameNumber uses the same cell formula and bit order, so the two must change
    // together.
    const std::uint64_t bits = static_cast<std::uint64_t>(kCodeSync) << 32 | number;
    for (int i = 0; i < kCodeCells; ++i) {
      const bool one = (bits >> (kCodeCells - 1 - i)) & 1;
      fillBox(v, i * cell, 0, (i + 1) * cell, kCodeRows, one);
    }
    fillBox(v, kCodeCells * cell, 0, size.cx, kCodeRows, false);
  }
  // The number in digits, white on black.
  const RECT box = digitsBox(size);
  const long scale = std::max(1L, size.cy / 120);
  fillBox(v, box.left, box.top, box.right, box.bottom, false);
  const std::string text = std::to_string(number);
  long x0 = box.left + 2 * scale;
  const long y0 = box.top + 2 * scale;
  for (char c : text) {
    const std::uint8_t* g = Pixels::glyph8x8(c);
    for (int r = 0; r < 8; ++r) {
      for (int k = 0; k < 8; ++k) {
        if (g[r] & (0x80 >> k)) {
          fillBox(v, x0 + k * scale, y0 + r * scale, x0 + (k + 1) * scale, y0 + (r + 1) * scale,
                  true);
        }
      }
    }
    x0 += 8 * scale;
  }
}

}  // namespace Orbelin::Sim
