// Image files of the save command, read back with Qt's image readers.
#include "server/document/image_saving.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "orbelin/colorformat.h"

namespace fs = std::filesystem;
using namespace zorvi::server;
using Orbelin::MemBuffer;

namespace {

/// The test pattern's colour of pixel (x, y), counted from the top line.
int red(int x, int y) {
  // The mask wraps the value into 0 to 255: at (60, 20) the sum 260 becomes 4. The three colours
  // use different factors for x and y, so swapped channels or a flipped picture change the values.
  return (x * 4 + y) & 0xff;
}
int green(int x, int y) {
  return (y * 5 + x) & 0xff;
}
int blue(int x, int y) {
  return ((x + y) * 2 + 40) & 0xff;
}
int grey(int x, int y) {
  return (x * 29 + y * 13) & 0xff;
}

/// A buffer of the format filled with the pattern: grey for Y800 (top-down) and RGB8
/// (bottom-up), colour for RGB24 and RGB32 (bottom-up).
std::unique_ptr<MemBuffer> patternBuffer(Orbelin::tColorformatEnum cf, long w, long h) {
  // Filled by hand in the memory layout of each format, so the writers' handling of line order and
  // channel order is tested against known colours.
  auto b = std::make_unique<MemBuffer>(Orbelin::FrameTypeInfo::make(cf, w, h), 0);
  const int bpp = b->getBitsPerPixel() / 8;
  const bool bottomUp = cf != Orbelin::eY800;
  for (long y = 0; y < h; ++y) {
    std::uint8_t* row = b->getPtr() + (bottomUp ? h - 1 - y : y) * w * bpp;
    for (long x = 0; x < w; ++x) {
      std::uint8_t* p = row + x * bpp;
      const int xi = static_cast<int>(x), yi = static_cast<int>(y);
      if (bpp == 1) {
        p[0] = static_cast<std::uint8_t>(grey(xi, yi));
      } else {
        // Memory order is blue, green, red. A fourth byte, if there is one, is set to 0.
        p[0] = static_cast<std::uint8_t>(blue(xi, yi));
        p[1] = static_cast<std::uint8_t>(green(xi, yi));
        p[2] = static_cast<std::uint8_t>(red(xi, yi));
        if (bpp == 4) {
          p[3] = 0;
        }
      }
    }
  }
  return b;
}

/// The mean difference of a channel between the file and the pattern (0 only when
/// every pixel is equal).
double meanDifference(const QImage& img, bool isGrey) {
  // Absolute differences are added up, so errors in opposite directions can't cancel each other
  // out.
  long sum = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (isGrey) {
        // For a pixel with three equal channels qGray returns that same value, so grey files are
        // compared without a conversion error.
        sum += std::abs(qGray(c) - grey(x, y));
      } else {
        sum += std::abs(qRed(c) - red(x, y)) + std::abs(qGreen(c) - green(x, y)) +
               std::abs(qBlue(c) - blue(x, y));
      }
    }
  }
  // The mean is per channel: grey counts one value for each pixel, colour three. The image must
  // not be empty, which the caller checks before.
  return static_cast<double>(sum) / (img.width() * img.height() * (isGrey ? 1 : 3));
}

class ImageSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a string constant, because mkdtemp replaces the X characters in
    // place.
    char tmpl[] = "/tmp/zorvi_image_saving_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // One test takes the write permission from the folder. Without giving it back, the files in it
    // could not be deleted. The error code variants keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

struct FileCase {
  const char* name;
  Orbelin::tColorformatEnum format;
  long width;
  long height;
  ImageFileType type;
  // The format name Qt must report for the file, which shows that the content fits the requested
  // type.
  const char* reader;
  int depth;         ///< bits per pixel of the file as Qt reads it (0: not checked)
  double tolerance;  ///< mean difference per channel
};

class ImageFileCases : public ImageSavingTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ImageFileCases, ReadBackMatchesTheFrame) {
  const FileCase& c = GetParam();
  auto buffer = patternBuffer(c.format, c.width, c.height);
  const fs::path path = dir_ / (std::string(c.name) + defaultExtension(c.type));
  const ImageSaveResult r = saveImageFile({path, c.type}, *buffer, 95);
  ASSERT_TRUE(r.ok) << r.detail;

