// The host bitmap, image information and the memory-transfer strips.
#include "twain_source/host_bitmap.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <vector>

#include "server_link/protocol.h"

namespace zorvi::twain {
namespace {

namespace gm = zorvi::platform;

/// A packed DIB as the server sends it: pixel (x, y) of the top-down image has
/// channel c = (x * 7 + y * 13 + c * 31) & 0xff.
std::vector<std::uint8_t> serverImage(std::uint32_t width, std::uint32_t height,
                                      std::uint32_t bits) {
  // Rows are padded to a multiple of four bytes, so 641 pixels of 24 bits take 1923 bytes of
  // pixels in a row of 1924. The vector starts as zeros, which leaves that padding and the fourth
  // byte of each palette entry at 0.
  const std::size_t row = link::bitmapRowLength(width, bits);
  const std::size_t palette = bits == 8 ? 1024 : 0;
  std::vector<std::uint8_t> image(40 + palette + row * height, 0);
  BitmapInfoHeader header{40,
                          static_cast<std::int32_t>(width),
                          static_cast<std::int32_t>(height),
                          1,
                          static_cast<std::uint16_t>(bits),
                          0,
                          static_cast<std::uint32_t>(row * height),
                          0,
                          0,
                          bits == 8 ? 256u : 0u,
                          bits == 8 ? 256u : 0u};
  std::memcpy(image.data(), &header, sizeof header);
  for (std::uint32_t i = 0; i < (bits == 8 ? 256u : 0u); ++i) {
    // Equal blue, green and red make entry i the grey level i, so an 8-bit pixel's index is also
    // its brightness.
    image[40 + 4 * i] = image[41 + 4 * i] = image[42 + 4 * i] = static_cast<std::uint8_t>(i);
  }
  const std::size_t bytes = bits / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    // The bitmap is stored bottom-up: with a height of 4, the top row y = 0 lands in stored row 3.
    std::uint8_t* line = image.data() + 40 + palette + (height - 1 - y) * row;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (std::size_t c = 0; c < bytes; ++c) {
        // The cast wraps the sum modulo 256. Pixel (1, 1) has 7 + 13 + 62 = 82 in channel 2.
        line[x * bytes + c] = static_cast<std::uint8_t>(x * 7 + y * 13 + c * 31);
      }
    }
  }
  return image;
}

// Must stay the same formula as in serverImage. Channels count in bitmap byte order: 0 is blue, 1
// green and 2 red.
std::uint8_t expected(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 31);
}

// Owns the built bitmap and frees it when the test ends, also after a failed ASSERT. Let one Block
// hold a handle and do not copy it, since each copy would free the same memory. The handle is read
// directly as an address, without a lock.
struct Block {
  gm::GlobalHandle handle;
  ~Block() {
    if (handle)
      gm::globalFree(handle);
  }
  const std::uint8_t* bytes() const { return static_cast<const std::uint8_t*>(handle); }
  BitmapInfoHeader header() const {
    BitmapInfoHeader h{};
    std::memcpy(&h, bytes(), sizeof h);
    return h;
  }
};

// ---- Building ---------------------------------------------------------------------------

struct BuildCase {
  std::uint32_t width, height, bits;
  // Header, palette if there is one, and padded rows. Kept as a separate figure so that the test's
  // own arithmetic is checked against it.
  std::size_t hostSize;    // bytes of the host's bitmap
  std::uint16_t hostBits;  // bit count the host sees
};
// GoogleTest finds this overload by its name and prints the case as, say, 641x3x24 rather than as
// raw bytes.
void PrintTo(const BuildCase& c, std::ostream* os) {
  *os << c.width << 'x' << c.height << 'x' << c.bits;
}

class Build : public testing::TestWithParam<BuildCase> {};

