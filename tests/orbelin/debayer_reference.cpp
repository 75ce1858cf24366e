// The de-Bayer code as it was before the row-wise rewrite, kept unchanged as the
// reference the fast code must match byte for byte (RGB32 and RGB24 output).
#include "tests/orbelin/debayer_reference.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace orbelin_test {

using namespace Orbelin;
using Orbelin::Pixels::ConstImageView;

namespace {

// Position of the red pixel in the top-left 2x2 cell; blue sits diagonally opposite.
void redPosition(tStartPattern p, int& rx, int& ry) {
  switch (p) {
    case eBG:
      rx = 1;
      ry = 1;
      break;
    case eGB:
      rx = 0;
      ry = 1;
      break;
    case eGR:
      rx = 1;
      ry = 0;
      break;
    case eRG:
      rx = 0;
      ry = 0;
      break;
    default:
      rx = 1;
      ry = 1;
      break;
  }
}

constexpr int kPad = 2;

inline std::uint8_t clamp8(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Rows of the mosaic padded by two mirrored pixels on every side (mirroring by an even
// distance keeps the colour of each position).
class PaddedMosaic {
 public:
  PaddedMosaic(const ConstImageView& src) : src_(src), w_(src.width), h_(src.height) {
    const long pw = w_ + 2 * kPad;
    for (auto& r : rows_)
      r.assign(static_cast<std::size_t>(pw), 0);
    for (long k = -kPad; k <= kPad; ++k)
      fill(k);
  }
  // Centre row y of the window: row(d) is row y + d, d in -2..2.
  const std::uint8_t* row(int d) const {
    return rows_[static_cast<std::size_t>((centre_ + d + 5 * 3) % 5)].data() + kPad;
  }
  void advance() {
    ++centre_;
    fill(centre_ + kPad);
  }

 private:
  long mirrorY(long y) const {
    if (h_ == 1)
      return 0;
    while (y < 0 || y >= h_) {
      if (y < 0)
        y = -y;
      if (y >= h_)
        y = 2 * (h_ - 1) - y;
    }
    return y;
  }
  void fill(long y) {
    std::uint8_t* dst = rows_[static_cast<std::size_t>((y + 5 * 3) % 5)].data();
    const std::uint8_t* s = src_.data + mirrorY(y) * src_.stride;
    std::memcpy(dst + kPad, s, static_cast<std::size_t>(w_));
    for (int k = 1; k <= kPad; ++k) {
      dst[kPad - k] = s[w_ > k ? k : 0];
      long r = w_ - 1 - k;
      dst[kPad + w_ - 1 + k] = s[r >= 0 ? r : 0];
    }
  }
  ConstImageView src_;
  long w_, h_;
  long centre_ = 0;
  std::vector<std::uint8_t> rows_[5];
};

// Writes one output pixel in RGB32 or RGB24.
template <int Bpp>
inline void put(std::uint8_t* o, int r, int g, int b) {
  o[0] = clamp8(b);
  o[1] = clamp8(g);
  o[2] = clamp8(r);
  if constexpr (Bpp == 4)
    o[3] = 255;
}

template <int Bpp, tDeBayerMode mode>
void debayerRowsT(const ConstImageView& src, std::uint8_t* out, long outStride,
                  tStartPattern pattern) {
  int rx, ry;
  redPosition(pattern, rx, ry);
  const long w = src.width, h = src.height;
  PaddedMosaic m(src);
  for (long y = 0; y < h; ++y, m.advance()) {
    const std::uint8_t* p2 = m.row(-2);
    const std::uint8_t* p1 = m.row(-1);
    const std::uint8_t* c = m.row(0);
    const std::uint8_t* n1 = m.row(1);
    const std::uint8_t* n2 = m.row(2);
    std::uint8_t* o = out + y * outStride;
    const bool redRow = ((y & 1) == ry);
    if constexpr (mode == eNearestColor) {
      // Every pixel of a 2x2 cell takes the cell's R and B; G is its own at G sites and
      // the G beside it in the row at R and B sites.
      const bool top = (y & 1) == 0;
      const std::uint8_t* rRow = (ry == 0) == top ? c : (top ? n1 : p1);  // the cell's R row
      const std::uint8_t* bRow = rRow == c ? (top ? n1 : p1) : c;         // the cell's B row
      for (long cx = 0; cx < w; cx += 2) {
        const int R = rRow[cx + rx], B = bRow[cx + 1 - rx];
        const int gBeside = redRow ? c[cx + 1 - rx] : c[cx + rx];
        const int g0 = (rx == 0) == redRow ? gBeside : c[cx];
        const int g1 = (rx == 1) == redRow ? gBeside : c[cx + 1];
        put<Bpp>(o + cx * Bpp, R, g0, B);
        if (cx + 1 < w)
          put<Bpp>(o + (cx + 1) * Bpp, R, g1, B);
      }
      continue;
    }
    for (long x = 0; x < w; ++x, o += Bpp) {
      const bool evenCol = ((x & 1) == rx);  // column of the row's R or B pixel
      const int v = c[x];
      if (redRow == evenCol) {
        // R or B site: the other of the two sits on the diagonals, G on the cross.
        const int diag = (p1[x - 1] + p1[x + 1] + n1[x - 1] + n1[x + 1] + 2) >> 2;
        int g;
        if constexpr (mode == eBilinear) {
          g = (p1[x] + n1[x] + c[x - 1] + c[x + 1] + 2) >> 2;
          const int other = diag;
          if (redRow)
            put<Bpp>(o, v, g, other);
          else
            put<Bpp>(o, other, g, v);
        } else {
          const int dh = std::abs(c[x - 1] - c[x + 1]) + std::abs(2 * v - c[x - 2] - c[x + 2]);
          const int dv = std::abs(p1[x] - n1[x]) + std::abs(2 * v - p2[x] - n2[x]);
          if (dh < dv) {
            g = ((c[x - 1] + c[x + 1]) * 2 + 2 * v - c[x - 2] - c[x + 2] + 2) >> 2;
          } else if (dv < dh) {
            g = ((p1[x] + n1[x]) * 2 + 2 * v - p2[x] - n2[x] + 2) >> 2;
          } else {
            g = ((p1[x] + n1[x] + c[x - 1] + c[x + 1]) * 2 + 4 * v - c[x - 2] - c[x + 2] - p2[x] -
                 n2[x] + 4) >>
                3;
          }
          g = clamp8(g);
          // The diagonal colour from colour differences to the bilinear green around it.
          const int gd = (p1[x] + n1[x] + c[x - 1] + c[x + 1] + 2) >> 2;
          const int other = diag + g - gd;
          if (redRow)
            put<Bpp>(o, v, g, other);
          else
            put<Bpp>(o, other, g, v);
        }
      } else {
        // G site: one colour in the row, the other in the column.
        const int rowC = (c[x - 1] + c[x + 1] + 1) >> 1;
        const int colC = (p1[x] + n1[x] + 1) >> 1;
        int rowVal = rowC, colVal = colC;
        if constexpr (mode == eEdgeSensing) {
          // Colour differences: the neighbours' colour minus their (estimated) green.
          const int gRow = (c[x - 2] + c[x + 2] + 2 * v + 2) >> 2;
          const int gCol = (p2[x] + n2[x] + 2 * v + 2) >> 2;
          rowVal = rowC + v - gRow;
          colVal = colC + v - gCol;
        }
        if (redRow)
          put<Bpp>(o, rowVal, v, colVal);
        else
          put<Bpp>(o, colVal, v, rowVal);
      }
    }
  }
}

template <int Bpp>
void debayerRows(const ConstImageView& src, std::uint8_t* out, long outStride,
                 tStartPattern pattern, tDeBayerMode mode) {
  switch (mode) {
    case eBilinear:
      debayerRowsT<Bpp, eBilinear>(src, out, outStride, pattern);
      break;
    case eEdgeSensing:
      debayerRowsT<Bpp, eEdgeSensing>(src, out, outStride, pattern);
      break;
    default:
      debayerRowsT<Bpp, eNearestColor>(src, out, outStride, pattern);
      break;
  }
}

}  // namespace

void referenceDebayer(const ConstImageView& src, std::uint8_t* out, long outStride,
                      int bytesPerPixel, tStartPattern pattern, tDeBayerMode mode) {
  if (bytesPerPixel == 4)
    debayerRows<4>(src, out, outStride, pattern, mode);
  else
    debayerRows<3>(src, out, outStride, pattern, mode);
}

}  // namespace orbelin_test
