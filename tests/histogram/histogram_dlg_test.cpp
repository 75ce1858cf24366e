// The histogram window with its real worker thread, real library buffers and the real
// profile (in a private folder): feeding, the mode box, the height rule, the scale
// field, the stored position and settings, closing while a count runs, and the drawn
// bars against a golden picture.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "orbelin/membuffer.h"
#include "server/framework/profile.h"
#include "server/histogram/histogram_dlg.h"
#include "server/histogram/histogram_feed.h"
#include "server/histogram/memory_canvas.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;

CImagePtr makeImage(Orbelin::tColorformatEnum colour, long width, long height, std::uint8_t value) {
  Orbelin::smart_ptr<Orbelin::MemBuffer> buffer(
      new Orbelin::MemBuffer(Orbelin::FrameTypeInfo::make(colour, width, height), 0));
  std::memset(buffer->getPtr(), value, buffer->getBufferSize());
  return makeBufferImage(buffer);
}

/// Serves the event loop until `done` (woken by every posted event; a timer only bounds
/// the wait).
template <class Predicate>
bool waitFor(Predicate done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  wake.start(100);
  while (!done()) {
    if (clock.elapsed() > ms) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

class HistogramDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "zorvi-histogram-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    static int argc = 1;
    static char name[] = "zorvi_histogram_dlg_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
      app_ = new QApplication(argc, argv);
    }
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void SetUp() override {
    QSettings(QString::fromLatin1(kProfileOrganisation), QString::fromLatin1(kProfileApplication))
        .clear();
    HistogramThrottle::instance().reset();
  }

  template <class T>
  T* control(int id) {
    return dlg_.window()->findChild<T*>(QString::number(id));
  }

  /// Feeds an image at `now` and waits until its count is drawn.
  void feedAndWait(const CImagePtr& image, std::int64_t now) {
    const std::uint64_t before = dlg_.shownGeneration();
    dlg_.setImage(image, now);
    ASSERT_TRUE(waitFor([&] { return dlg_.shownGeneration() > before; }));
  }

  static inline fs::path root_;
  static inline QApplication* app_ = nullptr;
  CHistogramDlg dlg_;
};

TEST_F(HistogramDlgTest, GreyImageShowsLuminanceWithTheBoxDisabledAndKeepsTheMode) {
  writeProfileInt("LastUsed", "HistogramMode", 2);
  ASSERT_TRUE(dlg_.Create(nullptr));
  auto* combo = control<QComboBox>(1037);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->currentIndex(), 2);

  feedAndWait(makeImage(Orbelin::eY800, 64, 32, 77), 1000);
  EXPECT_EQ(combo->currentIndex(), 4);
  EXPECT_FALSE(combo->isEnabled());
  EXPECT_EQ(dlg_.mode(), 2);
  EXPECT_TRUE(dlg_.mono());
  EXPECT_EQ(dlg_.shownBins().luma[77], 64u * 32u);
  // The luminance band is drawn in black: bin 77 is a full-height bar.
  EXPECT_EQ(dlg_.canvas().image().pixelColor(50 + 77, 100), QColor(0, 0, 0));

  feedAndWait(makeImage(Orbelin::eRGB32, 64, 32, 200), 2000);
  EXPECT_EQ(combo->currentIndex(), 2);
  EXPECT_TRUE(combo->isEnabled());
  EXPECT_FALSE(dlg_.mono());
  EXPECT_EQ(dlg_.canvas().image().pixelColor(50 + 200, 100), QColor(0, 255, 0));

  dlg_.DestroyWindow();
  EXPECT_EQ(getProfileInt("LastUsed", "HistogramMode", -1), 2);
}

TEST_F(HistogramDlgTest, HeightFollowsTheMode) {
  ASSERT_TRUE(dlg_.Create(nullptr));
  auto* combo = control<QComboBox>(1037);
  EXPECT_EQ(dlg_.window()->height(), 420);
  struct Step {
    int mode;
    int height;
  };
  for (const Step& step : {Step{4, 270}, Step{4, 270}, Step{1, 270}, Step{0, 420}}) {
    combo->setCurrentIndex(step.mode);
    emit combo->activated(step.mode);
    EXPECT_EQ(dlg_.window()->height(), step.height) << step.mode;
    EXPECT_EQ(dlg_.tall(), step.height == 420);
  }
}