TEST_P(Build, CopiesEveryPixel) {
  const BuildCase c = GetParam();
  const std::vector<std::uint8_t> image = serverImage(c.width, c.height, c.bits);
  const BuildResult result = buildHostBitmap(image.data(), image.size(), c.width, c.height, c.bits);
  ASSERT_EQ(result.status, BuildStatus::Ok);
  Block block{result.bitmap};
  // Only a lower bound, because an allocation may be larger than the size asked for.
  EXPECT_GE(gm::globalSize(block.handle), c.hostSize);
  const BitmapInfoHeader h = block.header();
  // The unary plus hands the macro a plain value instead of a reference to the header's field.
  EXPECT_EQ(+h.biBitCount, c.hostBits);
  const std::size_t row = link::bitmapRowLength(c.width, c.hostBits);
  EXPECT_EQ(+h.biSizeImage, row * c.height);
  const std::size_t start = 40 + (c.hostBits == 8 ? 1024 : 0);
  EXPECT_EQ(start + row * c.height, c.hostSize);
  // Counts the host's bytes per pixel, not the source's. A 32-bit source gives 3 here, so its
  // fourth byte has no counterpart in the result and the first three must have closed up.
  const std::size_t bytes = c.hostBits / 8;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint8_t* line = block.bytes() + start + (c.height - 1 - y) * row;
    for (std::uint32_t x = 0; x < c.width; ++x) {
      for (std::size_t ch = 0; ch < bytes; ++ch) {
        ASSERT_EQ(line[x * bytes + ch], expected(x, y, static_cast<std::uint32_t>(ch)))
            << x << "," << y;
      }
    }
    // Padding must be zero, not leftover memory. For 641 pixels of 24 bits this checks byte 1923
    // of each row.
    for (std::size_t pad = c.width * bytes; pad < row; ++pad)
      ASSERT_EQ(line[pad], 0);
  }
  if (c.hostBits == 8) {
    // Palette entry 200 starts at byte 40 + 800 = 840. Its colour bytes hold 200 and its reserved
    // byte 0.
    EXPECT_EQ(block.bytes()[40 + 4 * 200], 200);
    EXPECT_EQ(block.bytes()[40 + 4 * 200 + 3], 0);
  }
}

// The widths cover rows with and without padding: 640 grey pixels need none, 641 colour pixels
// need one byte, 642 need two. The 32-bit case reaches the host as 24 bits, so its 5 pixels take
// 15 bytes in a row of 16.
INSTANTIATE_TEST_SUITE_P(Formats, Build,
                         testing::Values(BuildCase{640, 480, 8, 40 + 1024 + 640 * 480, 8},
                                         BuildCase{641, 3, 24, 40 + 1924 * 3, 24},
                                         BuildCase{642, 2, 24, 40 + 1928 * 2, 24},
                                         BuildCase{5, 4, 32, 40 + 16 * 4, 24},
                                         BuildCase{3, 3, 8, 40 + 1024 + 4 * 3, 8}));

struct ConvertCase {
  const char* name;
  std::uint32_t width, height, bits;
  HostPixels pixels;
  std::uint16_t hostBits;
};
void PrintTo(const ConvertCase& c, std::ostream* os) {
  *os << c.name;
}

