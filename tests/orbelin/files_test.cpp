// BMP and JPEG files, read back with a standard image reader.
#include <QImage>
#include <QImageReader>

#include <filesystem>

#include "tests/orbelin/fixture.h"

using namespace Orbelin;
using namespace orbelin_test;

namespace {

// Gives each test its own directory, named after the process id and the test, so that test
// programs running side by side do not overwrite each other's files.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("orbelin_files_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A parameterised test's name contains a slash, as in AStandardReaderOpensThemUpright/0, so
    // the path can be two levels deep and needs the call that creates parents too.
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Runs a short live session and returns the newest frame, converted to sinkFormat. The checks
  // are EXPECT because gtest's ASSERT macros return without a value, which a function returning a
  // pointer cannot do.
  tMemBufferPtr grab(const wchar_t* format, tColorformatEnum sinkFormat) {
    Grabber g;
    EXPECT_TRUE(g.openDevByDisplayName(kCamHD));
    EXPECT_TRUE(g.setVideoFormat(format));
    auto sink = FrameHandlerSink::create(sinkFormat, 2);
    g.setSinkType(sink);
    g.startLive(false);
    waitFor([&] { return sink->getFrameCount() >= 1; });
    g.stopLive();
    return sink->getLastAcqMemBuffer();
  }
  std::filesystem::path dir;
};

}  // namespace

struct BmpCase {
  const wchar_t* format;
  tColorformatEnum sink;
  tColorformatEnum save;
  int depth;
};

class BmpFiles : public Files, public ::testing::WithParamInterface<BmpCase> {};

TEST_P(BmpFiles, AStandardReaderOpensThemUpright) {
  auto b = grab(GetParam().format, GetParam().sink);
  ASSERT_TRUE(b);
  const auto path = (dir / "frame.bmp").string();
  ASSERT_FALSE(saveToFileBMP(*b, path, GetParam().save).isError());
  QImage img(QString::fromStdString(path), "BMP");
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.width(), 640);
  EXPECT_EQ(img.height(), 480);
  // The reader may load a 24-bit file as a 32-bit image, so every depth other than 8 is folded to
  // 24 before comparing.
  EXPECT_EQ(img.depth() == 8 ? 8 : 24, GetParam().depth);
  // The top-left cell of the code strip is white (the sync byte starts with a 1), the
  // bottom-left corner lies in the grey ramp.
  EXPECT_GT(qGray(img.pixel(2, 2)), 200);
  // In an upside-down image the white cell and the ramp would trade places, so this check and the
  // one above catch a wrong row order together.
  EXPECT_LT(qGray(img.pixel(2, 478)), 180);
  // Top-down files are standard too.
  const auto top = (dir / "top.bmp").string();
  ASSERT_FALSE(saveToFileBMP(*b, top, GetParam().save, true).isError());
  QImage t(QString::fromStdString(top), "BMP");
  ASSERT_FALSE(t.isNull());
  EXPECT_EQ(t.pixel(2, 2), img.pixel(2, 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpFiles,
                         ::testing::Values(BmpCase{L"Y800 (640x480)", eY800, eRGB8, 8},
                                           BmpCase{L"RGB32 (640x480)", eRGB8, eRGB8, 8},
                                           BmpCase{L"UYVY (640x480)", eRGB32, eRGB24, 24},
                                           BmpCase{L"RGB32 (640x480)", eRGB32, eRGB24, 24},
                                           BmpCase{L"RGB24 (640x480)", eRGB24, eRGB24, 24}));

TEST_F(Files, JpegAtTwoQualities) {
  auto b = grab(L"RGB32 (640x480)", eRGB32);
  ASSERT_TRUE(b);
  const auto low = (dir / "low.jpg").string(), high = (dir / "high.jpg").string();
  ASSERT_FALSE(saveToFileJPEG(*b, low, 10).isError());
  ASSERT_FALSE(saveToFileJPEG(*b, high, 95).isError());
  QImage a(QString::fromStdString(low), "JPEG"), c(QString::fromStdString(high), "JPEG");
  ASSERT_FALSE(a.isNull());
  ASSERT_FALSE(c.isNull());
  EXPECT_EQ(c.size(), QSize(640, 480));
  EXPECT_LT(std::filesystem::file_size(low), std::filesystem::file_size(high));
  // The better file is closer to the frame (red bar at x = 5/8 of the width).
  const QRgb red = c.pixel(5 * 80 + 40, 200);
  // x = 5 * 80 + 40 = 440 is the middle of the sixth of eight 80-pixel bars, 40 pixels from either
  // edge. The limits are loose because compression shifts the exact values.
  EXPECT_GT(qRed(red), 150);
  EXPECT_LT(qGreen(red), 60);
  auto grey = grab(L"Y800 (640x480)", eY800);
  const auto g = (dir / "grey.jpg").string();
  ASSERT_FALSE(saveToFileJPEG(*grey, g, 75).isError());
  QImage gi(QString::fromStdString(g), "JPEG");
  EXPECT_TRUE(gi.isGrayscale());
}

TEST_F(Files, ErrorsAreReported) {
  auto b = grab(L"RGB32 (640x480)", eRGB32);
  ASSERT_TRUE(b);
  // 0 and 101 must be refused for their value alone. The last call uses 50, a valid quality, so
  // that it gets as far as the file and fails there.
  EXPECT_EQ(saveToFileJPEG(*b, (dir / "q.jpg").string(), 0).getVal(), eINVALID_PARAM_VAL);
  EXPECT_EQ(saveToFileJPEG(*b, (dir / "q.jpg").string(), 101).getVal(), eINVALID_PARAM_VAL);
  EXPECT_EQ(saveToFileBMP(*b, (dir / "missing" / "x.bmp").string()).getVal(), eFILE_ERROR);
  EXPECT_EQ(saveToFileJPEG(*b, (dir / "missing" / "x.jpg").string(), 50).getVal(), eFILE_ERROR);
  // The library-wide last error has to hold the same code that the failed call returned.
  EXPECT_EQ(getLastError().getVal(), eFILE_ERROR);
}
