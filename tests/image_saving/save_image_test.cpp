// The save command of a camera window: the real application, a document on a simulated
// camera and the save dialog under the offscreen platform. The user's answer to the
// dialog comes from its run hook; the files are read back with Qt's image readers and
// compared with the frame the document held.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orbelin/pixels/pixels.h"
#include "server/app/marvane_app.h"
#include "server/document/marvane_doc.h"
#include "server/document/save_image_dialog.h"
#include "server/framework/doc_view.h"
#include "server/framework/profile.h"
#include "tests/support/private_namespace.h"
#include "tests/support/server_app_fixture.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;

// Checks the save command from the chosen camera to the bytes on disk. A test gets a document with
// one held frame from openStill(), then save() runs the command while a hook stands in for the
// user: it first records what the dialog offers, then applies the given answer. Afterwards the
// test looks at the picture folder, the stored format in the profile, the document's JPEG quality
// and the message box log. The hook is static, so save() removes it before the locals it captured
// go away. The last test needs no document and drives the dialog itself.
const DeviceIdentity kGrey{L"Save Grey", L"Save Grey 00000201", L"Save Grey (00000201)"};
const DeviceIdentity kColour{L"Save Colour", L"Save Colour 00000202", L"Save Colour (00000202)"};

using test_support::pumpUntil;

// The fallback -1 keeps a value that was never stored apart from 0, which stands for BMP.
int storedFormat() {
  return getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SaveImageFormat"), -1);
}

/// What the user does in the dialog.
struct Answer {
  bool accept = true;
  QString path;
  ImageFileType filter = ImageFileType::Bmp;
  int quality = 0;  ///< 0: leave the slider
};

/// What the dialog showed when it opened.
struct Seen {
  int runs = 0;
  int quality = 0;
  ImageFileType type = ImageFileType::Bmp;
  QString fileName;
  long locksWhileOpen = 0;
};

class SaveImage : public test_support::ServerAppFixture {
 protected:
  SaveImage() : ServerAppFixture(ZORVI_SAVE_CAMERAS, "zorvi_save_image_test") {}
  void SetUp() override {
    ServerAppFixture::SetUp();
    dir_ = ns.root() / "pictures";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    CImageFileDialog::setRunHook({});
    ServerAppFixture::TearDown();
  }

  /// A document on the device that holds one frame that no other replaces.
  CMarvaneDoc* openStill(const DeviceIdentity& device) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    if (doc == nullptr || !doc->switchToDevice(device, true, /*silent=*/false, true)) {
      return nullptr;
    }
    // The device has been started, but its first frame comes later; without this wait the document
    // could still be without an image when live video stops.
    if (!pumpUntil([doc] { return doc->getCurrentImage() != nullptr; })) {
      return nullptr;
    }
    // Live video stops (no frame is on its way after this); the last frame stays the
    // window's image.
    doc->stopLive(false);
    return doc;
  }

  /// Runs the save command with the answer; returns what the dialog showed.
  Seen save(CMarvaneDoc& doc, const Answer& answer) {
    Seen seen;
    // Captures by reference: seen, answer and doc live until save() returns, and the hook is
    // removed before that. Its return value takes the place of the result the user's click would
    // give.
    CImageFileDialog::setRunHook([&](CImageFileDialog& dialog) {
      ++seen.runs;
      // What the dialog offers is read before the answer touches it, or a test would see its own
      // values instead of the remembered ones.
      seen.quality = dialog.quality();
      seen.type = dialog.typeIndex();
      seen.fileName = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) != nullptr
                          ? dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text()
                          : QString();
      if (const Orbelin::tMemBufferPtr b = doc.getSnapshotBuffer()) {
        seen.locksWhileOpen = b->getLockCount();
      }
      if (!answer.accept) {
        // A cancelled dialog is changed first, so that a command which kept values in spite of the
        // cancel would be noticed. A quality of 0 becomes 1 here, the slider's lowest value.
        dialog.setQuality(answer.quality != 0 ? answer.quality : 1);
        dialog.selectType(ImageFileType::Png);
        return static_cast<int>(QDialog::Rejected);
      }
      dialog.selectType(answer.filter);
      if (answer.quality != 0) {
        dialog.setQuality(answer.quality);
      }
      dialog.selectFile(answer.path);
      return static_cast<int>(QDialog::Accepted);
    });
    doc.saveImage(nullptr);
    CImageFileDialog::setRunHook({});
    return seen;
  }

  QString pathOf(const std::string& name) const {
    return QString::fromStdString((dir_ / name).string());
  }
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }

  fs::path dir_;
};