class Convert : public testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, GreyAndColourIntoWhatTheHostAllows) {
  const ConvertCase c = GetParam();
  const std::vector<std::uint8_t> image = serverImage(c.width, c.height, c.bits);
  const BuildResult result =
      buildHostBitmap(image.data(), image.size(), c.width, c.height, c.bits, c.pixels);
  ASSERT_EQ(result.status, BuildStatus::Ok);
  Block block{result.bitmap};
  const BitmapInfoHeader h = block.header();
  ASSERT_EQ(+h.biBitCount, c.hostBits);
  const std::size_t row = link::bitmapRowLength(c.width, c.hostBits);
  EXPECT_EQ(+h.biSizeImage, row * c.height);
  EXPECT_EQ(+h.biClrUsed, c.hostBits == 8 ? 256u : 0u);
  const std::size_t start = 40 + (c.hostBits == 8 ? 1024 : 0);
  ASSERT_GE(gm::globalSize(block.handle), start + row * c.height);
  if (c.hostBits == 8) {
    EXPECT_EQ(block.bytes()[40 + 4 * 77 + 1], 77);  // the grey ramp
  }
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint8_t* line = block.bytes() + start + (c.height - 1 - y) * row;
    for (std::uint32_t x = 0; x < c.width; ++x) {
      if (c.hostBits == 8) {
        // The arguments go in as blue, green, red. Pixel (0, 0) has 0, 31 and 62, which gives (75
        // * 31 + 38 * 62) / 128 = 36 after truncation.
        ASSERT_EQ(line[x], luminance(expected(x, y, 0), expected(x, y, 1), expected(x, y, 2)))
            << x << "," << y;
      } else {
        // A grey source has one channel, so its value must appear in all three bytes of the colour
        // pixel.
        for (std::uint32_t ch = 0; ch < 3; ++ch)
          ASSERT_EQ(line[3 * x + ch], expected(x, y, 0)) << x << "," << y;
      }
    }
    // For 37 grey pixels the row is 40 bytes long and bytes 37 to 39 are checked. For 33 colour
    // pixels it is 100 long and byte 99 is checked.
    for (std::size_t pad = c.width * (c.hostBits / 8); pad < row; ++pad)
      ASSERT_EQ(line[pad], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Convert,
                         testing::Values(ConvertCase{"Rgb24ToGrey", 37, 5, 24, HostPixels::Grey, 8},
                                         ConvertCase{"Rgba32ToGrey", 6, 3, 32, HostPixels::Grey, 8},
                                         ConvertCase{"GreyToRgb24", 33, 4, 8, HostPixels::Rgb, 24}),
                         [](const testing::TestParamInfo<ConvertCase>& test) {
                           return test.param.name;
                         });

// The arguments are blue, green and red with weights 15, 75 and 38, which add up to 128, so white
// stays 255. The sum is truncated once: truncating each term would give 29 + 149 + 75 = 253 for
// white.
TEST(Luminance, UsesTheHistogramsWeights) {
  EXPECT_EQ(luminance(0, 0, 0), 0);
  EXPECT_EQ(luminance(255, 255, 255), 255);
  EXPECT_EQ(luminance(255, 0, 0), 29);   // 15 * 255 / 128
  EXPECT_EQ(luminance(0, 255, 0), 149);  // 75 * 255 / 128
  EXPECT_EQ(luminance(0, 0, 255), 75);   // 38 * 255 / 128
}

struct BadCase {
  const char* name;
  std::uint32_t width, height, bits;  // announced
  std::int32_t headerWidth;           // written into the image's header
  std::size_t cut;                    // bytes missing at the end of the block
  std::uint32_t colours;              // biClrUsed
};
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class BadImage : public testing::TestWithParam<BadCase> {};

TEST_P(BadImage, IsRefusedBeforeAnythingIsCopied) {
  const BadCase c = GetParam();
  // Starts from a well-formed 8 x 4 image. An announced depth that serverImage is not meant to
  // build, such as 16, gets a 24-bit image, so the announcement alone carries the odd depth.
  std::vector<std::uint8_t> image =
      serverImage(8, 4, c.bits == 8 || c.bits == 24 || c.bits == 32 ? c.bits : 24);
  BitmapInfoHeader h{};
  std::memcpy(&h, image.data(), sizeof h);
  h.biWidth = c.headerWidth;
  h.biClrUsed = c.colours;
  std::memcpy(image.data(), &h, sizeof h);
  // The cut shortens only the length passed on; the vector keeps all its bytes. For 8 x 4 x 24 the
  // whole image is 40 + 24 * 4 = 136 bytes, and "Truncated" announces 135.
  const BuildResult r =
      buildHostBitmap(image.data(), image.size() - c.cut, c.width, c.height, c.bits);
  EXPECT_EQ(r.status, BuildStatus::BadImage);
  // A refusal returns no handle, so there is nothing to free and no Block is needed.
  EXPECT_EQ(+r.bitmap, nullptr);
}

// "AnnouncedTaller" would need 160 bytes where 136 are given. In "HugeFormat" the pixels take
// 0x40000 * 0x10000 bytes, which is 2 to the power 34 and would wrap to 0 in 32-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(Cases, BadImage,
                         testing::Values(BadCase{"Truncated", 8, 4, 24, 8, 1, 0},
                                         BadCase{"HeaderWidthDiffers", 8, 4, 24, 9, 0, 0},
                                         BadCase{"AnnouncedTaller", 8, 5, 24, 8, 0, 0},
                                         BadCase{"SixteenBits", 8, 4, 16, 8, 0, 0},
                                         BadCase{"PaletteOnColour", 8, 4, 24, 8, 0, 16},
                                         BadCase{"PaletteTooLong", 8, 4, 8, 8, 0, 257},
                                         BadCase{"PaletteTooShort", 8, 4, 8, 8, 0, 16},
                                         BadCase{"HugeFormat", 0x10000, 0x10000, 32, 8, 0, 0}),
                         [](const testing::TestParamInfo<BadCase>& test) {
                           return test.param.name;
                         });

// ---- Image information ----------------------------------------------------------------------

