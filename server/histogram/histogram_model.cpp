/*
 * Holds the histogram's arithmetic, apart from any window. countPixels fills 256 bins per channel
 * from raw pixels, chooseBands picks the bins to show with their position and maximum, and bandOps
 * turns one band into lines, pixels and texts, with barHeight giving each bar's length. The rules
 * for window height, scale field, position and image format return their result and leave it to
 * the caller to store it. The throttle's time is shared by all threads and changed atomically.
 */
#include "server/histogram/histogram_model.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

namespace zorvi::server {
namespace {

// Two sets of bins for alternate pixels, so that neighbouring equal pixels do not wait
// for each other's increment; merged at the end.
struct SplitBins {
  std::uint32_t luma[2][256];
  std::uint32_t red[2][256];
  std::uint32_t green[2][256];
  std::uint32_t blue[2][256];
};

// Pixels are blue, green, red, and a fourth byte is skipped when Stride is 4. The luma weights 15,
// 75 and 38 add up to 128, so the shift by 7 keeps the index at or below 255: blue 10, green 20,
// red 30 gives 2790 >> 7 = 21. The result replaces the old bins.
template <std::size_t Stride>
void countColour(const std::uint8_t* data, std::size_t pixels, HistogramBins& bins) {
  // 8 KB kept per thread instead of on the stack; it still holds the last image's counts and must
  // be cleared.
  static thread_local SplitBins s;
  std::memset(&s, 0, sizeof(s));
  std::size_t i = 0;
  const std::uint8_t* p = data;
  for (; i + 2 <= pixels; i += 2, p += 2 * Stride) {
    const unsigned b0 = p[0], g0 = p[1], r0 = p[2];
    const unsigned b1 = p[Stride], g1 = p[Stride + 1], r1 = p[Stride + 2];
    ++s.blue[0][b0];
    ++s.green[0][g0];
    ++s.red[0][r0];
    ++s.luma[0][(15 * b0 + 75 * g0 + 38 * r0) >> 7];
    ++s.blue[1][b1];
    ++s.green[1][g1];
    ++s.red[1][r1];
    ++s.luma[1][(15 * b1 + 75 * g1 + 38 * r1) >> 7];
  }
  for (; i < pixels; ++i, p += Stride) {
    const unsigned b = p[0], g = p[1], r = p[2];
    ++s.blue[0][b];
    ++s.green[0][g];
    ++s.red[0][r];
    ++s.luma[0][(15 * b + 75 * g + 38 * r) >> 7];
  }
  for (int v = 0; v < 256; ++v) {
    bins.luma[v] = s.luma[0][v] + s.luma[1][v];
    bins.red[v] = s.red[0][v] + s.red[1][v];
    bins.green[v] = s.green[0][v] + s.green[1][v];
    bins.blue[v] = s.blue[0][v] + s.blue[1][v];
  }
}

// Writes luma alone; red, green and blue keep the counts of an earlier image. Of 10 bytes, two
// rounds of four take the first 8 and the last 2 go into the first set.
void countGrey(const std::uint8_t* data, std::size_t size, HistogramBins& bins) {
  std::uint32_t split[4][256] = {};
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    ++split[0][data[i]];
    ++split[1][data[i + 1]];
    ++split[2][data[i + 2]];
    ++split[3][data[i + 3]];
  }
  for (; i < size; ++i) {
    ++split[0][data[i]];
  }
  for (int v = 0; v < 256; ++v) {
    bins.luma[v] = split[0][v] + split[1][v] + split[2][v] + split[3][v];
  }
}

double lnOrZero(double value) {
  return value > 0.0 ? std::log(value) : 0.0;
}

}  // namespace

// Null data with a size, or an unknown format, leaves bins unchanged, while size 0 in a known
// format clears the ones it counts. A cut-off pixel at the end is ignored: 10 bytes at 3 per pixel
// count as 3 pixels.
void countPixels(const std::uint8_t* data, std::size_t size, int format, HistogramBins& bins) {
  if (data == nullptr && size != 0) {
    return;
  }
  switch (format) {
    case 0:
      countGrey(data, size, bins);
      break;
    case 1:
      countColour<3>(data, size / 3, bins);
      break;
    case 2:
      countColour<4>(data, size / 4, bins);
      break;
    default:
      break;
  }
}

