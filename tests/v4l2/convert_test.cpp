/*
 * Checks the conversion of raw driver frames into the layouts the library hands out: row padding,
 * row order, byte order and JPEG decoding. A pixel mapping is looked up by fourcc and passed to
 * convertFrame with the source bytes, the source stride and a FrameLayout that fixes the size,
 * stride and row order of the result. JPEG input is made on the spot with TurboJPEG and needs a
 * JpegDecoder as well. Undersized, mismatched or damaged input has to be refused by a false
 * return, without a write outside the target buffer.
 */
#include "orbelin/v4l2/convert.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <random>
#include <vector>

namespace Orbelin::V4l2 {
namespace {

// The colour matters for JPEG alone, which can be decoded to RGB24 or RGB32. For other formats the
// first mapping is taken whatever its colour, so YUYV is found with the default argument too. A
// fourcc without a match gives a default-made mapping.
PixelMapping mappingOf(std::uint32_t fourcc, Colour colour = Colour::RGB24) {
  for (const auto& m : mapPixelFormat(fourcc)) {
    if (m.colour == colour || m.conversion != Conversion::DecodeJpeg)
      return m;
  }
  return {};
}

// Builds a picture whose decoded rows can be told apart. The chroma is not subsampled (4:4:4) and
// the quality is 95, so the colours survive closely enough for a tolerance of 3.
std::vector<std::uint8_t> encodeJpeg(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Top half in the given colour, bottom half black, to see the row order.
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      bool top = y < h / 2;
      p[0] = top ? r : 0;
      p[1] = top ? g : 0;
      p[2] = top ? b : 0;
    }
  }
  tjhandle tj = tjInitCompress();
  // A null pointer with size 0 makes TurboJPEG allocate the output itself. The bytes are therefore
  // copied into the vector first and then released with tjFree.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0), 0);
  std::vector<std::uint8_t> jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// The source has 12 + 8 = 20 bytes, because the last row may end after its pixels. A check for
// stride times height would ask for 24 and wrongly refuse the frame.
TEST(Convert, PackedRowsDropTheDriversPadding) {
  // 4x2 YUYV, 8 bytes of pixels per row, the driver pads rows to 12.
  std::vector<std::uint8_t> src = {1,    2, 3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE,
                                   0xEE, 9, 10, 11, 12, 13, 14, 15, 16};  // last row unpadded
  FrameLayout out{4, 2, 8, false};
  std::vector<std::uint8_t> dst(out.bytes());
  std::string error;
  ASSERT_TRUE(convertFrame(mappingOf(V4L2_PIX_FMT_YUYV), src.data(), src.size(), 12, out,
                           dst.data(), nullptr, &error))
      << error;
  EXPECT_EQ(dst,
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(Convert, BottomUpReversesTheRowsAndPadsRgbRows) {
  // 1x2 BGR24 frame into a bottom-up RGB24 frame with 4-byte rows.
  std::vector<std::uint8_t> src = {1, 2, 3, 4, 5, 6};
  FrameLayout out{1, 2, 4, true};
  // The target is prefilled with 0x77 so that the padding byte of each row shows whether it was
  // written. It must come out as 0.
  std::vector<std::uint8_t> dst(out.bytes(), 0x77);
  // A source stride of 0 means packed rows, here 3 bytes each. Row two (4, 5, 6) is stored first,
  // then row one.
  ASSERT_TRUE(convertFrame(mappingOf(V4L2_PIX_FMT_BGR24), src.data(), src.size(), 0, out,
                           dst.data(), nullptr, nullptr));
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{4, 5, 6, 0, 1, 2, 3, 0}));
}

TEST(Convert, Rgb24BytesAreSwappedToBgr) {
  std::vector<std::uint8_t> src = {10, 20, 30, 40, 50, 60};
  FrameLayout out{2, 1, 8, false};
  std::vector<std::uint8_t> dst(out.bytes());
  ASSERT_TRUE(convertFrame(mappingOf(V4L2_PIX_FMT_RGB24), src.data(), src.size(), 0, out,
                           dst.data(), nullptr, nullptr));
  // Two pixels fill 6 of the 8 bytes in the row. The last two stay 0.
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{30, 20, 10, 60, 50, 40, 0, 0}));
}

TEST(Convert, ShortBuffersAndBadStridesAreRefused) {
  // One byte less than the 2 rows of 8 that the frame needs.
  std::vector<std::uint8_t> src(15);
  FrameLayout out{4, 2, 8, false};
  std::vector<std::uint8_t> dst(out.bytes());
  std::string error;
  EXPECT_FALSE(convertFrame(mappingOf(V4L2_PIX_FMT_YUYV), src.data(), src.size(), 8, out,
                            dst.data(), nullptr, &error));
  EXPECT_EQ(error, "short frame");
  // With a stride of 6 the length would do, as 6 + 8 = 14 fits into 15 bytes. The refusal must
  // come from the stride being smaller than the 8 bytes of pixels in a row.
  EXPECT_FALSE(convertFrame(mappingOf(V4L2_PIX_FMT_YUYV), src.data(), src.size(), 6, out,
                            dst.data(), nullptr, &error));
  FrameLayout empty{0, 2, 8, false};
  EXPECT_FALSE(convertFrame(mappingOf(V4L2_PIX_FMT_YUYV), src.data(), src.size(), 8, empty,
                            dst.data(), nullptr, &error));
}