TEST(ImageInfo, DepthsOtherThanEightAndTwentyFourFailAfterTheSizes) {
  BitmapInfoHeader h{40, 10, 20, 1, 32, 0, 0, 0, 0, 0, 0};
  TW_IMAGEINFO info{};
  // The call fails on the depth of 32, yet the sizes and resolutions are already filled in. The
  // checks below fix that order.
  EXPECT_FALSE(imageInfoFromHeader(h, 1.0f, 2.0f, info));
  EXPECT_EQ(+info.ImageWidth, 10);
  EXPECT_EQ(+info.ImageLength, 20);
  EXPECT_EQ(+info.YResolution.Whole, 2);
  h.biBitCount = 24;
  ASSERT_TRUE(imageInfoFromHeader(h, 1.0f, 1.0f, info));
  EXPECT_EQ(+info.SamplesPerPixel, 3);
  EXPECT_EQ(+info.BitsPerSample[2], 8);
  EXPECT_EQ(+info.BitsPerSample[3], 0);
  EXPECT_EQ(+info.PixelType, TWPT_RGB);
  EXPECT_EQ(+info.Compression, TWCP_NONE);
}

// ---- Strips ---------------------------------------------------------------------------------

class Strips : public testing::Test {
 protected:
  // The slot takes over the handle, so the tests do not free it. A failed ASSERT in here ends only
  // this helper, not the test that called it.
  void offer(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
    const std::vector<std::uint8_t> image = serverImage(width, height, bits);
    const BuildResult r = buildHostBitmap(image.data(), image.size(), width, height, bits);
    ASSERT_EQ(r.status, BuildStatus::Ok);
    slot.offer(r.bitmap);
  }
  HostImage::StripStatus strip(bool first, std::vector<std::uint8_t>& buffer, bool rgb,
                               TW_IMAGEMEMXFER& xfer) {
    // Cleared before each call, so that the values a test reads afterwards come from that call and
    // not from the strip before.
    xfer = {};
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    xfer.Memory.Length = static_cast<TW_UINT32>(buffer.size());
    xfer.Memory.TheMem = buffer.data();
    return slot.memoryStrip(first, xfer, rgb);
  }
  HostImage slot;
};

TEST_F(Strips, HundredRowsInSixteenKilobyteBuffers) {
  offer(640, 100, 24);  // rows of 1920 bytes
  // 16384 / 1920 leaves room for 8 whole rows. 100 rows therefore go out as 12 strips of 8 and a
  // last one of 4, which starts at row 96.
  std::vector<std::uint8_t> buffer(16384);
  std::vector<std::uint32_t> offsets, rows;
  TW_IMAGEMEMXFER xfer{};
  HostImage::StripStatus status = HostImage::StripStatus::Strip;
  bool first = true;
  std::size_t strips = 0;
  while (status == HostImage::StripStatus::Strip) {
    status = strip(first, buffer, true, xfer);
    first = false;
    ++strips;
    offsets.push_back(+xfer.YOffset);
    rows.push_back(+xfer.Rows);
    EXPECT_EQ(+xfer.BytesPerRow, 1920u);
    EXPECT_EQ(+xfer.Columns, 640u);
    EXPECT_EQ(+xfer.BytesWritten, xfer.Rows * 1920u);
    // red, green, blue from the top of the image down
    const std::uint32_t y = xfer.YOffset;
    // The bitmap holds blue first, but with rgb set the strip holds red first, so byte 0 is
    // channel 2 and byte 2 is channel 0.
    EXPECT_EQ(buffer[0], expected(0, y, 2));
    EXPECT_EQ(buffer[2], expected(0, y, 0));
    // Checks pixel 5 of the strip's second row, which shows that rows follow each other downwards.
    // Even the last strip has a second row, since it holds 4.
    EXPECT_EQ(buffer[1920 + 3 * 5], expected(5, y + 1, 2));
  }
  EXPECT_EQ(status, HostImage::StripStatus::Done);
  EXPECT_EQ(strips, 13u);
  EXPECT_EQ(offsets[1], 8u);
  EXPECT_EQ(offsets[12], 96u);
  EXPECT_EQ(rows[12], 4u);
  // Fetching the last strip ends the transfer and empties the slot.
  EXPECT_FALSE(slot.holdsImage());
}

TEST_F(Strips, BufferShorterThanARowGetsNothing) {
  offer(6000, 2, 24);  // 18000 bytes a row
  std::vector<std::uint8_t> buffer(16384, 0xee);
  TW_IMAGEMEMXFER xfer{};
  // Only whole rows are delivered. With no room for one, the call still reports Strip, with 0 rows
  // and the buffer untouched, so a caller that loops on the status alone would make no progress.
  EXPECT_EQ(strip(true, buffer, true, xfer), HostImage::StripStatus::Strip);
  EXPECT_EQ(+xfer.Rows, 0u);
  EXPECT_EQ(+xfer.BytesWritten, 0u);
  EXPECT_EQ(buffer[0], 0xee);
}