// The bands point into `bins`, which must outlive them. mono wins over the mode, and an unknown
// mode gives no bands.
std::vector<BandSpec> chooseBands(const BandChoice& choice, const HistogramBins& bins) {
  auto largest = [](const HistogramArray& a) { return *std::max_element(a.begin(), a.end()); };
  const auto fixed = static_cast<std::uint32_t>(std::max(choice.fixedMax, 0));
  auto maxOf = [&](const HistogramArray& a) { return choice.fixedScale ? fixed : largest(a); };
  std::vector<BandSpec> bands;
  auto single = [&](std::uint32_t colour, const HistogramArray& a) {
    bands.push_back(BandSpec{50, 10, 200, colour, &a, maxOf(a)});
  };
  if (choice.mono) {
    single(kColourBlack, bins.luma);
    return bands;
  }
  switch (choice.mode) {
    case ModeRgb: {
      // One maximum for all three keeps the bands comparable: peaks of 400, 900 and 300 are all
      // drawn against 900.
      const std::uint32_t common =
          choice.fixedScale
              ? fixed
              : std::max({largest(bins.red), largest(bins.green), largest(bins.blue)});
      bands.push_back(BandSpec{50, 10, 100, kColourRed, &bins.red, common});
      bands.push_back(BandSpec{50, 138, 100, kColourGreen, &bins.green, common});
      bands.push_back(BandSpec{50, 266, 100, kColourBlue, &bins.blue, common});
      break;
    }
    case ModeRed:
      single(kColourRed, bins.red);
      break;
    case ModeGreen:
      single(kColourGreen, bins.green);
      break;
    case ModeBlue:
      single(kColourBlue, bins.blue);
      break;
    case ModeLuma:
      single(kColourBlack, bins.luma);
      break;
    default:
      break;
  }
  return bands;
}

// Linear, a count of 250 with maximum 1000 and height 200 gives 50; logarithmic, 10 of 1000 at
// height 100 gives 33.
int barHeight(std::uint32_t count, std::uint32_t max, int height, bool logScale) {
  const double divisor = logScale ? lnOrZero(static_cast<double>(max)) : static_cast<double>(max);
  // Maximum 0, or 1 on the logarithmic scale, would divide by zero.
  if (divisor == 0.0) {
    return 0;
  }
  const double scale = static_cast<double>(height) / divisor;
  const double v = logScale ? lnOrZero(static_cast<double>(count)) : static_cast<double>(count);
  const double h = std::trunc(v * scale);
  // A small fixed maximum can push h past the range of int, where the cast would be undefined.
  return h > 1e9 ? 1000000000 : static_cast<int>(h);
}

std::vector<CanvasOp> bandOps(const BandSpec& band, bool logScale, bool zeroCheck) {
  std::vector<CanvasOp> ops;
  if (band.bins == nullptr) {
    return ops;
  }
  ops.reserve(256 * 2 + 16);
  const int x = band.x;
  const int top = band.top;
  const int bottom = band.top + band.height;
  auto line = [&ops](int x1, int y1, int x2, int y2, std::uint32_t colour) {
    ops.push_back(CanvasOp{CanvasOp::Line, x1, y1, x2, y2, colour, CanvasOp::TopLeft, {}});
  };
  auto text = [&ops](int tx, int ty, CanvasOp::Anchor anchor, std::string s) {
    ops.push_back(CanvasOp{CanvasOp::Text, tx, ty, tx, ty, kColourBlack, anchor, std::move(s)});
  };
  const HistogramArray& bins = *band.bins;
  for (int i = 0; i < 256; ++i) {
    const std::uint32_t count = bins[static_cast<std::size_t>(i)];
    const int h = barHeight(count, band.max, band.height, logScale);
    if (h == 0) {
      // A count too small for a bar still leaves a dot: 3 of 1000 at height 100 truncates to 0.
      if (count > 0) {
        ops.push_back(CanvasOp{CanvasOp::Pixel,
                               x + i,
                               bottom - 1,
                               x + i,
                               bottom - 1,
                               band.colour,
                               CanvasOp::TopLeft,
                               {}});
      }
    } else {
      // Counts above a fixed maximum are cut at the top edge.
      line(x + i, std::max(top, bottom - h), x + i, bottom, band.colour);
    }
  }
  // Frame.
  line(x, bottom, x + 255, bottom, kColourBlack);
  line(x - 1, bottom, x - 1, top, kColourBlack);
  line(x + 256, bottom, x + 256, top, kColourBlack);
  // Top ticks and the maximum.
  line(x - 2, top, x + 2, top, kColourBlack);
  line(x + 253, top, x + 257, top, kColourBlack);
  text(x - 3, top, CanvasOp::TopRight, std::to_string(band.max));
  // Middle ticks and the half value.
  const int middle = top + band.height / 2;
  line(x - 2, middle, x + 2, middle, kColourBlack);
  line(x + 253, middle, x + 257, middle, kColourBlack);
  // On the logarithmic scale half the height stands for the square root of the maximum, about 100
  // for 10000 instead of 5000.
  const double half = logScale ? std::exp(lnOrZero(static_cast<double>(band.max)) * 0.5)
                               : static_cast<double>(band.max) * 0.5;
  text(x - 3, middle, CanvasOp::BaselineRight,
       std::to_string(static_cast<long long>(std::trunc(half))));
  // Bottom ticks and labels.
  for (int k : {0, 127, 255}) {
    line(x + k, bottom - 2, x + k, bottom + 2, kColourBlack);
  }
  text(x - 3, bottom + 3, CanvasOp::TopLeft, "0");
  text(x + 120, bottom + 3, CanvasOp::TopLeft, "127");
  text(x + 247, bottom + 3, CanvasOp::TopLeft, "255");
  if (zeroCheck) {
    for (int i = 0; i < 256; ++i) {
      if (bins[static_cast<std::size_t>(i)] == 0) {
        line(x + i, top, x + i, bottom - 1, kColourYellow);
      }
    }
  }
  return ops;
}

