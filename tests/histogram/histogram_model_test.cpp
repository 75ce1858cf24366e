// The histogram without a window: counting, the bands as drawing operations, and the
// window's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "server/histogram/histogram_model.h"

namespace zorvi::server {
namespace {

// ---- Counting ---------------------------------------------------------------------------

struct PixelCase {
  // Becomes the case's name in the test list, so it must be unique and hold letters, digits and
  // underscores only.
  const char* name;
  // One pixel in memory order: blue, green, red, and for format 2 a fourth byte that must not
  // affect the result. Format 0 has a single grey byte.
  std::vector<std::uint8_t> data;
  int format;
  // Index of the one luminance bin that must be raised. For pure blue the weighted sum is 255 * 15
  // = 3825, and 3825 >> 7 cuts 29.88 down to 29.
  int lumaBin;
};

class CountOnePixel : public ::testing::TestWithParam<PixelCase> {};

TEST_P(CountOnePixel, LandsInItsLuminanceBin) {
  const PixelCase& c = GetParam();
  HistogramBins bins;
  countPixels(c.data.data(), c.data.size(), c.format, bins);
  EXPECT_EQ(bins.luma[static_cast<std::size_t>(c.lumaBin)], 1u);
  // The check above proves that the right bin was raised. The sum proves that no other bin was,
  // and that the pixel was not counted twice.
  std::uint64_t total = 0;
  for (std::uint32_t v : bins.luma) {
    total += v;
  }
  EXPECT_EQ(total, 1u);
}

INSTANTIATE_TEST_SUITE_P(Pixels, CountOnePixel,
                         ::testing::Values(PixelCase{"WhiteRgb24", {255, 255, 255}, 1, 255},
                                           PixelCase{"BlueRgb24", {255, 0, 0}, 1, 29},  // 3825 >> 7
                                           PixelCase{"GreenRgb32", {0, 255, 0, 77}, 2, 149},
                                           PixelCase{"RedRgb32", {0, 0, 255, 0}, 2, 75},
                                           PixelCase{"Grey", {200}, 0, 200}),
                         [](const auto& p) { return p.param.name; });

// A plain loop that follows the counting rule literally.
HistogramBins referenceCount(const std::vector<std::uint8_t>& data, int stride) {
  HistogramBins bins;
  // The condition asks for a whole pixel from i onwards, so a rest shorter than the stride is
  // dropped. With stride 3 and 10 bytes, i takes the values 0, 3 and 6.
  for (std::size_t i = 0; i + static_cast<std::size_t>(stride) <= data.size();
       i += static_cast<std::size_t>(stride)) {
    const int b = data[i], g = data[i + 1], r = data[i + 2];
    ++bins.blue[b];
    ++bins.green[g];
    ++bins.red[r];
    // The weights come from the same lumaOf that the header offers, so this reference checks
    // stepping, clearing and channel order. The weights themselves are pinned by the fixed numbers
    // of CountOnePixel. The limit of 255 keeps the index inside the array.
    ++bins.luma[std::min(255, lumaOf(b, g, r))];
  }
  return bins;
}

TEST(HistogramCount, ColourImagesMatchThePlainRuleWhateverTheirLength) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int stride : {3, 4}) {
    // The lengths 0 to 3 reach the short inputs. 1001 is odd, so a loop that takes pixels in pairs
    // or in larger powers of two has a rest to handle.
    for (std::size_t pixels : {0u, 1u, 2u, 3u, 1001u}) {
      // One extra byte: a trailing part of a pixel is not counted.
      std::vector<std::uint8_t> data(pixels * static_cast<std::size_t>(stride) + 1);
      for (auto& v : data) {
        v = static_cast<std::uint8_t>(random());
      }
      HistogramBins bins;
      bins.red[9] = 77;  // cleared by the count
      // With 0 pixels the data is still one byte long. The stale 77 must be gone in that case too,
      // so clearing can't depend on a whole pixel being present.
      countPixels(data.data(), data.size(), stride == 3 ? 1 : 2, bins);
      const HistogramBins expected = referenceCount(data, stride);
      EXPECT_EQ(bins.luma, expected.luma) << stride << " " << pixels;
      EXPECT_EQ(bins.red, expected.red);
      EXPECT_EQ(bins.green, expected.green);
      EXPECT_EQ(bins.blue, expected.blue);
    }
  }
}