TEST_F(HistogramDlgTest, OnlyTheFirstOfTwoImagesWithin200MsIsCounted) {
  ASSERT_TRUE(dlg_.Create(nullptr));
  // Two camera windows feed from their own threads through the one way in.
  std::thread first([] { offerHistogramImage(makeImage(Orbelin::eY800, 16, 16, 10)); });
  first.join();
  ASSERT_TRUE(waitFor([&] { return dlg_.shownGeneration() == 1; }));
  const std::int64_t now = steadyMilliseconds();
  std::thread second([&] { dlg_.setImage(makeImage(Orbelin::eY800, 16, 16, 20), now); });
  second.join();
  // A third image after the interval is counted; the second never was.
  feedAndWait(makeImage(Orbelin::eY800, 16, 16, 30), now + 400);
  EXPECT_EQ(dlg_.finishedGeneration(), 2u);
  EXPECT_EQ(dlg_.shownBins().luma[30], 256u);
  EXPECT_EQ(dlg_.shownBins().luma[20], 0u);
}

TEST_F(HistogramDlgTest, ScaleField) {
  ASSERT_TRUE(dlg_.Create(nullptr));
  auto* fixed = control<QCheckBox>(1077);
  auto* field = control<QLineEdit>(1081);
  EXPECT_EQ(field->text(), "1000");
  EXPECT_FALSE(field->isEnabled());
  fixed->click();
  EXPECT_TRUE(dlg_.fixedScale());
  EXPECT_TRUE(field->isEnabled());

  field->setText("123456789");
  EXPECT_EQ(field->text(), "1000");
  EXPECT_EQ(dlg_.fixedMax(), 1000);

  ASSERT_TRUE(waitFor([&] { return dlg_.canvas().valid(); }));
  const qint64 drawn = dlg_.canvas().image().cacheKey();
  field->setText("5");
  EXPECT_EQ(dlg_.fixedMax(), 1000);
  ASSERT_TRUE(waitFor([&] { return dlg_.canvas().image().cacheKey() != drawn; }));

  field->setText("2500");
  EXPECT_EQ(dlg_.fixedMax(), 2500);
  // The fixed scale is not stored but outlives the window within the run.
  dlg_.DestroyWindow();
  ASSERT_TRUE(dlg_.Create(nullptr));
  EXPECT_EQ(control<QLineEdit>(1081)->text(), "2500");
  EXPECT_TRUE(control<QCheckBox>(1077)->isChecked());
}

TEST_F(HistogramDlgTest, FixedMaximumCutsTheBarAtTheTop) {
  ASSERT_TRUE(dlg_.Create(nullptr));
  control<QCheckBox>(1077)->click();
  control<QLineEdit>(1081)->setText("10");  // 16 x 16 = 256 counts in one bin
  auto* combo = control<QComboBox>(1037);
  combo->setCurrentIndex(3);
  emit combo->activated(3);
  feedAndWait(makeImage(Orbelin::eRGB24, 16, 16, 40), 1000);
  const QImage& image = dlg_.canvas().image();
  EXPECT_EQ(image.pixelColor(90, 10), QColor(0, 0, 255));   // the top line of the band
  EXPECT_EQ(image.pixelColor(90, 209), QColor(0, 0, 255));  // down to the bottom line
  EXPECT_NE(image.pixelColor(90, 9), QColor(0, 0, 255));    // and no higher
}

TEST_F(HistogramDlgTest, StoredModeSevenDrawsNoBand) {
  writeProfileInt("LastUsed", "HistogramMode", 7);
  ASSERT_TRUE(dlg_.Create(nullptr));
  EXPECT_EQ(control<QComboBox>(1037)->currentIndex(), -1);
  feedAndWait(makeImage(Orbelin::eRGB32, 8, 8, 100), 1000);
  const QImage& image = dlg_.canvas().image();
  const QColor background = image.pixelColor(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      ASSERT_EQ(image.pixelColor(x, y), background) << x << "," << y;
    }
  }
}

