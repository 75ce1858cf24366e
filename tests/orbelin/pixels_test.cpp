// Pixel arithmetic: conversions, de-Bayering of the known picture, rotation, the frame
// code, and the device description parser.
#include <cmath>

#include "orbelin/pixels/pixels.h"
#include "orbelin/sim/description.h"
#include "orbelin/sim/picture.h"
#include "tests/orbelin/fixture.h"

using namespace Orbelin;
using namespace orbelin_test;

namespace {

// Pixels are stored as B, G, R and an opaque alpha of 255. Rows are packed without padding, so a
// view over the result needs a stride of w * 4.
std::vector<std::uint8_t> flatRGB32(long w, long h, std::uint8_t r, std::uint8_t g,
                                    std::uint8_t b) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(w * h * 4));
  for (std::size_t i = 0; i < v.size(); i += 4) {
    v[i] = b;
    v[i + 1] = g;
    v[i + 2] = r;
    v[i + 3] = 255;
  }
  return v;
}

}  // namespace

// Sends one grey level from RGB32 into each listed format and back. Grey has equal channels, so
// chroma and palette differences matter little and one channel can stand for the level. The width
// is even because UYVY and YUY2 share chroma between two neighbouring pixels.
TEST(Convert, RoundTripsThroughEveryFormatKeepGreyLevels) {
  const long w = 16, h = 4;
  auto src = flatRGB32(w, h, 180, 180, 180);
  for (auto cf : {eRGB24, eRGB565, eRGB555, eRGB8, eY800, eUYVY, eYUY2}) {
    FrameTypeInfo t = FrameTypeInfo::make(cf, w, h);
    std::vector<std::uint8_t> mid(t.buffersize), back(src.size());
    auto midView = Pixels::viewOf(mid.data(), t);
    ASSERT_TRUE(Pixels::convert(Pixels::ConstImageView(src.data(), w, h, w * 4, eRGB32), midView))
        << getColorformatName(cf);
    ASSERT_TRUE(Pixels::convert(midView, Pixels::ImageView{back.data(), w, h, w * 4, eRGB32}));
    for (std::size_t i = 0; i < back.size(); i += 4) {
      // The tolerance covers the bits lost on the way: 180 in five bits is 22, which expands to
      // 176 or 181 depending on the method, both within 5. Only green is compared.
      EXPECT_NEAR(back[i + 1], 180, 5) << getColorformatName(cf);
      // The listed formats carry no usable alpha, so the conversion back to RGB32 has to write 255
      // itself.
      EXPECT_EQ(back[i + 3], 255) << getColorformatName(cf);
    }
  }
}

TEST(Convert, BottomUpAndTopDownViewsKeepThePictureUpright) {
  // RGB32 (bottom-up) -> Y800 (top-down): the top line stays the top line.
  const long w = 4, h = 2;
  FrameTypeInfo rgb = FrameTypeInfo::make(eRGB32, w, h);
  std::vector<std::uint8_t> px(rgb.buffersize, 0);
  std::fill(px.begin() + w * 4, px.end(), 255);  // memory row 1 = picture top line: white
  std::vector<std::uint8_t> grey(w * h);
  ASSERT_TRUE(Pixels::convert(Pixels::viewOf(static_cast<const std::uint8_t*>(px.data()), rgb),
                              Pixels::viewOf(grey.data(), FrameTypeInfo::make(eY800, w, h))));
  // grey[0] starts the top line and grey[w] the second one. If the views ignored the differing row
  // orders, these two values would come out exchanged.
  EXPECT_EQ(grey[0], 255);
  EXPECT_EQ(grey[w], 0);
}

// Builds the test name by using the enum values as table indices, so both tables must follow the
// enum order: eGR with eBilinear gives "GRBilinear". GoogleTest needs the names to be unique and
// free of spaces or punctuation.
std::string debayerName(
    const ::testing::TestParamInfo<std::tuple<tStartPattern, tDeBayerMode>>& test) {
  static const char* const patterns[] = {"BG", "GB", "GR", "RG"};
  static const char* const modes[] = {"Nearest", "Bilinear", "EdgeSensing"};
  return std::string(patterns[std::get<0>(test.param)]) + modes[std::get<1>(test.param)];
}

class DeBayerKnownPicture
    : public ::testing::TestWithParam<std::tuple<tStartPattern, tDeBayerMode>> {};