/// The frame as top-line-first RGB (R, G, B per pixel) or grey.
std::vector<std::uint8_t> framePixels(const Orbelin::MemBuffer& buffer, bool grey) {
  // Rows are packed without padding: a colour line of 322 pixels takes 966 bytes. The colour bytes
  // are in eRGB24 order, blue first, which is how meanDifference() reads them.
  const Orbelin::SIZE size = buffer.getSize();
  const long bpp = grey ? 1 : 3;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size.cx * size.cy * bpp));
  Orbelin::Pixels::ImageView dst{out.data(), size.cx, size.cy, size.cx * bpp,
                                 grey ? Orbelin::eY800 : Orbelin::eRGB24};
  // This has to be an EXPECT: GoogleTest's ASSERT macros return without a value and cannot be used
  // in a function that has a result.
  EXPECT_TRUE(Orbelin::Pixels::convert(
      Orbelin::Pixels::viewOf(buffer.getPtr(), buffer.getFrameType()), dst));
  return out;
}

/// The mean difference per channel between the file's pixels and the frame's.
double meanDifference(const QImage& img, const std::vector<std::uint8_t>& frame, bool grey) {
  // Both pictures must have the same size, because the frame is indexed with the image's width.
  // Differences are added as absolute values, so they cannot cancel out, and 0 means that no
  // compared value differs. Example: one channel off by 3 in a colour image of 2 pixels gives 3 /
  // (2 * 1 * 3) = 0.5.
  long sum = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QRgb c = img.pixel(x, y);
      if (grey) {
        // qGray() weighs the channels 11, 16 and 5 out of 32; for equal channels it returns the
        // value itself, as 32 * 90 / 32 = 90, so a lossless grey file compares exactly.
        sum += std::abs(qGray(c) - frame[static_cast<std::size_t>(y * img.width() + x)]);
      } else {
        // RGB24 stores blue, green, red.
        const std::uint8_t* p = &frame[static_cast<std::size_t>((y * img.width() + x) * 3)];
        sum += std::abs(qBlue(c) - p[0]) + std::abs(qGreen(c) - p[1]) + std::abs(qRed(c) - p[2]);
      }
    }
  }
  return static_cast<double>(sum) / (img.width() * img.height() * (grey ? 1 : 3));
}

/// The bits per pixel in a BMP file's header (0 when it is no BMP).
int bmpBitCount(const fs::path& path) {
  // The 14-byte file header and the start of the info header: the bit count is a little-endian
  // 16-bit number at offset 28, so 30 bytes are enough.
  std::ifstream in(path, std::ios::binary);
  unsigned char header[30] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!in || header[0] != 'B' || header[1] != 'M') {
    return 0;
  }
  return header[28] | (header[29] << 8);
}

// One save and what must come of it. The name ends up in the test's name, where GoogleTest takes
// only letters, digits and underscores and wants each one once.
struct SaveCase {
  const char* name;
  bool greyCamera;
  const char* file;
  ImageFileType filter;  ///< the filter chosen in the dialog
  const char* reader;    ///< what Qt's reader finds in the file
  int bmpBits;           ///< 0: no BMP
  double tolerance;      ///< mean difference per channel
  // Follows the extension of the file rather than the filter: 0 BMP, 1 JPEG, 2 PNG.
  int storedFormat;      ///< "SaveImageFormat" afterwards
};

class SaveCases : public SaveImage, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveCases, TheFileHoldsTheFrameInTheFormatOfItsExtension) {
  const SaveCase& c = GetParam();
  CMarvaneDoc* doc = openStill(c.greyCamera ? kGrey : kColour);
  ASSERT_NE(doc, nullptr);
  const Orbelin::tMemBufferPtr buffer = doc->getSnapshotBuffer();
  ASSERT_TRUE(buffer);
  const long locksBefore = buffer->getLockCount();

  const Seen seen = save(*doc, {true, pathOf(c.file), c.filter, 95});
  ASSERT_EQ(seen.runs, 1);
  EXPECT_GT(seen.locksWhileOpen, locksBefore) << "the frame is locked while it is saved";
  EXPECT_EQ(buffer->getLockCount(), locksBefore);
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(storedFormat(), c.storedFormat);

