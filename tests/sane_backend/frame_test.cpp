// The backend's own logic: the server's bitmap turned into SANE rows, and the
// state it keeps per program.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sane_backend/frame.h"
#include "sane_backend/program_state.h"
#include "server_link/protocol.h"
#include "tests/support/private_namespace.h"

namespace zorvi::sane {
namespace {

/// A packed bitmap as the server delivers it: pixel (x, y) counted from the top
/// has the channels B = x, G = y, R = x + y (8 bits: index x + 2y through a
/// palette whose entry i is B = i, G = 255 - i, R = i / 2).
std::vector<std::uint8_t> bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  // Bytes not overwritten below, such as row padding and the fourth byte of a 32-bit pixel, keep
  // 0xEE, so a converter that mistakes them for pixels gives visibly wrong values.
  std::vector<std::uint8_t> dib(link::bitmapSize(width, height, bits), 0xEE);
  auto put32 = [&dib](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      dib[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  // Fields not set below, among them the compression, must read as zero (an uncompressed bitmap)
  // and not as the 0xEE fill.
  std::memset(dib.data(), 0, 40);
  put32(0, 40);
  put32(4, width);
  put32(8, height);
  dib[12] = 1;
  dib[14] = static_cast<std::uint8_t>(bits);
  std::size_t pixels = 40;
  if (bits == 8) {
    for (int i = 0; i < 256; ++i) {
      dib[40 + 4 * i] = static_cast<std::uint8_t>(i);
      dib[41 + 4 * i] = static_cast<std::uint8_t>(255 - i);
      dib[42 + 4 * i] = static_cast<std::uint8_t>(i / 2);
      dib[43 + 4 * i] = 0;
    }
    pixels += 1024;
  }
  const std::uint64_t row = link::bitmapRowLength(width, bits);
  for (std::uint32_t y = 0; y < height; ++y) {
    // Row y from the top lies height - 1 - y rows into the data: with 9 rows, y = 0 is written
    // last in memory and y = 8 right after the header or palette.
    std::uint8_t* at = dib.data() + pixels + (height - 1 - y) * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (bits == 8) {
        at[x] = static_cast<std::uint8_t>(x + 2 * y);
      } else {
        std::uint8_t* p = at + x * (bits / 8);
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(x + y);
      }
    }
  }
  return dib;
}

/// The expected B, G, R of a pixel of bitmap().
std::array<std::uint8_t, 3> expected(std::uint32_t x, std::uint32_t y, std::uint32_t bits) {
  if (bits == 8) {
    const auto i = static_cast<std::uint8_t>(x + 2 * y);
    return {i, static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)};
  }
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x + y)};
}

// One conversion and its expected outcome. `got` differs from `wanted` where the request has
// swapped corners or reaches past the frame.
struct ConvertCase {
  const char* name;
  std::uint32_t bits;
  Mode mode;
  Area wanted;
  Area got;  // the area of the frame the result must show
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, GivesTopDownRowsOfTheArea) {
  const ConvertCase& c = GetParam();
  constexpr std::uint32_t kW = 13, kH = 9;  // odd widths: padded rows in every depth
  const std::vector<std::uint8_t> dib = bitmap(kW, kH, c.bits);
  const ConvertResult r = convertBitmap(dib.data(), dib.size(), kW, kH, c.bits, c.mode, c.wanted);
  ASSERT_TRUE(r.frame) << r.error;
  const Frame& f = *r.frame;
  const std::uint32_t channels = c.mode == Mode::Color ? 3 : 1;
  ASSERT_EQ(f.width, c.got.right - c.got.left);
  ASSERT_EQ(f.height, c.got.bottom - c.got.top);
  // Rows of a Frame are packed, without the bitmap's padding: 13 colour pixels take 39 bytes, not
  // 40.
  ASSERT_EQ(f.bytesPerLine, f.width * channels);
  ASSERT_EQ(f.bytes.size(), std::size_t{f.bytesPerLine} * f.height);
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      const auto bgr = expected(x + static_cast<std::uint32_t>(c.got.left),
                                y + static_cast<std::uint32_t>(c.got.top), c.bits);
      const std::uint8_t* p = f.bytes.data() + y * f.bytesPerLine + x * channels;
      if (c.mode == Mode::Color) {
        ASSERT_EQ(p[0], bgr[2]) << x << "," << y;
        ASSERT_EQ(p[1], bgr[1]) << x << "," << y;
        ASSERT_EQ(p[2], bgr[0]) << x << "," << y;
      } else {
        // The expectation uses the backend's own luminance(), so this checks the pixel position
        // and channel order, not the grey weights.
        ASSERT_EQ(p[0], luminance(bgr[0], bgr[1], bgr[2])) << x << "," << y;
      }
    }
  }
}