TEST_P(DeBayerKnownPicture, FlatAreasComeBackExactlyAndTheWrongPatternDoesNot) {
  // Mosaic a picture of flat colour blocks with each pattern and de-Bayer it again.
  const long w = 64, h = 32;
  std::vector<std::uint8_t> pic(static_cast<std::size_t>(w * h * 4));
  // Colours are listed as R, G, B but written below as B, G, R. Each block is 16 pixels wide, so x
  // / 16 stays within 0 to 3 for a width of 64; x = 20, for example, picks the green block.
  const std::uint8_t colours[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 180, 60}};
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      const auto* c = colours[x / 16];
      std::uint8_t* p = &pic[static_cast<std::size_t>((y * w + x) * 4)];
      p[0] = c[2];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = 255;
    }
  }
  const auto [pattern, mode] = GetParam();
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(w * h)), out(pic.size());
  Pixels::ConstImageView src(pic.data(), w, h, w * 4, eRGB32);
  Pixels::ImageView by8{raw.data(), w, h, w, eBY8};
  // mosaic keeps one byte per pixel, chosen by the start pattern, so the raw view has a stride of
  // w. Using the same pattern in debayer must then undo it.
  ASSERT_TRUE(Pixels::mosaic(src, by8, pattern));
  Pixels::ImageView dst{out.data(), w, h, w * 4, eRGB32};
  ASSERT_TRUE(Pixels::debayer(by8, dst, pattern, mode));
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) {
      // Keeps offsets 3 to 12 of each block. Colours don't change from row to row, so the first
      // and last rows are compared as well.
      if (x % 16 < 3 || x % 16 > 12)
        continue;  // block edges interpolate across colours
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = static_cast<std::size_t>((y * w + x) * 4 + c);
        ASSERT_EQ(out[i], pic[i]) << "x " << x << " y " << y << " channel " << c;
      }
    }
  }
  // The swapped pattern (R and B exchanged) gives other colours.
  const tStartPattern wrong = static_cast<tStartPattern>(3 - pattern);
  ASSERT_TRUE(Pixels::debayer(by8, dst, wrong, mode));
  // Looks at the red byte of pixel (8, 8), in the middle of the first block. The right pattern
  // gives 200 there, while exchanging red and blue brings in the block's blue level of 40.
  EXPECT_NE(out[static_cast<std::size_t>((8 * w + 8) * 4 + 2)], 200);
}

// Four patterns times three modes make 12 cases.
INSTANTIATE_TEST_SUITE_P(PatternsAndModes, DeBayerKnownPicture,
                         ::testing::Combine(::testing::Values(eBG, eGB, eGR, eRG),
                                            ::testing::Values(eNearestColor, eBilinear,
                                                              eEdgeSensing)),
                         debayerName);

class DeBayerCamera : public ::testing::TestWithParam<std::tuple<tStartPattern, tDeBayerMode>> {};

// Grabs a live frame through the de-Bayer transform and compares it with a reference picture
// rendered for the same frame number. Pattern and mode are set before the stream starts, so the
// first delivered frame already uses them.
TEST_P(DeBayerCamera, TheBayerCameraMatchesItsReferencePictureWithTheRightPattern) {
  const auto [pattern, mode] = GetParam();
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(kCamBayer));
  ASSERT_TRUE(g.setVideoFormat(L"BY8 (640x480)"));
  g.getDeBayerTransform()->setStartPattern(pattern);
  g.getDeBayerTransform()->setMode(mode);
  auto sink = FrameHandlerSink::create(eRGB32, 2);
  ASSERT_TRUE(g.setSinkType(sink));
  ASSERT_TRUE(g.startLive(false));
  ASSERT_TRUE(waitFor([&] { return sink->getFrameCount() >= 1; }));
  g.stopLive();
  // Read after stopLive, so that the pixels and the frame number used for the reference come from
  // one settled buffer.
  auto b = sink->getLastAcqMemBuffer();
  std::vector<std::uint8_t> ref;
  SIZE size;
  ASSERT_TRUE(Sim::renderReferencePicture(kCamBayer, b->getFrameNumber(), ref, size));
  ASSERT_EQ(size, (SIZE{640, 480}));
  // Compare the bars (below the stamps, away from bar edges): the device's pattern is BG.
  auto view = Pixels::viewOf(static_cast<const std::uint8_t*>(b->getPtr()), b->getFrameType());
  long exact = 0, total = 0, redExact = 0, redTotal = 0;
  // The odd steps of 7 and 3 land on even and odd rows and columns alike, so all four sites of the
  // 2x2 mosaic are sampled.
  for (long y = 100; y < 300; y += 7) {
    for (long x = 0; x < 640; x += 3) {
      bool edge = false;
      for (long dx = -3; dx <= 3 && !edge; ++dx) {
        // Clamping keeps the neighbour inside the row at both picture ends: x = 0 looks at columns
        // 0 to 3 only. A sample is skipped when a pixel within three columns differs in B, G or R.
        const long xx = std::clamp(x + dx, 0L, 639L);
        edge = std::memcmp(&ref[static_cast<std::size_t>((y * 640 + xx) * 4)],
                           &ref[static_cast<std::size_t>((y * 640 + x) * 4)], 3) != 0;
      }
      if (edge)
        continue;
      ++total;
      const std::uint8_t* r = &ref[static_cast<std::size_t>((y * 640 + x) * 4)];
      // The captured row is reached through view.stride because RGB32 frames are stored bottom-up,
      // whereas ref is indexed from the top line. Three bytes are compared, leaving alpha out.
      const bool same = std::memcmp(view.data + y * view.stride + x * 4, r, 3) == 0;
      exact += same;
      if (r[2] > 150 && r[1] < 50 && r[0] < 50) {  // the red bar
        ++redTotal;
        redExact += same;
      }
    }
  }
  // These two limits keep the checks below from passing on nothing: with no samples, exact ==
  // total and redExact == 0 would both hold.
  ASSERT_GT(total, 1000);
  ASSERT_GT(redTotal, 50);
  // Only the red bar is judged for wrong patterns, because an area with equal channels, such as
  // grey, looks the same under any pattern.
  if (pattern == eBG) {
    EXPECT_EQ(exact, total);
  } else {
    EXPECT_EQ(redExact, 0);  // a wrong start pattern never gives the red bar back
  }
}