TEST(HistogramCount, GreyClearsOnlyLuminanceAndOtherFormatsChangeNothing) {
  HistogramBins bins;
  // Both arrays start with a stale count. The grey count must remove the one in luma and leave the
  // one in red.
  bins.luma[3] = 5;
  bins.red[4] = 6;
  const std::vector<std::uint8_t> grey = {1, 1, 2, 250, 1};
  countPixels(grey.data(), grey.size(), 0, bins);
  EXPECT_EQ(bins.luma[1], 3u);
  EXPECT_EQ(bins.luma[2], 1u);
  EXPECT_EQ(bins.luma[250], 1u);
  EXPECT_EQ(bins.luma[3], 0u);
  EXPECT_EQ(bins.red[4], 6u);  // the colour arrays keep the last colour count

  // An unknown format, and a null pointer even with a size of 100 and a known format, must return
  // before the clearing step. A second grey count would also show up here if it were added without
  // clearing: luma[1] would be 6 and not 3.
  const HistogramBins before = bins;
  countPixels(grey.data(), grey.size(), 7, bins);
  EXPECT_EQ(bins.luma, before.luma);
  countPixels(nullptr, 100, 2, bins);
  EXPECT_EQ(bins.luma, before.luma);
}

// ---- Bands ------------------------------------------------------------------------------

CanvasOp lineOp(int x1, int y1, int x2, int y2, std::uint32_t colour) {
  // Fields that a line doesn't use get the values that bandOps is expected to leave in them,
  // because the tests compare whole operations.
  return CanvasOp{CanvasOp::Line, x1, y1, x2, y2, colour, CanvasOp::TopLeft, {}};
}
CanvasOp pixelOp(int x, int y, std::uint32_t colour) {
  // A pixel has both ends at the same point, which lets columnOps find it by the same test as a
  // vertical line.
  return CanvasOp{CanvasOp::Pixel, x, y, x, y, colour, CanvasOp::TopLeft, {}};
}
CanvasOp textOp(int x, int y, CanvasOp::Anchor anchor, const char* text) {
  return CanvasOp{CanvasOp::Text, x, y, x, y, kColourBlack, anchor, text};
}

// Picks the marks of one colour that lie wholly in one column, in drawing order. Comparing the
// result with a one-element list therefore also proves that the column holds no second mark.
std::vector<CanvasOp> columnOps(const std::vector<CanvasOp>& ops, int column,
                                std::uint32_t colour) {
  std::vector<CanvasOp> out;
  for (const CanvasOp& op : ops) {
    // Both ends must be in the column, which leaves out horizontal lines that merely cross it. The
    // colour separates bars from the black ticks, such as the vertical one at column 177.
    if (op.kind != CanvasOp::Text && op.x1 == column && op.x2 == column && op.colour == colour) {
      out.push_back(op);
    }
  }
  return out;
}

TEST(HistogramBands, ChosenByModeAndGreyImages) {
  HistogramBins bins;
  bins.red[1] = 40;
  bins.green[2] = 90;
  bins.blue[3] = 10;
  bins.luma[4] = 7;
  struct Case {
    // In order: grey image, mode, whether the fixed maximum applies, and the fixed maximum. The
    // last value has no effect while the third is false, so the 1000 doesn't appear in those
    // results.
    BandChoice choice;
    // The expected bands from top to bottom. The three colour bands start 128 rows apart, so with
    // a height of 100 each one leaves 28 rows for its labels.
    std::vector<std::pair<int, std::uint32_t>> topAndColour;
    // Expected in each band of the case. In RGB mode the bands share one scale, so the largest
    // count of 90 in green also scales red and blue.
    std::uint32_t max;
  };
  const std::vector<Case> cases = {
      {{false, ModeRgb, false, 1000},
       {{10, kColourRed}, {138, kColourGreen}, {266, kColourBlue}},
       90},  // one maximum over the three colour arrays
      {{false, ModeRed, false, 1000}, {{10, kColourRed}}, 40},
      {{false, ModeGreen, false, 1000}, {{10, kColourGreen}}, 90},
      {{false, ModeBlue, false, 1000}, {{10, kColourBlue}}, 10},
      {{false, ModeLuma, false, 1000}, {{10, kColourBlack}}, 7},
      {{true, ModeGreen, false, 1000}, {{10, kColourBlack}}, 7},  // grey image: luminance
      {{false, ModeRgb, true, 5000},
       {{10, kColourRed}, {138, kColourGreen}, {266, kColourBlue}},
       5000},
      {{false, 7, false, 1000}, {}, 0},
      {{false, -1, false, 1000}, {}, 0},
  };
  for (const Case& c : cases) {
    const std::vector<BandSpec> bands = chooseBands(c.choice, bins);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    // For the unknown modes 7 and -1 both are empty.
    ASSERT_EQ(bands.size(), c.topAndColour.size()) << c.choice.mode;
    for (std::size_t i = 0; i < bands.size(); ++i) {
      EXPECT_EQ(bands[i].top, c.topAndColour[i].first);
      EXPECT_EQ(bands[i].colour, c.topAndColour[i].second);
      EXPECT_EQ(bands[i].max, c.max);
      EXPECT_EQ(bands[i].height, bands.size() == 3 ? 100 : 200);
      EXPECT_EQ(bands[i].x, 50);
    }
  }
}