  const fs::path path = dir_ / c.file;
  ASSERT_TRUE(fs::exists(path));
  QImageReader reader(QString::fromStdString(path.string()));
  EXPECT_EQ(reader.format().toStdString(), c.reader);
  const QImage img = reader.read();
  ASSERT_FALSE(img.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(img.width(), buffer->getSize().cx);
  EXPECT_EQ(img.height(), buffer->getSize().cy);
  EXPECT_EQ(bmpBitCount(path), c.bmpBits);
  EXPECT_LE(meanDifference(img, framePixels(*buffer, c.greyCamera), c.greyCamera), c.tolerance);
}

// A BMP row is filled up to a multiple of 4 bytes. With 1 or 3 bytes per pixel these widths give
// 318, 322, 954 or 966 bytes, each 2 over such a multiple, so 2 bytes are added per row and a
// missing or misread pad would shift the following lines.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveCases,
    ::testing::Values(
        // Widths 318 and 322 need row padding in a BMP.
        SaveCase{"bmp_grey_8bit", true, "grey.bmp", ImageFileType::Bmp, "bmp", 8, 0, 0},
        SaveCase{"bmp_colour_24bit", false, "colour.bmp", ImageFileType::Bmp, "bmp", 24, 0, 0},
        SaveCase{"png_grey", true, "grey.png", ImageFileType::Png, "png", 0, 0, 2},
        SaveCase{"png_colour", false, "colour.png", ImageFileType::Png, "png", 0, 0, 2},
        SaveCase{"jpeg_grey", true, "grey.jpg", ImageFileType::Jpeg, "jpeg", 0, 3, 1},
        SaveCase{"jpeg_colour", false, "colour.jpg", ImageFileType::Jpeg, "jpeg", 0, 4, 1},
        // The extension decides, in any case, whatever filter was chosen.
        SaveCase{"jpeg_capitals", false, "CAPS.JPEG", ImageFileType::Bmp, "jpeg", 0, 4, 1},
        SaveCase{"png_under_bmp_filter", false, "named.png", ImageFileType::Bmp, "png", 0, 0, 2},
        SaveCase{"bmp_under_jpeg_filter", true, "named.bmp", ImageFileType::Jpeg, "bmp", 8, 0, 0}),
    [](const ::testing::TestParamInfo<SaveCase>& p) { return std::string(p.param.name); });

// A dot alone does not make a known type: .v2 is none of the image extensions, so the chosen
// filter's extension is added after it and not put in its place, giving shot.v2.png.
TEST_F(SaveImage, AnUnknownExtensionGetsTheChosenFiltersExtension) {
  CMarvaneDoc* doc = openStill(kColour);
  ASSERT_NE(doc, nullptr);
  save(*doc, {true, pathOf("shot.v2"), ImageFileType::Png, 0});
  EXPECT_FALSE(fs::exists(dir_ / "shot.v2"));
  ASSERT_TRUE(fs::exists(dir_ / "shot.v2.png"));
  EXPECT_EQ(QImageReader(pathOf("shot.v2.png")).format().toStdString(), "png");
  EXPECT_EQ(storedFormat(), 2);

  // A name without an extension gets the chosen type's.
  save(*doc, {true, pathOf("plain"), ImageFileType::Jpeg, 0});
  EXPECT_FALSE(fs::exists(dir_ / "plain"));
  EXPECT_EQ(QImageReader(pathOf("plain.jpg")).format().toStdString(), "jpeg");
  EXPECT_EQ(storedFormat(), 1);
}

// The values pass from one dialog to the next: the type follows the last saved file, the quality
// the last saved JPEG. The order of the saves therefore matters, as the checks look at what an
// earlier one left behind.
TEST_F(SaveImage, AHigherJpegQualityGivesALargerFileAndTheNextDialogStartsWithTheLastOne) {
  CMarvaneDoc* doc = openStill(kColour);
  ASSERT_NE(doc, nullptr);
  const Seen first = save(*doc, {true, pathOf("q95.jpg"), ImageFileType::Jpeg, 95});
  EXPECT_EQ(first.fileName, QStringLiteral("*.bmp"));
  EXPECT_EQ(first.type, ImageFileType::Bmp);
  EXPECT_EQ(doc->getJpegQuality(), 95);
  save(*doc, {true, pathOf("q75.jpg"), ImageFileType::Jpeg, 75});
  EXPECT_EQ(doc->getJpegQuality(), 75);
  // Live video is stopped, so both files come from the same frame and the size differs through the
  // quality alone.
  EXPECT_GT(fs::file_size(dir_ / "q95.jpg"), fs::file_size(dir_ / "q75.jpg"));

  // The next dialog: quality 75, the JPEG type and "*.jpg". A BMP keeps the quality.
  const Seen next = save(*doc, {true, pathOf("after.bmp"), ImageFileType::Bmp, 40});
  EXPECT_EQ(next.quality, 75);
  EXPECT_EQ(next.type, ImageFileType::Jpeg);
  EXPECT_EQ(next.fileName, QStringLiteral("*.jpg"));
  EXPECT_EQ(doc->getJpegQuality(), 75);
  const Seen png = save(*doc, {true, pathOf("after.png"), ImageFileType::Png, 0});
  EXPECT_EQ(png.type, ImageFileType::Bmp);
  EXPECT_EQ(png.fileName, QStringLiteral("*.bmp"));
  const Seen last = save(*doc, {false, {}, ImageFileType::Bmp, 0});
  EXPECT_EQ(last.type, ImageFileType::Png);
  EXPECT_EQ(last.fileName, QStringLiteral("*.png"));
}