INSTANTIATE_TEST_SUITE_P(PatternsAndModes, DeBayerCamera,
                         ::testing::Combine(::testing::Values(eBG, eGB, eGR, eRG),
                                            ::testing::Values(eNearestColor, eBilinear,
                                                              eEdgeSensing)),
                         debayerName);

TEST(Geometry, RotateFlipMapsPixelsClockwiseThenMirrors) {
  // 3x2 grey picture with distinct values.
  const std::uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  std::uint8_t dst[6] = {};
  Pixels::ConstImageView s(src, 3, 2, 3, eY800);
  ASSERT_TRUE(Pixels::rotateFlip(s, Pixels::ImageView{dst, 2, 3, 2, eY800}, 90, false, false));
  // The rows 1 2 3 / 4 5 6 turned clockwise become 4 1 / 5 2 / 6 3.
  EXPECT_EQ(std::vector<int>(dst, dst + 6), (std::vector<int>{4, 1, 5, 2, 6, 3}));
  ASSERT_TRUE(Pixels::rotateFlip(s, Pixels::ImageView{dst, 3, 2, 3, eY800}, 0, true, false));
  EXPECT_EQ(std::vector<int>(dst, dst + 6), (std::vector<int>{3, 2, 1, 6, 5, 4}));
  // Shows that rotation comes first: 270 degrees gives 3 6 / 2 5 / 1 4, and the vertical flip then
  // reverses the rows to 1 4 / 2 5 / 3 6.
  ASSERT_TRUE(Pixels::rotateFlip(s, Pixels::ImageView{dst, 2, 3, 2, eY800}, 270, false, true));
  EXPECT_EQ(std::vector<int>(dst, dst + 6), (std::vector<int>{1, 4, 2, 5, 3, 6}));
  // A quarter turn swaps width and height, so a 3x2 destination for a 3x2 source must be refused.
  EXPECT_FALSE(Pixels::rotateFlip(s, Pixels::ImageView{dst, 3, 2, 3, eY800}, 90, false, false));
}

// Stamps a number once, then decodes it from 16 variants: four angles times four flip
// combinations.
TEST(FrameCode, SurvivesEveryRotationAndFlip) {
  const long w = 320, h = 240;
  FrameTypeInfo t = FrameTypeInfo::make(eRGB32, w, h);
  std::vector<std::uint8_t> px(t.buffersize, 90);
  Sim::stampFrameNumber(px.data(), SIZE{w, h}, eRGB32, 123456789u);
  EXPECT_EQ(Sim::decodeFrameNumber(px.data(), t).value_or(0), 123456789u);
  auto view = Pixels::viewOf(static_cast<const std::uint8_t*>(px.data()), t);
  for (int angle : {0, 90, 180, 270}) {
    // Bit 0 of flips is the horizontal flip and bit 1 the vertical one, so 0 to 3 covers none,
    // each alone and both.
    for (int flips = 0; flips < 4; ++flips) {
      const bool swap = angle % 180 != 0;
      // At 90 and 270 degrees the output is 240x320 instead of 320x240; rotateFlip rejects a
      // destination that doesn't match.
      FrameTypeInfo ot = FrameTypeInfo::make(eRGB32, swap ? h : w, swap ? w : h);
      std::vector<std::uint8_t> out(ot.buffersize);
      ASSERT_TRUE(
          Pixels::rotateFlip(view, Pixels::viewOf(out.data(), ot), angle, flips & 1, flips & 2));
      EXPECT_EQ(Sim::decodeFrameNumber(out.data(), ot).value_or(0), 123456789u)
          << angle << " " << flips;
    }
  }
  std::vector<std::uint8_t> blank(t.buffersize, 0);
  // Checks has_value directly, since value_or(0) could not tell a missing code from a decoded 0.
  EXPECT_FALSE(Sim::decodeFrameNumber(blank.data(), t).has_value());
}