// The parameters are the target colour and whether the rows are stored bottom-up.
class JpegTest : public ::testing::TestWithParam<std::tuple<Colour, bool>> {};

// The upper half of the picture is coloured and the lower half black. The coloured row is
// therefore the first stored one when top-down and the last one when bottom-up. Both ends are
// checked, so a decoder that ignores the flag fails in two of the four cases.
TEST_P(JpegTest, DecodesToBgrInTheRowOrderAsked) {
  auto [colour, bottomUp] = GetParam();
  auto jpeg = encodeJpeg(16, 8, 200, 100, 50);
  FrameLayout out{16, 8, colourStride(colour, 16), bottomUp};
  std::vector<std::uint8_t> dst(out.bytes());
  JpegDecoder decoder;
  std::string error;
  ASSERT_TRUE(convertFrame(mappingOf(V4L2_PIX_FMT_MJPEG, colour), jpeg.data(), jpeg.size(), 0, out,
                           dst.data(), &decoder, &error))
      << error;
  const std::size_t bpp = colour == Colour::RGB32 ? 4 : 3;
  const std::uint8_t* first = dst.data();                  // first stored row
  const std::uint8_t* last = dst.data() + out.stride * 7;  // last stored row
  const std::uint8_t* coloured = bottomUp ? last : first;
  const std::uint8_t* black = bottomUp ? first : last;
  EXPECT_NEAR(coloured[0], 50, 3);  // B
  EXPECT_NEAR(coloured[1], 100, 3);
  EXPECT_NEAR(coloured[2], 200, 3);  // R
  EXPECT_LT(black[0] + black[1] + black[2], 10);
  // Red of the 16th and last pixel. It lies at the right place only if the decoder steps 4 bytes
  // per pixel for RGB32 and 3 for RGB24.
  EXPECT_NEAR(coloured[bpp * 15 + 2], 200, 3);
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegTest,
                         ::testing::Combine(::testing::Values(Colour::RGB24, Colour::RGB32),
                                            ::testing::Bool()),
                         [](const auto& test) {
                           // Gives the four combinations readable and distinct names such as
                           // RGB24BottomUp. GoogleTest accepts only letters, digits and
                           // underscores here.
                           return std::string(std::get<0>(test.param) == Colour::RGB24 ? "RGB24"
                                                                                       : "RGB32") +
                                  (std::get<1>(test.param) ? "BottomUp" : "TopDown");
                         });

TEST(Jpeg, WrongSizeAndGarbageAreRefused) {
  auto jpeg = encodeJpeg(16, 8, 1, 2, 3);
  // Twice as wide as the JPEG. Decoding must compare the sizes and not fill just the left part.
  FrameLayout out{32, 8, 96, false};
  std::vector<std::uint8_t> dst(out.bytes());
  JpegDecoder decoder;
  std::string error;
  EXPECT_FALSE(decoder.decode(jpeg.data(), jpeg.size(), Colour::RGB24, out, dst.data(), &error));
  EXPECT_EQ(error, "JPEG frame of another size");
  // The fixed seed makes each run use the same 50 damaged files.
  std::mt19937 random(7);
  for (int i = 0; i < 50; ++i) {
    std::vector<std::uint8_t> junk = jpeg;
    // The new length is below the full one, so each sample is cut short, possibly to nothing. The
    // loop condition then avoids a remainder by zero.
    junk.resize(random() % jpeg.size());
    for (int k = 0; k < 20 && !junk.empty(); ++k)
      junk[random() % junk.size()] ^= 0xFF;
    FrameLayout fits{16, 8, 48, false};
    std::vector<std::uint8_t> d(fits.bytes());
    // The result is not checked, because a cut or altered JPEG may still decode to some picture.
    // The layout fits the original size, so the decoder gets past the size check where the header
    // survived.
    decoder.decode(junk.data(), junk.size(), Colour::RGB24, fits, d.data(), &error);  // no crash
  }
  EXPECT_FALSE(decoder.decode(jpeg.data(), 2, Colour::RGB24, out, dst.data(), &error));
}

// Both the decoder and the error pointer are null: the call has to return false and must not write
// a message.
TEST(Jpeg, ConversionWithoutDecoderFails) {
  auto jpeg = encodeJpeg(16, 8, 1, 2, 3);
  FrameLayout out{16, 8, 48, false};
  std::vector<std::uint8_t> dst(out.bytes());
  EXPECT_FALSE(convertFrame(mappingOf(V4L2_PIX_FMT_MJPEG), jpeg.data(), jpeg.size(), 0, out,
                            dst.data(), nullptr, nullptr));
}

}  // namespace
}  // namespace Orbelin::V4l2
