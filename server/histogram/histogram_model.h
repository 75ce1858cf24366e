#pragma once
// The histogram without a window: counting pixels into bins, the bands that drawing
// makes of them (as a list of canvas operations), and the window's small rules
// (height, scale field, screen position, what a grey or colour image does to the mode
// box, the feed throttle). No Qt; tested headless.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::server {

// ---- Bins -----------------------------------------------------------------------------

using HistogramArray = std::array<std::uint32_t, 256>;

struct HistogramBins {
  HistogramArray luma{};
  HistogramArray red{};
  HistogramArray green{};
  HistogramArray blue{};
};

/// The luminance of a pixel: (15 B + 75 G + 38 R) >> 7, 0 to 255.
constexpr int lumaOf(int b, int g, int r) {
  return (15 * b + 75 * g + 38 * r) >> 7;
}

/// Counts the pixels of `size` bytes of pixel data (no line padding) by the image's
/// format code: 0 (8-bit grey) clears and fills luma only; 1 (B, G, R) and 2 (B, G, R,
/// x) clear and fill all four arrays; any other code changes nothing. A trailing part
/// of a pixel is not counted. One pass, no per-pixel branches.
void countPixels(const std::uint8_t* data, std::size_t size, int format, HistogramBins& bins);

// ---- Display modes and bands ------------------------------------------------------------

enum HistogramMode : int {
  ModeRgb = 0,
  ModeRed = 1,
  ModeGreen = 2,
  ModeBlue = 3,
  ModeLuma = 4,
};
inline constexpr int kHistogramModeCount = 5;
/// String-table ids of the mode box entries, in the order of the modes.
inline constexpr int kHistogramModeStrings[kHistogramModeCount] = {262, 259, 261, 260, 263};

/// Colours as 0x00BBGGRR values.
inline constexpr std::uint32_t kColourRed = 0x0000FF;
inline constexpr std::uint32_t kColourGreen = 0x00FF00;
inline constexpr std::uint32_t kColourBlue = 0xFF0000;
inline constexpr std::uint32_t kColourBlack = 0x000000;
inline constexpr std::uint32_t kColourYellow = 0x00FFFF;

/// The canvas. 390 lines rather than 380: in the three-band mode the labels under the
/// lowest band start at line 369 and need 14 lines of the 12-pixel font.
inline constexpr int kCanvasWidth = 320;
inline constexpr int kCanvasHeight = 390;

struct BandSpec {
  int x = 50;
  int top = 10;
  int height = 200;
  std::uint32_t colour = kColourBlack;
  const HistogramArray* bins = nullptr;
  std::uint32_t max = 0;
};

struct BandChoice {
  bool mono = false;
  int mode = ModeRgb;
  bool fixedScale = false;
  int fixedMax = 1000;
};

/// The bands to draw: one luminance band for grey images and mode 4, three bands on a
/// common maximum for mode 0, one colour band for modes 1 to 3, none for any other mode.
std::vector<BandSpec> chooseBands(const BandChoice& choice, const HistogramBins& bins);

/// One drawing operation on the canvas. Lines exclude their end point; text is placed by
/// its anchor.
struct CanvasOp {
  enum Kind : int { Line, Pixel, Text };
  enum Anchor : int { TopLeft, TopRight, BaselineRight };
  Kind kind = Line;
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
  std::uint32_t colour = kColourBlack;
  Anchor anchor = TopLeft;
  std::string text;

  bool operator==(const CanvasOp&) const = default;
};

/// Bars, frame, ticks, labels and (with zeroCheck) the yellow marks of empty bins.
std::vector<CanvasOp> bandOps(const BandSpec& band, bool logScale, bool zeroCheck);

/// The bar height of one count: truncate(v * s) with v = count or ln(count) and
/// s = height / max or height / ln(max); 0 when the divisor is 0 (ln 0 counts as 0).
int barHeight(std::uint32_t count, std::uint32_t max, int height, bool logScale);

// ---- Window rules -----------------------------------------------------------------------

inline constexpr int kTallHeight = 420;
inline constexpr int kShortHeight = 270;

/// The height the window must change to, or none when it already fits: tall for the
/// three-band mode of a colour image, short otherwise.
std::optional<int> heightChange(int mode, bool mono, bool tall);

/// What a text typed into the scale maximum field does.
struct ScaleFieldResult {
  bool restoreText = false;  ///< 100000000 or more: the field gets fixedMax back
  int fixedMax = 1000;
  bool redraw = false;
};
ScaleFieldResult applyScaleField(const std::string& text, int fixedMax);

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};
/// Moves a rectangle (size kept) into the screen: left and top edges first, then the
/// right and bottom edges, each test on the rectangle as already shifted.
ScreenRect moveIntoScreen(ScreenRect rect, const ScreenRect& screen);

/// The 8-byte window position: left and top as little-endian signed 32-bit integers.
std::array<std::uint8_t, 8> encodeWindowPosition(int left, int top);
std::optional<std::pair<int, int>> decodeWindowPosition(const std::uint8_t* data, std::size_t size);

/// What an image's format does to the mode box.
struct FeedUiState {
  bool mono = false;
  bool forcedMono = false;
  bool comboEnabled = true;
  /// The entry the box shows: the mode, or 4 while a grey image forces it.
  int comboShown = 0;
};
FeedUiState applyImageFormat(FeedUiState state, int format, int mode);

/// At most one image per 200 ms reaches the histogram, whoever feeds it. Any thread.
class HistogramThrottle {
 public:
  static constexpr std::int64_t kIntervalMs = 200;
  /// The process's throttle.
  static HistogramThrottle& instance();
  /// True when 200 ms or more have passed since the last admitted image (the first
  /// image always passes); then `nowMs` becomes the last feed time.
  bool admit(std::int64_t nowMs);
  /// Forgets the last feed (tests).
  void reset();

 private:
  static constexpr std::int64_t kNever = INT64_MIN;
  std::atomic<std::int64_t> last_{kNever};
};

/// Milliseconds of the monotonic clock.
std::int64_t steadyMilliseconds();

}  // namespace zorvi::server