TEST_F(HistogramDlgTest, SettingsAndPositionAreStoredAndThePositionKeptOnScreen) {
  ASSERT_TRUE(dlg_.Create(nullptr));
  control<QCheckBox>(1038)->click();     // zero marks off
  control<QRadioButton>(1202)->click();  // logarithmic
  EXPECT_FALSE(dlg_.zeroCheck());
  EXPECT_TRUE(dlg_.logScale());
  dlg_.DestroyWindow();
  EXPECT_EQ(getProfileInt("LastUsed", "HistogramZeroCheck", -1), 0);
  EXPECT_EQ(getProfileInt("LastUsed", "HistogramLog", -1), 1);
  EXPECT_EQ(getProfileBinary("WindowPositions", "Histogram").value_or(QByteArray()).size(), 8);

  // A position far outside the screen comes back inside it, with the size unchanged.
  const auto far = encodeWindowPosition(30000, -30000);
  writeProfileBinary("WindowPositions", "Histogram",
                     QByteArray(reinterpret_cast<const char*>(far.data()), 8));
  ASSERT_TRUE(dlg_.Create(nullptr));
  EXPECT_FALSE(control<QCheckBox>(1038)->isChecked());
  EXPECT_TRUE(control<QRadioButton>(1202)->isChecked());
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect placed = dlg_.window()->frameGeometry();
  EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y();
  EXPECT_EQ(dlg_.window()->size(), QSize(490, 420));
}

TEST_F(HistogramDlgTest, ClosingWhileCountingJoinsTheWorkerAndReleasesTheImage) {
  ASSERT_TRUE(dlg_.Create(nullptr));
  CImagePtr big = makeImage(Orbelin::eRGB32, 4000, 3000, 9);
  dlg_.setImage(big, 1000);
  dlg_.DestroyWindow();  // joins the worker, whatever it was doing
  EXPECT_EQ(big.use_count(), 1);
  EXPECT_FALSE(dlg_.exists());
  // Feeding a closed window does nothing.
  dlg_.setImage(big, 5000);
  offerHistogramImage(big);
  EXPECT_EQ(big.use_count(), 1);
  // A new opening starts a new worker.
  ASSERT_TRUE(dlg_.Create(nullptr));
  feedAndWait(big, 9000);
  EXPECT_EQ(dlg_.shownBins().blue[9], 4000u * 3000u);
}

// ---- The drawn bars against a golden picture --------------------------------------------

HistogramBins goldenBins() {
  // A fixed picture: 256 x 64 RGB32 with a ramp, a product pattern and a few gaps.
  std::vector<std::uint8_t> data(256 * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 256; ++x) {
      std::uint8_t* p = &data[static_cast<std::size_t>((y * 256 + x) * 4)];
      p[0] = static_cast<std::uint8_t>(x & 0xF8);
      p[1] = static_cast<std::uint8_t>((x * y) & 0xFF);
      p[2] = static_cast<std::uint8_t>(255 - (x / 2 + y));
    }
  }
  HistogramBins bins;
  countPixels(data.data(), data.size(), 2, bins);
  return bins;
}

TEST_F(HistogramDlgTest, BarsMatchTheGoldenPicture) {
  const HistogramBins bins = goldenBins();
  CMemoryCanvas canvas;
  drawHistogram(canvas, bins, BandChoice{false, ModeRgb, false, 1000}, false, true, 0xE0E0E0);
  const QString golden = QStringLiteral(ZORVI_HISTOGRAM_GOLDEN);
  if (std::getenv("ZORVI_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(canvas.image().save(golden));
  }
  QImage expected(golden);
  ASSERT_FALSE(expected.isNull()) << golden.toStdString();
  expected = expected.convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(expected.size(), canvas.image().size());
  // Only the bars, frames and ticks: the labels depend on the fonts installed.
  int compared = 0;
  for (int top : {10, 138, 266}) {
    for (int y = top; y <= top + 100 + 2; ++y) {
      for (int x = 48; x <= 307; ++x) {
        ASSERT_EQ(canvas.image().pixel(x, y), expected.pixel(x, y)) << x << "," << y;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace zorvi::server