// An empty result means the height already fits. A grey feed in RGB mode shows one band, so a tall
// window gets kShortHeight.
std::optional<int> heightChange(int mode, bool mono, bool tall) {
  if (mode == ModeRgb && !mono) {
    return tall ? std::nullopt : std::optional<int>(kTallHeight);
  }
  return tall ? std::optional<int>(kShortHeight) : std::nullopt;
}

// While 250 is typed over a maximum of 1000, 2 leaves it at 1000, 25 sets 25 and 250 sets 250.
// From 100000000 up the caller has to put the old text back.
ScaleFieldResult applyScaleField(const std::string& text, int fixedMax) {
  ScaleFieldResult result;
  result.fixedMax = fixedMax;
  // A decimal integer with optional blanks and sign; anything else reads as 0.
  std::size_t begin = text.find_first_not_of(' ');
  long long value = 0;
  if (begin != std::string::npos) {
    const char* first = text.data() + begin;
    const char* last = text.data() + text.size();
    if (*first == '+') {
      ++first;
    }
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves value untouched on overflow, so the sign decides: too negative keeps the
      // old maximum, too large restores the text.
      value = (first < last && *first == '-') ? -1 : 100000000;
    } else if (ec != std::errc()) {
      value = 0;
    }
    (void)ptr;
  }
  if (value >= 100000000) {
    result.restoreText = true;
    return result;
  }
  if (value >= 10) {
    result.fixedMax = static_cast<int>(value);
  }
  result.redraw = true;
  return result;
}

// The size stays the same. On a screen from 0 to 1920, a window from 1800 to 2290 moves left by
// 370 to 1430.
ScreenRect moveIntoScreen(ScreenRect rect, const ScreenRect& screen) {
  auto shift = [&rect](int dx, int dy) {
    rect.left += dx;
    rect.right += dx;
    rect.top += dy;
    rect.bottom += dy;
  };
  if (rect.left < screen.left) {
    shift(screen.left - rect.left, 0);
  }
  if (rect.top < screen.top) {
    shift(0, screen.top - rect.top);
  }
  if (rect.right > screen.right) {
    shift(screen.right - rect.right, 0);
  }
  if (rect.bottom > screen.bottom) {
    shift(0, screen.bottom - rect.bottom);
  }
  return rect;
}

// Little-endian whatever the machine: left 300 is stored as 2C 01 00 00, and -8 as F8 FF FF FF.
std::array<std::uint8_t, 8> encodeWindowPosition(int left, int top) {
  std::array<std::uint8_t, 8> out{};
  const auto l = static_cast<std::uint32_t>(left);
  const auto t = static_cast<std::uint32_t>(top);
  for (int i = 0; i < 4; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(l >> (8 * i));
    out[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(t >> (8 * i));
  }
  return out;
}

std::optional<std::pair<int, int>> decodeWindowPosition(const std::uint8_t* data,
                                                        std::size_t size) {
  if (data == nullptr || size != 8) {
    return std::nullopt;
  }
  std::uint32_t l = 0;
  std::uint32_t t = 0;
  for (int i = 0; i < 4; ++i) {
    l |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    t |= static_cast<std::uint32_t>(data[4 + i]) << (8 * i);
  }
  return std::pair<int, int>(static_cast<std::int32_t>(l), static_cast<std::int32_t>(t));
}

FeedUiState applyImageFormat(FeedUiState state, int format, int mode) {
  switch (format) {
    case 0:
      state.comboShown = ModeLuma;
      state.comboEnabled = false;
      state.mono = true;
      state.forcedMono = true;
      break;
    case 1:
    case 2:
      state.comboEnabled = true;
      // The user's mode returns to the list only when a grey image had replaced it.
      if (state.forcedMono) {
        state.comboShown = mode;
        state.forcedMono = false;
      }
      state.mono = false;
      break;
    default:
      break;
  }
  return state;
}

HistogramThrottle& HistogramThrottle::instance() {
  static HistogramThrottle throttle;
  return throttle;
}

bool HistogramThrottle::admit(std::int64_t nowMs) {
  std::int64_t last = last_.load(std::memory_order_relaxed);
  for (;;) {
    // With an interval of 200, an image admitted at 1000 turns away 1150 and lets 1200 in; a
    // refusal does not move the time.
    if (last != kNever && nowMs - last < kIntervalMs) {
      return false;
    }
    // If another thread stored its time first, `last` is reloaded and tested again, so one of two
    // simultaneous images gets through.
    if (last_.compare_exchange_weak(last, nowMs, std::memory_order_relaxed)) {
      return true;
    }
  }
}

void HistogramThrottle::reset() {
  last_.store(kNever);
}

// Monotonic, so setting the system clock does not disturb the throttle; only differences mean
// anything.
std::int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zorvi::server