  QImageReader reader(QString::fromStdString(path.string()));
  EXPECT_EQ(reader.format().toStdString(), c.reader);
  const QImage img = reader.read();
  ASSERT_FALSE(img.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(img.width(), c.width);
  EXPECT_EQ(img.height(), c.height);
  // The colour JPEG case has depth 0 and skips this check.
  if (c.depth != 0) {
    EXPECT_EQ(img.depth(), c.depth);
  }
  const bool isGrey = c.format == Orbelin::eY800 || c.format == Orbelin::eRGB8;
  // A tolerance of 0, used for BMP and PNG, demands that every pixel is equal. Only the lossy JPEG
  // cases allow a difference.
  EXPECT_LE(meanDifference(img, isGrey), c.tolerance);
  if (isGrey) {
    EXPECT_TRUE(img.isGrayscale());
  }
}

// The BMP lines take 13, 21, 7 * 3 = 21 and 10 * 3 = 30 bytes, padded to 16, 24, 24 and 32. Qt
// gives colour images back with 32 bits per pixel, so that is the expected depth even where the
// file stores 24.
INSTANTIATE_TEST_SUITE_P(
    Formats, ImageFileCases,
    ::testing::Values(
        // BMP: 8 bits for the grey formats, 24 otherwise; widths that need row padding.
        FileCase{"bmp_y800_w13", Orbelin::eY800, 13, 7, ImageFileType::Bmp, "bmp", 8, 0},
        FileCase{"bmp_rgb8_w21", Orbelin::eRGB8, 21, 5, ImageFileType::Bmp, "bmp", 8, 0},
        FileCase{"bmp_rgb24_w7", Orbelin::eRGB24, 7, 9, ImageFileType::Bmp, "bmp", 32, 0},
        FileCase{"bmp_rgb32_w10", Orbelin::eRGB32, 10, 3, ImageFileType::Bmp, "bmp", 32, 0},
        // PNG is lossless in both kinds.
        FileCase{"png_y800", Orbelin::eY800, 33, 17, ImageFileType::Png, "png", 8, 0},
        FileCase{"png_rgb24", Orbelin::eRGB24, 31, 19, ImageFileType::Png, "png", 32, 0},
        FileCase{"png_rgb32", Orbelin::eRGB32, 16, 16, ImageFileType::Png, "png", 32, 0},
        // JPEG at quality 95 stays close to the frame.
        FileCase{"jpeg_y800", Orbelin::eY800, 64, 48, ImageFileType::Jpeg, "jpeg", 8, 3},
        FileCase{"jpeg_rgb24", Orbelin::eRGB24, 64, 48, ImageFileType::Jpeg, "jpeg", 0, 6}),
    [](const ::testing::TestParamInfo<FileCase>& test) { return std::string(test.param.name); });

TEST_F(ImageSavingTest, BmpFileSizeCountsPaddedRowsAndPalette) {
  auto grey8 = patternBuffer(Orbelin::eY800, 13, 7);
  auto rgb = patternBuffer(Orbelin::eRGB24, 13, 7);
  ASSERT_TRUE(saveImageBMP(dir_ / "g.bmp", *grey8).ok);
  ASSERT_TRUE(saveImageBMP(dir_ / "c.bmp", *rgb).ok);
  // File header, info header, a palette of 256 entries of 4 bytes, then 7 lines of 13 bytes padded
  // to 16.
  EXPECT_EQ(fs::file_size(dir_ / "g.bmp"), 14u + 40u + 1024u + 16u * 7u);
  // No palette here. A line has 13 * 3 = 39 bytes and is padded to 40.
  EXPECT_EQ(fs::file_size(dir_ / "c.bmp"), 14u + 40u + 40u * 7u);
}

TEST_F(ImageSavingTest, JpegGrowsWithQuality) {
  auto buffer = patternBuffer(Orbelin::eRGB24, 160, 120);
  ASSERT_TRUE(saveImageJPEG(dir_ / "q75.jpg", *buffer, 75).ok);
  ASSERT_TRUE(saveImageJPEG(dir_ / "q95.jpg", *buffer, 95).ok);
  EXPECT_LT(fs::file_size(dir_ / "q75.jpg"), fs::file_size(dir_ / "q95.jpg"));
}

TEST_F(ImageSavingTest, JpegQualityOutsideTheRangeIsAnErrorWithoutAFile) {
  auto buffer = patternBuffer(Orbelin::eRGB24, 8, 8);
  // The nearest values on both sides of the range 1 to 100.
  for (int quality : {0, 101}) {
    const ImageSaveResult r = saveImageJPEG(dir_ / "bad.jpg", *buffer, quality);
    EXPECT_FALSE(r.ok) << quality;
    EXPECT_EQ(r.messageId, kMsgJpegNotWritten);
    EXPECT_FALSE(fs::exists(dir_ / "bad.jpg"));
  }
}

TEST_F(ImageSavingTest, CapitalJpegExtensionWritesJpegBytes) {
  auto buffer = patternBuffer(Orbelin::eRGB24, 16, 16);
  // The filter says BMP, but the extension wins whatever its case, and the path keeps its
  // spelling.
  const ImageSaveTarget t = chooseImageSaveTarget(dir_ / "Shot.JPEG", ImageFileType::Bmp);
  EXPECT_EQ(t.type, ImageFileType::Jpeg);
  EXPECT_EQ(t.path, dir_ / "Shot.JPEG");
  ASSERT_TRUE(saveImageFile(t, *buffer, 80).ok);
  QImageReader reader(QString::fromStdString(t.path.string()));
  EXPECT_EQ(reader.format().toStdString(), "jpeg");
}

TEST(ImageSaveTarget, ExtensionDecidesOtherwiseTheFilterIsAppended) {
  struct Case {
    const char* chosen;
    ImageFileType filter;
    const char* path;
    ImageFileType type;
  };
  // A known extension sets the type and leaves the path unchanged. An unknown one such as .tif is
  // kept and the filter's extension is added after it. A trailing dot doesn't count as an
  // extension, so b. becomes b..bmp. Only the file name is examined, so the dot in the folder
  // a.png has no effect.
  const Case cases[] = {
      {"/a/b.bmp", ImageFileType::Jpeg, "/a/b.bmp", ImageFileType::Bmp},
      {"/a/b.Jpg", ImageFileType::Bmp, "/a/b.Jpg", ImageFileType::Jpeg},
      {"/a/b.jpeg", ImageFileType::Png, "/a/b.jpeg", ImageFileType::Jpeg},
      {"/a/b.PNG", ImageFileType::Bmp, "/a/b.PNG", ImageFileType::Png},
      {"/a/b", ImageFileType::Png, "/a/b.png", ImageFileType::Png},
      {"/a/b.tif", ImageFileType::Jpeg, "/a/b.tif.jpg", ImageFileType::Jpeg},
      {"/a/b.", ImageFileType::Bmp, "/a/b..bmp", ImageFileType::Bmp},
      {"/a.png/b", ImageFileType::Bmp, "/a.png/b.bmp", ImageFileType::Bmp},
  };
  for (const Case& c : cases) {
    const ImageSaveTarget t = chooseImageSaveTarget(c.chosen, c.filter);
    EXPECT_EQ(t.path.string(), c.path) << c.chosen;
    EXPECT_EQ(t.type, c.type) << c.chosen;
  }
}

TEST(ImageSaveTarget, LongPathsAreKeptWhole) {
  // The whole path has 312 characters. Nothing is opened, so the folder needn't exist. A path cut
  // short would lose its extension and fall back to the BMP filter.
  const std::string dir = "/x/" + std::string(300, 'd') + "/";
  const ImageSaveTarget t = chooseImageSaveTarget(dir + "img.jpeg", ImageFileType::Bmp);
  EXPECT_EQ(t.path.string(), dir + "img.jpeg");
  EXPECT_EQ(t.type, ImageFileType::Jpeg);
}

TEST(ImageSaveSetting, StoredValuesKeepTheirMeaning) {
  EXPECT_EQ(imageFileTypeFromSetting(0), ImageFileType::Bmp);
  EXPECT_EQ(imageFileTypeFromSetting(1), ImageFileType::Jpeg);
  EXPECT_EQ(imageFileTypeFromSetting(2), ImageFileType::Png);
  // Values outside 0 to 2 fall back to BMP, so a damaged setting still gives a usable type.
  EXPECT_EQ(imageFileTypeFromSetting(7), ImageFileType::Bmp);
  EXPECT_EQ(imageFileTypeFromSetting(-1), ImageFileType::Bmp);
  EXPECT_EQ(dialogFileName(ImageFileType::Jpeg), "*.jpg");
  // The number is what the settings store, so reordering the enum would change the meaning of
  // saved settings.
  EXPECT_EQ(static_cast<int>(ImageFileType::Png), 2);
}

/// Writes in a child process whose file size limit is 4 KiB (the write then fails
/// with EFBIG); the child's exit code is 0 when the writer reported the message id
/// and left no file behind.
int writeWithSizeLimit(ImageFileType type, const fs::path& path) {
  // The limit is set in a child process because it would otherwise hold for the rest of the test
  // program. SIGXFSZ is ignored there, since its default action would end the child before the
  // write could return an error.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 256 * 256 * 3 = 196608 bytes of pixels, far above the limit of 4096.
    auto buffer = patternBuffer(Orbelin::eRGB24, 256, 256);
    std::uint32_t seed = 12345;  // noise: no writer gets it below the limit
    for (std::uint32_t i = 0; i < buffer->getBufferSize(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Takes the top byte, because the low bits of such a generator repeat after short periods
      // and would compress well.
      buffer->getPtr()[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    const ImageSaveResult r = saveImageFile({path, type}, *buffer, 100);
    const int expected = type == ImageFileType::Bmp    ? kMsgBmpNotWritten
                         : type == ImageFileType::Jpeg ? kMsgJpegNotWritten
                                                       : kMsgPngNotWritten;
    // Each failure has its own code: 1 for a reported success, 2 for a wrong id or an empty
    // detail, 3 for a file left behind. The child leaves through _exit, so it doesn't run the exit
    // handlers inherited from the test program.
    int code = 0;
    if (r.ok) {
      code = 1;
    } else if (r.messageId != expected || r.detail.empty()) {
      code = 2;
    } else if (fs::exists(path)) {
      code = 3;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 100 plus the signal number, which can't be confused with the
  // codes 0 to 3.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(ImageSavingTest, WriteErrorLeavesNoPartialFile) {
  for (ImageFileType type : {ImageFileType::Bmp, ImageFileType::Jpeg, ImageFileType::Png}) {
    const fs::path path = dir_ / (std::string("big") + defaultExtension(type));
    EXPECT_EQ(writeWithSizeLimit(type, path), 0) << static_cast<int>(type);
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(ImageSavingTest, ReadOnlyFolderReportsTheErrorOfTheType) {
  // The permission bits don't stop root, so the saves would succeed.
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into read-only folders";
  }
  // The execute bit stays set because it is needed to look up names in the folder, and the read
  // bit because is_empty lists it.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto buffer = patternBuffer(Orbelin::eY800, 8, 8);
  EXPECT_EQ(saveImageBMP(dir_ / "a.bmp", *buffer).messageId, kMsgBmpNotWritten);
  EXPECT_EQ(saveImageJPEG(dir_ / "a.jpg", *buffer, 50).messageId, kMsgJpegNotWritten);
  EXPECT_EQ(saveImagePNG(dir_ / "a.png", *buffer).messageId, kMsgPngNotWritten);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ImageSavingTest, FolderAtThePathIsLeftAlone) {
  const fs::path path = dir_ / "taken.bmp";
  // The folder is empty, so a plain remove call would delete it. Cleaning up after a failed save
  // must therefore not touch what the writer didn't create.
  fs::create_directory(path);
  auto buffer = patternBuffer(Orbelin::eRGB24, 8, 8);
  const ImageSaveResult r = saveImageBMP(path, *buffer);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.messageId, kMsgBmpNotWritten);
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(ImageSavingTest, ExistingReadOnlyFileIsNeitherChangedNorDeleted) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root writes into read-only files";
  }
  const fs::path path = dir_ / "keep.png";
  auto buffer = patternBuffer(Orbelin::eRGB24, 8, 8);
  ASSERT_TRUE(saveImagePNG(path, *buffer).ok);
  const auto size = fs::file_size(path);
  // Only the file is read-only, the folder stays writable. Deleting the file would still be
  // possible, so its survival shows that the failed save doesn't remove it.
  fs::permissions(path, fs::perms::owner_read);
  EXPECT_FALSE(saveImagePNG(path, *buffer).ok);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), size);
}

}  // namespace