TEST_F(Strips, GreyRowsGoOutAsTheyAre) {
  offer(5, 3, 8);
  std::vector<std::uint8_t> buffer(64);
  TW_IMAGEMEMXFER xfer{};
  ASSERT_EQ(strip(true, buffer, false, xfer), HostImage::StripStatus::Done);
  // Five grey pixels keep their padded row of 8 bytes. All three rows need 24 of the 64 bytes, so
  // the first call is also the last.
  EXPECT_EQ(+xfer.BytesPerRow, 8u);
  EXPECT_EQ(+xfer.Rows, 3u);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (std::uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(buffer[y * 8 + x], expected(x, y, 0));
  }
}

TEST_F(Strips, HandleBufferIsLocked) {
  offer(4, 2, 24);
  gm::GlobalHandle buffer = gm::globalAlloc(64);
  TW_IMAGEMEMXFER xfer{};
  // TheMem is now a memory handle, not an address, so the slot has to lock it before writing, as
  // the test does before reading.
  xfer.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
  xfer.Memory.Length = 64;
  xfer.Memory.TheMem = buffer;
  ASSERT_EQ(slot.memoryStrip(true, xfer, true), HostImage::StripStatus::Done);
  const auto* bytes = static_cast<const std::uint8_t*>(gm::globalLock(buffer));
  EXPECT_EQ(bytes[0], expected(0, 0, 2));
  // Rows are 12 bytes long, so this is the red byte of pixel (1, 1).
  EXPECT_EQ(bytes[12 + 3], expected(1, 1, 2));
  gm::globalUnlock(buffer);
  gm::globalFree(buffer);
}

TEST_F(Strips, NullBufferIsRefused) {
  // An image is present, so the refusal can only come from the null TheMem, which a length of 4096
  // does not make up for.
  offer(4, 2, 24);
  TW_IMAGEMEMXFER xfer{};
  xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
  xfer.Memory.Length = 4096;
  EXPECT_EQ(slot.memoryStrip(true, xfer, true), HostImage::StripStatus::BadBuffer);
}

TEST_F(Strips, NewImageDuringATransferWaitsForTheNext) {
  offer(4, 4, 8);
  std::vector<std::uint8_t> buffer(8);  // two rows a strip
  TW_IMAGEMEMXFER xfer{};
  ASSERT_EQ(strip(true, buffer, false, xfer), HostImage::StripStatus::Strip);
  // The slot must keep both images here: the rest of the first for the running transfer, and the
  // second until that transfer is done.
  offer(2, 2, 24);  // the client thread delivers the next image meanwhile
  ASSERT_EQ(strip(false, buffer, false, xfer), HostImage::StripStatus::Done);
  // The strip continues at row 2 of the first image, and the two pixel checks prove that its data
  // was not replaced by the new one.
  EXPECT_EQ(+xfer.YOffset, 2u);
  EXPECT_EQ(buffer[0], expected(0, 2, 0));
  EXPECT_EQ(buffer[4 + 3], expected(3, 3, 0));
  // the new image is ready for the next transfer
  BitmapInfoHeader h{};
  ASSERT_TRUE(slot.header(h));
  EXPECT_EQ(+h.biWidth, 2);
}

TEST_F(Strips, AnAbandonedTransferKeepsItsImage) {
  offer(4, 4, 8);
  std::vector<std::uint8_t> buffer(8);
  TW_IMAGEMEMXFER xfer{};
  ASSERT_EQ(strip(true, buffer, false, xfer), HostImage::StripStatus::Strip);
  // Ending the transfer early forgets the position but keeps the image. A follow-up call is then
  // NotStarted, and only a call with first set begins again, at row 0.
  slot.endTransfer();
  EXPECT_TRUE(slot.holdsImage());
  EXPECT_EQ(strip(false, buffer, false, xfer), HostImage::StripStatus::NotStarted);
  ASSERT_EQ(strip(true, buffer, false, xfer), HostImage::StripStatus::Strip);
  EXPECT_EQ(+xfer.YOffset, 0u);
}

TEST_F(Strips, NativeTakesTheImageOnce) {
  offer(4, 4, 8);
  // Ownership passes to the caller and the slot is left empty, so a second call returns null and
  // the test itself must free the handle.
  gm::GlobalHandle taken = slot.takeNative();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(slot.takeNative(), nullptr);
  gm::globalFree(taken);
}

}  // namespace
}  // namespace zorvi::twain