TEST(HistogramBands, BarsFollowTheScale) {
  HistogramArray bins{};
  bins[0] = 5000;  // above the fixed maximum
  bins[1] = 500;
  bins[2] = 1;  // too small for one line: a single pixel above the bottom
  // In order: left column, top row, height, colour, bins and maximum. The band holds only a
  // pointer to the bins, so they must outlive it. Bin n is drawn in column 50 + n, and the bottom
  // is row 10 + 200 = 210.
  const BandSpec band{50, 10, 200, kColourRed, &bins, 1000};
  const std::vector<CanvasOp> ops = bandOps(band, false, false);
  // 5000 of 1000 would be five times the band's height. The bar is cut to 200 lines and ends at
  // the top row, 10.
  const CanvasOp cut{CanvasOp::Line, 50, 10, 50, 210, kColourRed, CanvasOp::TopLeft, {}};
  EXPECT_EQ(columnOps(ops, 50, kColourRed), std::vector<CanvasOp>{cut});
  // 500 * 200 / 1000 = 100 lines, so the bar reaches up to row 210 - 100 = 110.
  const CanvasOp half{CanvasOp::Line, 51, 110, 51, 210, kColourRed, CanvasOp::TopLeft, {}};
  EXPECT_EQ(columnOps(ops, 51, kColourRed), std::vector<CanvasOp>{half});
  // 1 * 200 / 1000 is below one line and becomes 0. A bin that isn't empty must still be visible,
  // so it gets a pixel at row 209, just above the bottom line.
  const CanvasOp pixel{CanvasOp::Pixel, 52, 209, 52, 209, kColourRed, CanvasOp::TopLeft, {}};
  EXPECT_EQ(columnOps(ops, 52, kColourRed), std::vector<CanvasOp>{pixel});
  EXPECT_TRUE(columnOps(ops, 53, kColourRed).empty());  // an empty bin, no marks
}

TEST(HistogramBands, LogarithmicScale) {
  HistogramArray bins{};
  bins[0] = 1;      // ln 1 = 0: one pixel
  bins[1] = 150;    // ln 150 / ln 10001 of the height: 108 lines
  bins[2] = 10001;  // the full height
  const BandSpec band{50, 10, 200, kColourRed, &bins, 10001};
  const std::vector<CanvasOp> ops = bandOps(band, true, false);
  EXPECT_EQ(columnOps(ops, 50, kColourRed), (std::vector<CanvasOp>{pixelOp(50, 209, kColourRed)}));
  // ln 150 / ln 10001 is about 0.544, and 0.544 * 200 = 108.8 is cut to 108. The top is therefore
  // row 210 - 108 = 102.
  EXPECT_EQ(columnOps(ops, 51, kColourRed),
            (std::vector<CanvasOp>{lineOp(51, 102, 51, 210, kColourRed)}));
  EXPECT_EQ(columnOps(ops, 52, kColourRed),
            (std::vector<CanvasOp>{lineOp(52, 10, 52, 210, kColourRed)}));
  // The middle label is the geometric middle.
  const auto label = std::find_if(ops.begin(), ops.end(), [](const CanvasOp& op) {
    return op.kind == CanvasOp::Text && op.anchor == CanvasOp::BaselineRight;
  });
  // The iterator is read below, so a missing label must end the test here.
  ASSERT_NE(label, ops.end());
  // The square root of 10001 is about 100.005, shown without its fraction. A linear scale would
  // have 5000 at the same height.
  EXPECT_EQ(label->text, "100");
  EXPECT_EQ(label->y1, 110);
}

// The arguments are count, maximum, height and the logarithmic switch. The divisor is the maximum
// itself or its logarithm, so a linear maximum of 0 and a logarithmic maximum of 1 both need an
// answer without a division.
TEST(HistogramBands, ZeroDivisorsGiveNoBars) {
  EXPECT_EQ(barHeight(5, 0, 200, false), 0);
  EXPECT_EQ(barHeight(5, 1, 200, true), 0);  // ln 1 = 0
  EXPECT_EQ(barHeight(0, 0, 200, true), 0);
  EXPECT_EQ(barHeight(1000, 1000, 200, false), 200);
}