// Larger than the test frame, so each case using it also relies on the area being clamped to 13 x
// 9.
constexpr Area kAll{0, 0, 16384, 16384};
// Right and bottom edges are exclusive: {10, 5, 400, 400} ends as {10, 5, 13, 9}, 3 pixels by 4.
// OnePixel is the last pixel (12, 8), palette index 28, expected as R 14, G 227, B 28.
INSTANTIATE_TEST_SUITE_P(
    Depths, Convert,
    ::testing::Values(ConvertCase{"Grey8AsColor", 8, Mode::Color, kAll, {0, 0, 13, 9}},
                      ConvertCase{"Grey8AsGray", 8, Mode::Gray, kAll, {0, 0, 13, 9}},
                      ConvertCase{"Rgb24AsColor", 24, Mode::Color, kAll, {0, 0, 13, 9}},
                      ConvertCase{"Rgb24AsGray", 24, Mode::Gray, kAll, {0, 0, 13, 9}},
                      ConvertCase{"Rgb32AsColor", 32, Mode::Color, kAll, {0, 0, 13, 9}},
                      ConvertCase{"CutInside", 24, Mode::Color, {3, 2, 7, 8}, {3, 2, 7, 8}},
                      ConvertCase{"CornersSwapped", 24, Mode::Gray, {7, 8, 3, 2}, {3, 2, 7, 8}},
                      ConvertCase{
                          "CutPastTheEdge", 32, Mode::Gray, {10, 5, 400, 400}, {10, 5, 13, 9}},
                      ConvertCase{"OnePixel", 8, Mode::Color, {12, 8, 13, 9}, {12, 8, 13, 9}}),
    [](const ::testing::TestParamInfo<ConvertCase>& test) { return test.param.name; });

// The cases share one valid 24-bit bitmap and spoil the arguments that describe it. The huge size
// is there because 0xFFFFFFFF squared times 3 bytes exceeds even 64 bits, and a wrapped product
// could seem to fit.
TEST(ConvertErrors, RefuseWhatDoesNotHoldTheAnnouncedImage) {
  const std::vector<std::uint8_t> dib = bitmap(13, 9, 24);
  struct {
    const char* name;
    std::size_t available;
    std::uint32_t width, height, bits;
    Area wanted;
  } cases[] = {
      {"short by one byte", dib.size() - 1, 13, 9, 24, kAll},
      {"header of another width", dib.size(), 12, 9, 24, kAll},
      {"header of another depth", dib.size(), 13, 9, 32, kAll},
      {"16 bits", dib.size(), 13, 9, 16, kAll},
      {"zero width", dib.size(), 0, 9, 24, kAll},
      {"huge announced size", dib.size(), 0xFFFFFFFFu, 0xFFFFFFFFu, 24, kAll},
      {"area right of the frame", dib.size(), 13, 9, 24, {20, 0, 30, 9}},
      {"empty area", dib.size(), 13, 9, 24, {4, 4, 4, 8}},
  };
  for (const auto& c : cases) {
    const ConvertResult r =
        convertBitmap(dib.data(), c.available, c.width, c.height, c.bits, Mode::Color, c.wanted);
    EXPECT_FALSE(r.frame) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
  // No data at all has to be refused from the length, before the header is read through the null
  // pointer.
  EXPECT_FALSE(convertBitmap(nullptr, 0, 13, 9, 24, Mode::Color, kAll).frame);
}

class State : public test::NamespaceTest {
 protected:
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
};

TEST_F(State, IsKeptPerProgramAndSurvivesAnyBytes) {
  const auto file = stateFile("simple-scan");
  EXPECT_EQ(file, ns.root() / "config" / "zorvi" / "sane" / "simple-scan.state");
  // A leading dot, slashes and spaces are escaped, so a program name stays a single file name; the
  // dots further on stay as they are.
  EXPECT_EQ(stateFile("../a b/.x").filename(), "%2E.%2Fa%20b%2F.x.state");
  ProgramState state;
  state.width = 642;
  state.height = 480;
  // Settings are opaque bytes: a zero, 0xFF and the final CR LF could be lost by handling them as
  // text or trimming the end.
  state.settings = {'<', 'd', '>', '\n', 0, 0xFF, '\r', '\n'};
  std::string error;
  ASSERT_TRUE(saveState(file, state, error)) << error;
  const ProgramState back = loadState(file);
  EXPECT_EQ(back.width, 642u);
  EXPECT_EQ(back.height, 480u);
  EXPECT_EQ(back.settings, state.settings);
  // Another program has none.
  EXPECT_TRUE(loadState(stateFile("xsane")).settings.empty());
}

TEST_F(State, MalformedFilesGiveAnEmptyState) {
  const auto file = stateFile("gimp");
  std::filesystem::create_directories(file.parent_path());
  // In turn: an empty file, no header, another version number, a width that is no number, and a
  // width too large for 32 bits.
  for (const char* text : {"", "garbage\n<d/>", "zorvi-sane-state 2 1 1\n<d/>",
                           "zorvi-sane-state 1 x 1\n<d/>", "zorvi-sane-state 1 99999999999 1\n"}) {
    std::ofstream(file, std::ios::trunc) << text;
    const ProgramState state = loadState(file);
    EXPECT_TRUE(state.settings.empty()) << text;
    EXPECT_EQ(state.width, 0u) << text;
  }
}

TEST_F(State, AnUnwritableFolderIsReportedNotThrown) {
  // A regular file at this path stops the folder from being created whatever rights the test runs
  // with, which removed write permission would not do for root.
  std::ofstream(ns.root() / "config") << "a file where the folder should be";
  std::string error;
  EXPECT_FALSE(saveState(stateFile("scanimage"), ProgramState{}, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zorvi::sane