TEST(CutRect, CopiesTheRectangle) {
  std::uint8_t src[16];
  for (int i = 0; i < 16; ++i)
    src[i] = static_cast<std::uint8_t>(i);
  std::uint8_t dst[4];
  ASSERT_TRUE(Pixels::cutRect(Pixels::ConstImageView(src, 4, 4, 4, eY800), 1, 2,
                              Pixels::ImageView{dst, 2, 2, 2, eY800}));
  // Each source byte equals y * 4 + x, so the 2x2 cut at column 1, row 2 starts with 2 * 4 + 1 =
  // 9.
  EXPECT_EQ(std::vector<int>(dst, dst + 4), (std::vector<int>{9, 10, 13, 14}));
  // Column 3 plus a width of 2 reaches 5, past the source width of 4; the cut has to fail rather
  // than be clipped.
  EXPECT_FALSE(Pixels::cutRect(Pixels::ConstImageView(src, 4, 4, 4, eY800), 3, 2,
                               Pixels::ImageView{dst, 2, 2, 2, eY800}));
}

// Pairs a faulty description with a piece of text its error message must contain.
struct BadDescription {
  const char* xml;
  const char* mentions;
};

class Description : public ::testing::TestWithParam<BadDescription> {};

TEST_P(Description, MalformedDescriptionsAreRejectedWithTheLine) {
  std::vector<Sim::DeviceDef> devices;
  Error e;
  EXPECT_FALSE(Sim::parseDescription(GetParam().xml, devices, e));
  EXPECT_EQ(e.getVal(), eXML_ERROR);
  // Matches a substring, so the rest of the message may change freely. Of the cases below, only
  // the duplicate camera name also pins the line number.
  EXPECT_NE(e.toString().find(GetParam().mentions), std::string::npos) << e.toString();
}

// Each description is meant to break one rule, so the message shows which check caught it. Some
// faults are subtle: '64Ox48' holds a letter O instead of a zero, and 641 is an odd width for
// UYVY.
INSTANTIATE_TEST_SUITE_P(
    Cases, Description,
    ::testing::Values(
        BadDescription{"<cameras><camera", "camera description"},
        BadDescription{"<devices/>", "root element"},
        BadDescription{
            "<cameras><camera fps='30'><format colour='UYVY' sizes='640x480'/></camera></cameras>",
            "needs a \"name\""},
        BadDescription{"<cameras><camera name='a' fps='30'/></cameras>", "at least one format"},
        BadDescription{"<cameras><camera name='a' fps='30'><format colour='XYZ' "
                       "sizes='1x1'/></camera></cameras>",
                       "unknown colour format"},
        BadDescription{"<cameras><camera name='a' fps='30'><format colour='UYVY' "
                       "sizes='641x480'/></camera></cameras>",
                       "even"},
        BadDescription{"<cameras><camera name='a' fps='30'><format colour='Y800' "
                       "sizes='64Ox48'/></camera></cameras>",
                       "not a size"},
        BadDescription{"<cameras><camera name='a' fps='30 15'><format colour='Y800' "
                       "sizes='64x48'/></camera></cameras>",
                       "ascending"},
        BadDescription{
            "<cameras><camera name='a'><format colour='Y800' sizes='64x48'/></camera></cameras>",
            "frame rates"},
        BadDescription{"<cameras><camera name='a' fps='30' serial='xyz'><format colour='Y800' "
                       "sizes='64x48'/></camera></cameras>",
                       "hexadecimal"},
        BadDescription{"<cameras><camera name='a' fps='30' properties='warp'><format colour='Y800' "
                       "sizes='64x48'/></camera></cameras>",
                       "unknown property"},
        BadDescription{
            "<cameras>\n<camera name='a' fps='30'><format colour='Y800' sizes='64x48'/></camera>\n"
            "<camera name='a' fps='30'><format colour='Y800' sizes='64x48'/></camera></cameras>",
            "line 3: two cameras"}));

TEST(Description, TheBuiltInSetParses) {
  std::vector<Sim::DeviceDef> devices;
  Error e;
  ASSERT_TRUE(Sim::parseDescription(Sim::builtinDescription(), devices, e)) << e.toString();
  // The count is fixed, so adding or removing a built-in camera means changing it here too.
  EXPECT_EQ(devices.size(), 8u);
}