TEST(HistogramBands, EmptyBinsGetYellowMarksOverEverything) {
  HistogramArray bins{};
  bins[10] = 3;
  const BandSpec band{50, 138, 100, kColourGreen, &bins, 3};
  const std::vector<CanvasOp> ops = bandOps(band, false, true);
  // The mark fills the band from its top row 138 to row 237. It stops one row short of the bottom
  // line at 138 + 100 = 238, unlike a bar, which runs down to that line.
  const CanvasOp mark{CanvasOp::Line, 50, 138, 50, 237, kColourYellow, CanvasOp::TopLeft, {}};
  EXPECT_EQ(columnOps(ops, 50, kColourYellow), std::vector<CanvasOp>{mark});
  EXPECT_TRUE(columnOps(ops, 60, kColourYellow).empty());
  int marks = 0;
  for (const CanvasOp& op : ops) {
    marks += op.colour == kColourYellow ? 1 : 0;
  }
  // One mark for each of the 256 bins except bin 10.
  EXPECT_EQ(marks, 255);
  // Later operations paint over earlier ones, so the marks have to be at the end of the list to
  // stay visible.
  EXPECT_EQ(ops.back().colour, kColourYellow);  // drawn last
}

TEST(HistogramBands, FrameTicksAndLabels) {
  HistogramArray bins{};
  bins[0] = 999;
  const BandSpec band{50, 266, 100, kColourBlue, &bins, 999};
  const std::vector<CanvasOp> ops = bandOps(band, false, false);
  // Compares every field, including the direction of a line and the anchor of a text. Swapping the
  // two ends of a frame line would fail here although it looks the same on screen.
  auto has = [&ops](const CanvasOp& op) {
    return std::find(ops.begin(), ops.end(), op) != ops.end();
  };
  // The bottom line spans the 256 bin columns, 50 to 305. The two side lines stand one column
  // outside them, at 49 and 306, so they don't cover the first or the last bar.
  EXPECT_TRUE(has(lineOp(50, 366, 305, 366, kColourBlack)));
  EXPECT_TRUE(has(lineOp(49, 366, 49, 266, kColourBlack)));
  EXPECT_TRUE(has(lineOp(306, 366, 306, 266, kColourBlack)));
  // The ticks mark the middles: row 266 + 50 = 316 on the side and column 50 + 127 = 177 at the
  // bottom.
  EXPECT_TRUE(has(lineOp(48, 316, 52, 316, kColourBlack)));
  EXPECT_TRUE(has(lineOp(177, 364, 177, 368, kColourBlack)));
  EXPECT_TRUE(has(textOp(47, 266, CanvasOp::TopRight, "999")));
  // Half of 999 is 499.5, and the label shows it cut to 499.
  EXPECT_TRUE(has(textOp(47, 316, CanvasOp::BaselineRight, "499")));
  EXPECT_TRUE(has(textOp(297, 369, CanvasOp::TopLeft, "255")));
  // The lowest labels fit on the canvas with the 12-pixel font.
  EXPECT_LE(369 + 14, kCanvasHeight);
}

// ---- Window rules -----------------------------------------------------------------------

TEST(HistogramRules, Height) {
  struct Case {
    int mode;
    bool mono;
    bool tall;
    // Empty means that the window already has the right height, so no resize is asked for.
    std::optional<int> change;
  };
  // Only mode 0 with a colour image needs the tall window of 420. A grey image overrides the mode,
  // and the unknown mode 7 counts as a small window of 270.
  for (const Case& c : std::vector<Case>{{0, false, false, 420},
                                         {0, false, true, std::nullopt},
                                         {4, false, true, 270},
                                         {4, false, false, std::nullopt},
                                         {0, true, true, 270},
                                         {7, false, true, 270}}) {
    EXPECT_EQ(heightChange(c.mode, c.mono, c.tall), c.change) << c.mode << c.mono << c.tall;
  }
}

