// De-Bayering in three modes, and the mosaic that simulated Bayer cameras deliver.
//
// The frame is worked row by row: each output row reads five padded mosaic rows (two
// above, two below) and is written in one pass whose pixel roles (R/B site or G site)
// are fixed per row, so the inner loops have no per-pixel decisions. RGB32 output uses
// SSE2 for 16 pixels at a time in every mode; large frames are split into bands of rows
// that run on a few threads.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orbelin/pixels/pixels.h"

namespace Orbelin::Pixels {

namespace {

// Position of the red pixel in the top-left 2x2 cell; blue sits diagonally opposite.
void redPosition(tStartPattern p, int& rx, int& ry) {
  switch (p) {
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
    case eBG:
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
// distance keeps the colour of each position), as a window of five rows around a centre
// row that starts at `first`.
class PaddedMosaic {
 public:
  PaddedMosaic(const ConstImageView& src, long first)
      : src_(src), w_(src.width), h_(src.height), centre_(first) {
    const long pw = w_ + 2L * kPad + 16;  // slack for the vector loads past the end
    for (auto& r : rows_)
      r.assign(static_cast<std::size_t>(pw), 0);
    for (long k = -kPad; k <= kPad; ++k)
      fill(first + k);
  }
  // Centre row y of the window: row(d) is row y + d, d in -2..2.
  const std::uint8_t* row(int d) const { return rows_[slot(centre_ + d)].data() + kPad; }
  void advance() {
    ++centre_;
    fill(centre_ + kPad);
  }

 private:
  static std::size_t slot(long y) { return static_cast<std::size_t>(((y % 5) + 5) % 5); }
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
    std::uint8_t* dst = rows_[slot(y)].data();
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
  long centre_;
  std::vector<std::uint8_t> rows_[5];
};

struct Rows {
  const std::uint8_t* p2;
  const std::uint8_t* p1;
  const std::uint8_t* c;
  const std::uint8_t* n1;
  const std::uint8_t* n2;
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

// One pixel at an R or B site (RedRow: an R site) and at a G site.
template <int Bpp, tDeBayerMode mode, bool RedRow>
inline void siteAt(const Rows& m, long x, std::uint8_t* o) {
  const std::uint8_t *p2 = m.p2, *p1 = m.p1, *c = m.c, *n1 = m.n1, *n2 = m.n2;
  const int v = c[x];
  const int diag = (p1[x - 1] + p1[x + 1] + n1[x - 1] + n1[x + 1] + 2) >> 2;
  int g;
  int other;
  if constexpr (mode == eBilinear) {
    g = (p1[x] + n1[x] + c[x - 1] + c[x + 1] + 2) >> 2;
    other = diag;
  } else {
    const int dh = std::abs(c[x - 1] - c[x + 1]) + std::abs(2 * v - c[x - 2] - c[x + 2]);
    const int dv = std::abs(p1[x] - n1[x]) + std::abs(2 * v - p2[x] - n2[x]);
    if (dh < dv) {
      g = ((c[x - 1] + c[x + 1]) * 2 + 2 * v - c[x - 2] - c[x + 2] + 2) >> 2;
    } else if (dv < dh) {
      g = ((p1[x] + n1[x]) * 2 + 2 * v - p2[x] - n2[x] + 2) >> 2;
    } else {
      g = ((p1[x] + n1[x] + c[x - 1] + c[x + 1]) * 2 + 4 * v - c[x - 2] - c[x + 2] - p2[x] - n2[x] +
           4) >>
          3;
    }
    g = clamp8(g);
    // The diagonal colour from colour differences to the bilinear green around it.
    const int gd = (p1[x] + n1[x] + c[x - 1] + c[x + 1] + 2) >> 2;
    other = diag + g - gd;
  }
  if constexpr (RedRow)
    put<Bpp>(o, v, g, other);
  else
    put<Bpp>(o, other, g, v);
}

template <int Bpp, tDeBayerMode mode, bool RedRow>
inline void greenAt(const Rows& m, long x, std::uint8_t* o) {
  const std::uint8_t *p1 = m.p1, *c = m.c, *n1 = m.n1;
  const int v = c[x];
  int rowVal = (c[x - 1] + c[x + 1] + 1) >> 1;
  int colVal = (p1[x] + n1[x] + 1) >> 1;
  if constexpr (mode == eEdgeSensing) {
    // Colour differences: the neighbours' colour minus their (estimated) green.
    const int gRow = (c[x - 2] + c[x + 2] + 2 * v + 2) >> 2;
    const int gCol = (m.p2[x] + m.n2[x] + 2 * v + 2) >> 2;
    rowVal += v - gRow;
    colVal += v - gCol;
  }
  if constexpr (RedRow)
    put<Bpp>(o, rowVal, v, colVal);
  else
    put<Bpp>(o, colVal, v, rowVal);
}

#if defined(__SSE2__)
// ---- SSE2 helpers (RGB32 output) --------------------------------------------------------

inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// (a + b + c + d + 2) >> 2 per byte, exactly.
inline __m128i mean4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

inline __m128i select(__m128i mask, __m128i a, __m128i b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// Each pair of bytes takes the value of its byte `lane` (0: even, 1: odd).
inline __m128i duplicate(__m128i v, int lane) {
  const __m128i e = lane == 0 ? _mm_and_si128(v, _mm_set1_epi16(0x00FF)) : _mm_srli_epi16(v, 8);
  return _mm_or_si128(e, _mm_slli_epi16(e, 8));
}

// Stores 16 pixels B, G, R, 255.
inline void store16(std::uint8_t* o, __m128i b, __m128i g, __m128i r) {
  const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i raLo = _mm_unpacklo_epi8(r, ff), raHi = _mm_unpackhi_epi8(r, ff);
  auto* d = reinterpret_cast<__m128i*>(o);
  _mm_storeu_si128(d, _mm_unpacklo_epi16(bgLo, raLo));
  _mm_storeu_si128(d + 1, _mm_unpackhi_epi16(bgLo, raLo));
  _mm_storeu_si128(d + 2, _mm_unpacklo_epi16(bgHi, raHi));
  _mm_storeu_si128(d + 3, _mm_unpackhi_epi16(bgHi, raHi));
}

// Edge sensing for 16 pixels of one row, in 16-bit lanes (the same integer arithmetic as
// siteAt and greenAt; packing saturates, which is the final clamp of put).
template <bool RedRow, bool SiteFirst>
inline void edgeSensing16(const Rows& m, long x, std::uint8_t* o) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i site = SiteFirst ? _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1)
                                 : _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4), one = _mm_set1_epi16(1);
  const __m128i max8 = _mm_set1_epi16(255);
  const __m128i raw[13] = {load(m.c + x),      load(m.c + x - 1),  load(m.c + x + 1),
                           load(m.c + x - 2),  load(m.c + x + 2),  load(m.p1 + x),
                           load(m.n1 + x),     load(m.p2 + x),     load(m.n2 + x),
                           load(m.p1 + x - 1), load(m.p1 + x + 1), load(m.n1 + x - 1),
                           load(m.n1 + x + 1)};
  __m128i outR[2], outG[2], outB[2];
  for (int half = 0; half < 2; ++half) {
    __m128i w[13];
    for (int i = 0; i < 13; ++i)
      w[i] = half == 0 ? _mm_unpacklo_epi8(raw[i], zero) : _mm_unpackhi_epi8(raw[i], zero);
    const __m128i v = w[0], cm1 = w[1], cp1 = w[2], cm2 = w[3], cp2 = w[4];
    const __m128i up = w[5], dn = w[6], up2 = w[7], dn2 = w[8];
    const auto add = [](__m128i a, __m128i b) { return _mm_add_epi16(a, b); };
    const auto sub = [](__m128i a, __m128i b) { return _mm_sub_epi16(a, b); };
    const auto absv = [&](__m128i a) { return _mm_max_epi16(a, _mm_sub_epi16(zero, a)); };
    const __m128i v2 = add(v, v);
    const __m128i horiz = add(cm1, cp1), vert = add(up, dn);
    const __m128i diag = _mm_srai_epi16(add(add(add(w[9], w[10]), add(w[11], w[12])), two), 2);
    const __m128i dh = add(absv(sub(cm1, cp1)), absv(sub(sub(v2, cm2), cp2)));
    const __m128i dv = add(absv(sub(up, dn)), absv(sub(sub(v2, up2), dn2)));
    const __m128i gH = _mm_srai_epi16(add(sub(sub(add(add(horiz, horiz), v2), cm2), cp2), two), 2);
    const __m128i gV = _mm_srai_epi16(add(sub(sub(add(add(vert, vert), v2), up2), dn2), two), 2);
    const __m128i both = add(horiz, vert);
    const __m128i gB = _mm_srai_epi16(
        add(sub(sub(sub(sub(add(add(both, both), add(v2, v2)), cm2), cp2), up2), dn2), four), 3);
    __m128i g = select(_mm_cmplt_epi16(dh, dv), gH, select(_mm_cmplt_epi16(dv, dh), gV, gB));
    g = _mm_max_epi16(_mm_min_epi16(g, max8), zero);
    const __m128i gd = _mm_srai_epi16(add(both, two), 2);
    const __m128i other = sub(add(diag, g), gd);
    const __m128i rowC = _mm_srai_epi16(add(horiz, one), 1);
    const __m128i colC = _mm_srai_epi16(add(vert, one), 1);
    const __m128i gRow = _mm_srai_epi16(add(add(add(cm2, cp2), v2), two), 2);
    const __m128i gCol = _mm_srai_epi16(add(add(add(up2, dn2), v2), two), 2);
    const __m128i rowVal = sub(add(rowC, v), gRow);
    const __m128i colVal = sub(add(colC, v), gCol);
    outG[half] = select(site, g, v);
    if constexpr (RedRow) {
      outR[half] = select(site, v, rowVal);
      outB[half] = select(site, other, colVal);
    } else {
      outR[half] = select(site, other, colVal);
      outB[half] = select(site, v, rowVal);
    }
  }
  store16(o, _mm_packus_epi16(outB[0], outB[1]), _mm_packus_epi16(outG[0], outG[1]),
          _mm_packus_epi16(outR[0], outR[1]));
}
#endif

// Nearest colour: every pixel of a 2x2 cell takes the cell's R and B; G is its own at G
// sites and the G beside it in the row at R and B sites.
template <int Bpp>
void nearestRow(const Rows& m, long y, long w, int rx, int ry, std::uint8_t* o) {
  const bool redRow = (y & 1) == ry;
  const bool top = (y & 1) == 0;
  const std::uint8_t* c = m.c;
  const std::uint8_t* rRow = (ry == 0) == top ? c : (top ? m.n1 : m.p1);  // the cell's R row
  const std::uint8_t* bRow = rRow == c ? (top ? m.n1 : m.p1) : c;         // the cell's B row
  long cx = 0;
#if defined(__SSE2__)
  if constexpr (Bpp == 4) {
    const int gLane = redRow ? 1 - rx : rx;
    for (; cx + 16 <= w; cx += 16) {
      store16(o + cx * 4, duplicate(load(bRow + cx), 1 - rx), duplicate(load(c + cx), gLane),
              duplicate(load(rRow + cx), rx));
    }
  }
#endif
  for (; cx < w; cx += 2) {
    const int R = rRow[cx + rx], B = bRow[cx + 1 - rx];
    const int gBeside = redRow ? c[cx + 1 - rx] : c[cx + rx];
    const int g0 = (rx == 0) == redRow ? gBeside : c[cx];
    const int g1 = (rx == 1) == redRow ? gBeside : c[cx + 1];
    put<Bpp>(o + cx * Bpp, R, g0, B);
    if (cx + 1 < w)
      put<Bpp>(o + (cx + 1) * Bpp, R, g1, B);
  }
}

// Bilinear and edge-sensing rows; SiteFirst: the even columns are the R or B sites.
template <int Bpp, tDeBayerMode mode, bool RedRow, bool SiteFirst>
void interpolatedRow(const Rows& m, long w, std::uint8_t* o) {
  long x = 0;
#if defined(__SSE2__)
  if constexpr (Bpp == 4 && mode == eBilinear) {
    const __m128i site = _mm_set1_epi16(SiteFirst ? 0x00FF : static_cast<short>(0xFF00));
    for (; x + 16 <= w; x += 16) {
      const __m128i v = load(m.c + x);
      const __m128i left = load(m.c + x - 1), right = load(m.c + x + 1);
      const __m128i up = load(m.p1 + x), down = load(m.n1 + x);
      const __m128i cross = mean4(up, down, left, right);
      const __m128i diag =
          mean4(load(m.p1 + x - 1), load(m.p1 + x + 1), load(m.n1 + x - 1), load(m.n1 + x + 1));
      const __m128i rowC = _mm_avg_epu8(left, right);
      const __m128i colC = _mm_avg_epu8(up, down);
      const __m128i g = select(site, cross, v);
      __m128i r, b;
      if constexpr (RedRow) {
        r = select(site, v, rowC);
        b = select(site, diag, colC);
      } else {
        r = select(site, diag, colC);
        b = select(site, v, rowC);
      }
      store16(o + x * 4, b, g, r);
    }
  }
  if constexpr (Bpp == 4 && mode == eEdgeSensing) {
    for (; x + 16 <= w; x += 16)
      edgeSensing16<RedRow, SiteFirst>(m, x, o + x * 4);
  }
#endif
  for (; x + 1 < w; x += 2) {
    if constexpr (SiteFirst) {
      siteAt<Bpp, mode, RedRow>(m, x, o + x * Bpp);
      greenAt<Bpp, mode, RedRow>(m, x + 1, o + (x + 1) * Bpp);
    } else {
      greenAt<Bpp, mode, RedRow>(m, x, o + x * Bpp);
      siteAt<Bpp, mode, RedRow>(m, x + 1, o + (x + 1) * Bpp);
    }
  }
  if (x < w) {
    if constexpr (SiteFirst)
      siteAt<Bpp, mode, RedRow>(m, x, o + x * Bpp);
    else
      greenAt<Bpp, mode, RedRow>(m, x, o + x * Bpp);
  }
}

template <int Bpp, tDeBayerMode mode>
void band(const ConstImageView& src, std::uint8_t* out, long outStride, tStartPattern pattern,
          long first, long end) {
  int rx, ry;
  redPosition(pattern, rx, ry);
  const long w = src.width;
  PaddedMosaic m(src, first);
  for (long y = first; y < end; ++y, m.advance()) {
    const Rows rows{m.row(-2), m.row(-1), m.row(0), m.row(1), m.row(2)};
    std::uint8_t* o = out + y * outStride;
    if constexpr (mode == eNearestColor) {
      nearestRow<Bpp>(rows, y, w, rx, ry, o);
    } else {
      const bool redRow = (y & 1) == ry;
      // Even columns are R/B sites when their parity is the row's R or B column.
      const bool siteFirst = redRow == (rx == 0);
      if (redRow) {
        if (siteFirst)
          interpolatedRow<Bpp, mode, true, true>(rows, w, o);
        else
          interpolatedRow<Bpp, mode, true, false>(rows, w, o);
      } else {
        if (siteFirst)
          interpolatedRow<Bpp, mode, false, true>(rows, w, o);
        else
          interpolatedRow<Bpp, mode, false, false>(rows, w, o);
      }
    }
  }
}

using BandFn = void (*)(const ConstImageView&, std::uint8_t*, long, tStartPattern, long, long);

template <int Bpp>
BandFn bandFor(tDeBayerMode mode) {
  switch (mode) {
    case eBilinear:
      return &band<Bpp, eBilinear>;
    case eEdgeSensing:
      return &band<Bpp, eEdgeSensing>;
    default:
      return &band<Bpp, eNearestColor>;
  }
}

// Frames of at least this many pixels are split over threads, in bands of rows.
constexpr long kThreadedPixels = 512L * 512L;
constexpr unsigned kMaxThreads = 4;

template <int Bpp>
void debayerRows(const ConstImageView& src, std::uint8_t* out, long outStride,
                 tStartPattern pattern, tDeBayerMode mode) {
  const BandFn fn = bandFor<Bpp>(mode);
  const long h = src.height;
  unsigned threads = 1;
  if (src.width * h >= kThreadedPixels) {
    const unsigned hw = std::thread::hardware_concurrency();
    threads = std::clamp(hw == 0 ? 2u : hw, 1u, kMaxThreads);
  }
  if (threads <= 1) {
    fn(src, out, outStride, pattern, 0, h);
    return;
  }
  // Bands start on even rows so that each starts at the top of a 2x2 cell.
  const long step = ((h + threads - 1) / threads + 1) & ~1L;
  std::vector<std::thread> workers;
  long first = step;
  for (; first < h; first += step) {
    const long end = std::min(h, first + step);
    try {
      workers.emplace_back(fn, std::cref(src), out, outStride, pattern, first, end);
    } catch (const std::system_error&) {
      fn(src, out, outStride, pattern, first, end);  // no thread to be had: do it here
    }
  }
  fn(src, out, outStride, pattern, 0, std::min(h, step));
  for (auto& t : workers)
    t.join();
}

bool isOneByte(tColorformatEnum f) {
  return f == eBY8 || f == eY800 || f == eRGB8;
}

}  // namespace

bool debayer(const ConstImageView& src, const ImageView& dst, tStartPattern pattern,
             tDeBayerMode mode) {
  if (!isOneByte(src.format) || src.width != dst.width || src.height != dst.height ||
      src.width < 2 || src.height < 2 || src.data == nullptr || dst.data == nullptr) {
    return false;
  }
  if (mode != eNearestColor && mode != eBilinear && mode != eEdgeSensing)
    mode = eNearestColor;
  if (dst.format == eRGB32) {
    debayerRows<4>(src, dst.data, dst.stride, pattern, mode);
    return true;
  }
  if (dst.format == eRGB24) {
    debayerRows<3>(src, dst.data, dst.stride, pattern, mode);
    return true;
  }
  if (!canConvert(eRGB32, dst.format))
    return false;
  thread_local std::vector<std::uint8_t> tmp;
  const long stride = src.width * 4;
  tmp.resize(static_cast<std::size_t>(stride * src.height));
  debayerRows<4>(src, tmp.data(), stride, pattern, mode);
  return convert(ConstImageView(tmp.data(), src.width, src.height, stride, eRGB32), dst);
}

bool mosaic(const ConstImageView& rgb, const ImageView& by8, tStartPattern pattern) {
  if (rgb.format != eRGB32 || !isOneByte(by8.format) || rgb.width != by8.width ||
      rgb.height != by8.height) {
    return false;
  }
  int rx, ry;
  redPosition(pattern, rx, ry);
  for (long y = 0; y < rgb.height; ++y) {
    const std::uint8_t* s = rgb.data + y * rgb.stride;
    std::uint8_t* d = by8.data + y * by8.stride;
    const bool redRow = (y & 1) == ry;
    for (long x = 0; x < rgb.width; ++x) {
      const bool evenCol = (x & 1) == rx;
      int channel;  // byte index in B, G, R, X
      if (redRow == evenCol)
        channel = redRow ? 2 : 0;
      else
        channel = 1;
      d[x] = s[x * 4 + channel];
    }
  }
  return true;
}

}  // namespace Orbelin::Pixels