// The hook moves the quality to 20 and the type to PNG before it rejects, so the old 60 and 1
// prove that a cancelled dialog's values are not taken over.
TEST_F(SaveImage, CancelChangesNeitherQualityNorFormat) {
  CMarvaneDoc* doc = openStill(kGrey);
  ASSERT_NE(doc, nullptr);
  save(*doc, {true, pathOf("first.jpg"), ImageFileType::Jpeg, 60});
  ASSERT_EQ(storedFormat(), 1);
  const Seen cancelled = save(*doc, {false, {}, ImageFileType::Bmp, 20});
  EXPECT_EQ(cancelled.runs, 1);
  EXPECT_EQ(doc->getJpegQuality(), 60);
  EXPECT_EQ(storedFormat(), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SaveImage, AFailedWriteIsReportedAndLeavesNoFile) {
  CMarvaneDoc* doc = openStill(kGrey);
  ASSERT_NE(doc, nullptr);
  // A folder that cannot take files, whoever runs the test: its "parent" is a file.
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    const char* file;
    ImageFileType filter;
    const char* message;
    int stored;
  };
  for (const Case& c : {Case{"plain/a.bmp", ImageFileType::Bmp, "The BMP file", 0},
                        Case{"plain/a.jpg", ImageFileType::Bmp, "The JPEG file", 1},
                        Case{"plain/a.png", ImageFileType::Bmp, "The PNG file", 2},
                        Case{"missing/a.bmp", ImageFileType::Png, "The BMP file", 0}}) {
    SCOPED_TRACE(c.file);
    const std::size_t before = boxes().size();
    save(*doc, {true, pathOf(c.file), c.filter, 50});
    const auto records = boxes();
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_NE(records.back().text.find(c.message), std::string::npos) << records.back().text;
    EXPECT_NE(records.back().text.find((dir_ / c.file).string()), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / c.file));
    // The format is stored although the write failed, and it comes from the extension: a.jpg under
    // the BMP filter gives 1. In the last case the value has to go from 2 back to 0.
    EXPECT_EQ(storedFormat(), c.stored);
  }
}

// The device is selected without live video, so no frame arrives; the command must return before
// the dialog, seen in runs staying 0.
TEST_F(SaveImage, WithoutAFrameNoDialogOpens) {
  auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->switchToDevice(kGrey, /*startLive=*/false, false, true));
  ASSERT_FALSE(doc->getSnapshotBuffer());
  EXPECT_EQ(save(*doc, {true, pathOf("none.bmp"), ImageFileType::Bmp, 0}).runs, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SaveImage, TheQualityRowFollowsTheFileTypeAndTheSlider) {
  CImageFileDialog dialog(nullptr, ImageFileType::Bmp, 80);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  auto* label = dialog.findChild<QLabel*>(QStringLiteral("100"));
  auto* slider = dialog.findChild<QSlider*>(QStringLiteral("101"));
  auto* value = dialog.findChild<QLabel*>(QStringLiteral("102"));
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_TRUE(label && slider && value && types);
  EXPECT_EQ(label->text(), QStringLiteral("JPEG quality:"));
  EXPECT_TRUE(label->isVisible() && slider->isVisible() && value->isVisible());
  // The range starts at 1, which leaves 0 free to mean an untouched slider in Answer.
  EXPECT_EQ(slider->minimum(), 1);
  EXPECT_EQ(slider->maximum(), 100);
  EXPECT_EQ(slider->value(), 80);
  EXPECT_EQ(value->text(), QStringLiteral("80 % "));

  // BMP first, JPEG second, PNG third; the row is live for JPEG only.
  ASSERT_EQ(types->count(), 3);
  EXPECT_TRUE(types->itemText(0).contains(QStringLiteral("*.bmp")));
  EXPECT_TRUE(types->itemText(1).contains(QStringLiteral("*.jpg")));
  EXPECT_TRUE(types->itemText(2).contains(QStringLiteral("*.png")));
  EXPECT_FALSE(slider->isEnabled());
  types->setFocus();
  // From index 0 the keys lead to 1, 2 and back to 1. Ending on JPEG matters: the slider has to be
  // enabled for the key presses that follow.
  for (auto [key, i] : {std::pair{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}}) {
    QTest::keyClick(types, key);
    ASSERT_EQ(types->currentIndex(), i);
    EXPECT_EQ(static_cast<int>(dialog.typeIndex()), i);
    EXPECT_EQ(slider->isEnabled(), i == 1);
    EXPECT_EQ(label->isEnabled(), i == 1);
    EXPECT_EQ(value->isEnabled(), i == 1);
  }

  slider->setFocus();
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(dialog.quality(), 100);
  EXPECT_EQ(value->text(), QStringLiteral("100 % "));
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(dialog.quality(), 1);
  EXPECT_EQ(value->text(), QStringLiteral("1 % "));
  dialog.reject();
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace zorvi::server