TEST(HistogramRules, ScaleField) {
  struct Case {
    const char* text;
    bool restore;
    int fixedMax;
    bool redraw;
  };
  // Text beyond 99999999 is refused: the old text comes back, the maximum stays and nothing is
  // redrawn. That includes the long row of nines, which overflows 64 bits. Empty text, words and
  // numbers below 10 stay in the field and cause a redraw, but the old maximum of 1000 remains in
  // use.
  for (const Case& c : std::vector<Case>{{"123456789", true, 1000, false},
                                         {"100000000", true, 1000, false},
                                         {"99999999", false, 99999999, true},
                                         {"5", false, 1000, true},
                                         {"10", false, 10, true},
                                         {"", false, 1000, true},
                                         {"abc", false, 1000, true},
                                         {"-20", false, 1000, true},
                                         {"99999999999999999999999", true, 1000, false},
                                         {" 250", false, 250, true}}) {
    const ScaleFieldResult r = applyScaleField(c.text, 1000);
    EXPECT_EQ(r.restoreText, c.restore) << c.text;
    EXPECT_EQ(r.fixedMax, c.fixedMax) << c.text;
    EXPECT_EQ(r.redraw, c.redraw) << c.text;
  }
}

TEST(HistogramRules, WindowComesBackIntoTheScreenWithItsSize) {
  const ScreenRect screen{0, 0, 1920, 1080};
  struct Case {
    ScreenRect in;
    ScreenRect out;
  };
  // The window is 490 by 420 and is moved, not cut. Its largest left edge is 1920 - 490 = 1430 and
  // its largest top edge 1080 - 420 = 660. Each axis is corrected alone, as the last case shows:
  // it is too far right and too high.
  for (const Case& c : std::vector<Case>{
           {{100, 100, 590, 520}, {100, 100, 590, 520}},
           {{-5000, -300, -4510, 120}, {0, 0, 490, 420}},
           {{30000, 30000, 30490, 30420}, {1430, 660, 1920, 1080}},
           {{1800, -10, 2290, 410}, {1430, 0, 1920, 420}},
       }) {
    const ScreenRect r = moveIntoScreen(c.in, screen);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST(HistogramRules, WindowPositionIsEightLittleEndianBytes) {
  const auto bytes = encodeWindowPosition(-2, 0x01020304);
  // -2 in two's complement is 0xFFFFFFFE, so its lowest byte FE comes first.
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1}));
  EXPECT_EQ(decodeWindowPosition(bytes.data(), 8), (std::pair<int, int>(-2, 0x01020304)));
  // Fewer than eight bytes or a null pointer give an empty result rather than a position.
  EXPECT_FALSE(decodeWindowPosition(bytes.data(), 7));
  EXPECT_FALSE(decodeWindowPosition(nullptr, 8));
}

TEST(HistogramRules, GreyImageForcesLuminanceUntilTheNextColourImage) {
  FeedUiState state;
  state.comboShown = ModeGreen;
  // The last argument is the chosen mode, which stays green in each call. The grey image changes
  // only what the combo box shows, so the choice can return with the next colour image.
  state = applyImageFormat(state, 0, ModeGreen);
  EXPECT_TRUE(state.mono);
  EXPECT_TRUE(state.forcedMono);
  EXPECT_FALSE(state.comboEnabled);
  EXPECT_EQ(state.comboShown, ModeLuma);
  state = applyImageFormat(state, 5, ModeGreen);  // unknown format: unchanged
  EXPECT_TRUE(state.mono);
  state = applyImageFormat(state, 2, ModeGreen);
  EXPECT_FALSE(state.mono);
  EXPECT_FALSE(state.forcedMono);
  EXPECT_TRUE(state.comboEnabled);
  EXPECT_EQ(state.comboShown, ModeGreen);
}

TEST(HistogramThrottle, OneImagePerTwoHundredMillisecondsAcrossCallers) {
  HistogramThrottle throttle;
  EXPECT_TRUE(throttle.admit(1000));
  EXPECT_FALSE(throttle.admit(1199));
  // 1200 is 200 ms after the admitted 1000 but only 1 ms after the refused 1199. A refused image
  // must not restart the interval, or a fast camera would get no further image through.
  EXPECT_TRUE(throttle.admit(1200));
  EXPECT_FALSE(throttle.admit(1300));
  // Many threads at one instant: exactly one passes.
  std::atomic<int> passed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The counter is atomic because the threads add to it at the same time. The references stay
    // valid because all threads are joined before the test goes on.
    threads.emplace_back([&] { passed += throttle.admit(5000) ? 1 : 0; });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(passed.load(), 1);
  // The first image of the process passes whatever the clock says.
  HistogramThrottle fresh;
  // Time 0 must not be mistaken for an image admitted at 0, which would leave a difference of 0 ms
  // and a refusal.
  EXPECT_TRUE(fresh.admit(0));
}

}  // namespace
}  // namespace zorvi::server
