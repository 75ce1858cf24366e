/*
 * Runs the histogram window and its counting worker, and joins them to the image feed. Frames
 * enter through setImage on any thread, pass the process-wide throttle and are offered to the
 * worker's queue. After a count the worker posts a redraw to the user-interface thread, which
 * copies the result, draws it into canvas_ and schedules a paint. setUp starts the worker before
 * it registers the object as the sink, and DestroyWindow takes this down in the opposite order.
 * workerMutex_ guards the worker pointer, while the settings belong to the user-interface thread.
 */
#include "server/histogram/histogram_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "server/camera/threads.h"
#include "server/framework/language_module.h"
#include "server/framework/profile.h"
#include "server/framework/resource_ids.h"

namespace zorvi::server {
namespace {

// Controls of dialog 109.
constexpr int kModeCombo = 1037;
constexpr int kZeroCheck = 1038;
constexpr int kLinear = 1200;
constexpr int kLog = 1202;
constexpr int kFixedScale = 1077;
constexpr int kFixedMax = 1081;
constexpr int kClose = 8;

constexpr int kWindowWidth = 490;
constexpr int kControlsLeft = kCanvasWidth + 10;

const QString kLastUsed = QStringLiteral("LastUsed");
const QString kWindowPositions = QStringLiteral("WindowPositions");

// Control 0 is the window title. The English fallback is used when no module is loaded, the module
// lacks the dialog or the text is empty.
QString dialogText(int control, const char* fallback) {
  const CLanguageModule* module = CLanguageModule::current();
  const DialogResource* dialog = module != nullptr ? module->dialog(ids::IDD_HISTOGRAM) : nullptr;
  const QString text = dialog != nullptr ? dialog->control(control) : QString();
  return text.isEmpty() ? QString::fromLatin1(fallback) : text;
}

QString modeText(int mode) {
  static const char* const fallback[kHistogramModeCount] = {"Red, green and blue", "Red", "Green",
                                                            "Blue", "Luminance"};
  const QString text = loadString(kHistogramModeStrings[mode]);
  return text.isEmpty() ? QString::fromLatin1(fallback[mode]) : text;
}

// The window of the histogram: forwards painting and closing to its object.
class HistogramWindow : public QDialog {
 public:
  HistogramWindow(CHistogramDlg* owner, QWidget* parent) : QDialog(parent), owner_(owner) {
    setObjectName(QStringLiteral("CHistogramDlg"));
    setModal(false);
    // Qt does not clear the background before a paint event, so CHistogramDlg::paint has to fill
    // the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  // Cuts the tie to the owner before the delayed deletion, so that late paint or close events no
  // longer reach it.
  void retire() { owner_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (owner_ != nullptr) {
      owner_->paint(painter);
    }
  }
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    if (owner_ != nullptr) {
      owner_->DestroyWindow();
    }
  }
  // Escape arrives here; the base class would only hide the dialog and leave the worker running.
  void reject() override {
    if (owner_ != nullptr) {
      owner_->DestroyWindow();
    }
  }

 private:
  CHistogramDlg* owner_;
};

}  // namespace

CHistogramDlg::CHistogramDlg(QObject* parent) : QObject(parent) {}

// DestroyWindow comes first because it joins the worker, whose callback uses handOff_. A window
// still waiting for its deferred deletion is deleted here; retiring_ is null if the event loop got
// to it already.
CHistogramDlg::~CHistogramDlg() {
  DestroyWindow();
  handOff_.close();
  delete retiring_.data();
}

QWidget* CHistogramDlg::window() const {
  return window_.data();
}

bool CHistogramDlg::Create(QWidget* parent) {
  ZORVI_ASSERT_GUI_THREAD();
  if (window_ != nullptr) {
    return false;
  }
  auto* window = new HistogramWindow(this, parent);
  window_ = window;
  window->setWindowTitle(dialogText(0, "Histogram"));
  window->setFixedSize(kWindowWidth, kTallHeight);

  modeCombo_ = new QComboBox(window);
  modeCombo_->setObjectName(QString::number(kModeCombo));
  modeCombo_->setGeometry(kControlsLeft, 10, 150, 24);
  zeroCheckButton_ = new QCheckBox(dialogText(kZeroCheck, "Mark empty bins"), window);
  zeroCheckButton_->setObjectName(QString::number(kZeroCheck));
  zeroCheckButton_->setGeometry(kControlsLeft, 44, 150, 22);
  linearButton_ = new QRadioButton(dialogText(kLinear, "Linear"), window);
  linearButton_->setObjectName(QString::number(kLinear));
  linearButton_->setGeometry(kControlsLeft, 72, 150, 22);
  logButton_ = new QRadioButton(dialogText(kLog, "Logarithmic"), window);
  logButton_->setObjectName(QString::number(kLog));
  logButton_->setGeometry(kControlsLeft, 96, 150, 22);
  fixedScaleButton_ = new QCheckBox(dialogText(kFixedScale, "Fixed scale"), window);
  fixedScaleButton_->setObjectName(QString::number(kFixedScale));
  fixedScaleButton_->setGeometry(kControlsLeft, 128, 100, 22);
  fixedMaxField_ = new QLineEdit(window);
  fixedMaxField_->setObjectName(QString::number(kFixedMax));
  fixedMaxField_->setGeometry(kControlsLeft + 90, 128, 60, 22);
  auto* close = new QPushButton(dialogText(kClose, "Close"), window);
  close->setObjectName(QString::number(kClose));
  close->setGeometry(kControlsLeft + 50, 230, 100, 26);

  // activated and clicked report user actions, not setCurrentIndex or setChecked, so setUp and
  // applyFormat can set the controls without changing mode_ or the flags.
  QObject::connect(modeCombo_, &QComboBox::activated, this,
                   [this](int index) { onModeActivated(index); });
  QObject::connect(zeroCheckButton_, &QCheckBox::clicked, this, [this](bool checked) {
    zeroCheck_ = checked;
    postRedraw();
  });
  QObject::connect(linearButton_, &QRadioButton::clicked, this, [this] {
    logScale_ = false;
    postRedraw();
  });
  QObject::connect(logButton_, &QRadioButton::clicked, this, [this] {
    logScale_ = true;
    postRedraw();
  });
  QObject::connect(fixedScaleButton_, &QCheckBox::clicked, this, [this](bool checked) {
    fixedScale_ = checked;
    fixedMaxField_->setEnabled(checked);
    postRedraw();
  });
  QObject::connect(fixedMaxField_, &QLineEdit::textChanged, this, [this] { onScaleFieldEdited(); });
  QObject::connect(close, &QPushButton::clicked, this, [this] { DestroyWindow(); });

  setUp();
  window->show();
  // The position last, when the window's frame is known.
  placeFromProfile();
  return true;
}

void CHistogramDlg::placeFromProfile() {
  // The stored position, moved into the screen with the size unchanged.
  const QByteArray stored =
      getProfileBinary(kWindowPositions, QStringLiteral("Histogram")).value_or(QByteArray());
  if (auto position = decodeWindowPosition(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                           static_cast<std::size_t>(stored.size()))) {
    const QSize size = window_->frameGeometry().size();
    // The screen under the mouse counts, not the one the position was saved on: a window saved on
    // another monitor is moved onto this one.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
      screen = QGuiApplication::primaryScreen();
    }
    ScreenRect rect{position->first, position->second, position->first + size.width(),
                    position->second + size.height()};
    if (screen != nullptr) {
      const QRect area = screen->availableGeometry();
      // Right and bottom are left + width and top + height because QRect::right() is one less than
      // that: a 1920 wide area at 0 ends at 1920, not 1919.
      rect = moveIntoScreen(rect, ScreenRect{area.left(), area.top(), area.left() + area.width(),
                                             area.top() + area.height()});
    }
    // move() places the frame's corner, the same point DestroyWindow saves, so the window does not
    // creep by the frame's width at each opening.
    window_->move(rect.left, rect.top);
    tall_ = window_->height() > 300;
  }
}

void CHistogramDlg::setUp() {
  // 1. The mode entries.
  for (int m = 0; m < kHistogramModeCount; ++m) {
    modeCombo_->addItem(modeText(m));
  }
  // 3. Settings from the profile.
  mode_ = getProfileInt(kLastUsed, QStringLiteral("HistogramMode"), 0);
  // A fresh state drops the forced grey display of an earlier opening; the next image's format
  // sets it again if needed.
  ui_ = FeedUiState{};
  ui_.comboShown = mode_;
  modeCombo_->setCurrentIndex(mode_ >= 0 && mode_ < kHistogramModeCount ? mode_ : -1);
  zeroCheck_ = getProfileInt(kLastUsed, QStringLiteral("HistogramZeroCheck"), 1) == 1;
  zeroCheckButton_->setChecked(zeroCheck_);
  logScale_ = getProfileInt(kLastUsed, QStringLiteral("HistogramLog"), 0) == 1;
  linearButton_->setChecked(!logScale_);
  logButton_->setChecked(logScale_);
  // The fixed scale and its maximum are not in the profile; they stay in the object from one
  // opening to the next.
  fixedScaleButton_->setChecked(fixedScale_);
  fixedMaxField_->setEnabled(fixedScale_);
  {
    const QSignalBlocker block(fixedMaxField_);
    fixedMaxField_->setText(QString::number(fixedMax_));
  }
  // 4. The scale field follows the width of the check box's caption.
  const QFontMetrics metrics(fixedScaleButton_->font());
  const int caption = metrics.horizontalAdvance(fixedScaleButton_->text());
  const QRect check = fixedScaleButton_->geometry();
  // With a caption 60 pixels wide the check box becomes 82 wide and the field starts 83 pixels
  // from its left edge, so a longer translation does not run under the field.
  fixedScaleButton_->setGeometry(check.left(), check.top(), caption + 22, check.height());
  fixedMaxField_->move(check.left() + caption + 23, fixedMaxField_->y());
  // 5. The height.
  applyHeightRule();
  // 6. The worker, and the feed.
  {
    std::lock_guard lock(workerMutex_);
    // Runs on the worker's thread, hence the post. The window may be gone by the time the posted
    // call runs, so exists() is asked there.
    worker_ = CCalcHistogramThreadPtr(new CCalcHistogramThread(result_, [this] {
      handOff_.post([this] {
        if (exists()) {
          redraw();
        }
      });
    }));
    win32_utils::CThreadHolder::start(worker_);
  }
  // setImage drops images until open_ is true. The sink is set after workerMutex_ is released: an
  // offer holds the feed's mutex while it waits for workerMutex_, so taking the two in the other
  // order could deadlock.
  open_ = true;
  setHistogramImageSink(this);
}

void CHistogramDlg::DestroyWindow() {
  ZORVI_ASSERT_GUI_THREAD();
  if (window_ == nullptr) {
    return;
  }
  open_ = false;
  setHistogramImageSink(nullptr);  // waits for an offer that is running
  CCalcHistogramThreadPtr worker;
  {
    // Only the pointer is taken under the lock; the join happens outside it, so a direct setImage
    // call does not wait for a count to finish.
    std::lock_guard lock(workerMutex_);
    worker.swap(worker_);
  }
  if (worker) {
    worker->requestStop();
    worker->joinThread();
    worker.reset();  // an image still queued goes with it
  }
  const QPoint at = window_->frameGeometry().topLeft();
  const auto position = encodeWindowPosition(at.x(), at.y());
  writeProfileBinary(kWindowPositions, QStringLiteral("Histogram"),
                     QByteArray(reinterpret_cast<const char*>(position.data()),
                                static_cast<qsizetype>(position.size())));
  // mode_ is the user's own choice; the luminance forced by a grey image is kept in ui_ and is not
  // saved.
  writeProfileInt(kLastUsed, QStringLiteral("HistogramMode"), mode_);
  writeProfileInt(kLastUsed, QStringLiteral("HistogramZeroCheck"), zeroCheck_ ? 1 : 0);
  writeProfileInt(kLastUsed, QStringLiteral("HistogramLog"), logScale_ ? 1 : 0);

  auto* window = static_cast<HistogramWindow*>(window_.data());
  window_ = nullptr;
  modeCombo_ = nullptr;
  zeroCheckButton_ = nullptr;
  linearButton_ = nullptr;
  logButton_ = nullptr;
  fixedScaleButton_ = nullptr;
  fixedMaxField_ = nullptr;
  window->retire();
  window->hide();
  // The window may be closing from one of its own handlers: it goes when they are done.
  delete retiring_.data();
  retiring_ = window;
  window->deleteLater();
  canvas_ = CMemoryCanvas();
}

void CHistogramDlg::setImage(const CImagePtr& image) {
  setImage(image, steadyMilliseconds());
}

void CHistogramDlg::setImage(const CImagePtr& image, std::int64_t nowMs) {
  // Tested before the throttle, so that an image dropped here does not use up the interval.
  if (!image || !open_.load()) {
    return;
  }
  if (!HistogramThrottle::instance().admit(nowMs)) {
    return;
  }
  const int format = image->format();
  if (format == PixelGrey8 || format == PixelRgb24 || format == PixelRgb32) {
    handOff_.post([this, format] {
      if (exists()) {
        applyFormat(format);
      }
    });
  }
  std::lock_guard lock(workerMutex_);
  // open_ was read without the lock, so DestroyWindow may have taken the worker in the meantime.
  if (worker_) {
    worker_->pushItem(image);
  }
}

// Brings the mode list in line with the feed. With Red chosen, a grey image shows Luminance in a
// disabled list; the next colour image enables the list and shows Red again, since mode_ is left
// alone.
void CHistogramDlg::applyFormat(int format) {
  const FeedUiState before = ui_;
  ui_ = applyImageFormat(ui_, format, mode_);
  if (modeCombo_ == nullptr) {
    return;
  }
  if (ui_.comboEnabled != before.comboEnabled || !ui_.comboEnabled) {
    modeCombo_->setEnabled(ui_.comboEnabled);
  }
  if (ui_.forcedMono || before.forcedMono != ui_.forcedMono) {
    const int shown = ui_.comboShown;
    modeCombo_->setCurrentIndex(shown >= 0 && shown < kHistogramModeCount ? shown : -1);
  }
}

void CHistogramDlg::onModeActivated(int index) {
  mode_ = index;
  ui_.comboShown = index;
  redraw();
}

void CHistogramDlg::onScaleFieldEdited() {
  const ScaleFieldResult r = applyScaleField(fixedMaxField_->text().toStdString(), fixedMax_);
  // Refused text is replaced by the last valid maximum, with signals blocked so that this change
  // does not call back here.
  if (r.restoreText) {
    const QSignalBlocker block(fixedMaxField_);
    fixedMaxField_->setText(QString::number(fixedMax_));
    return;
  }
  fixedMax_ = r.fixedMax;
  if (r.redraw) {
    postRedraw();
  }
}

void CHistogramDlg::postRedraw() {
  handOff_.post([this] {
    if (exists()) {
      redraw();
    }
  });
}

// Three stacked bands take the tall window, anything else the short one. tall_ follows the height
// just set, so a repeated call changes nothing.
void CHistogramDlg::applyHeightRule() {
  if (auto height = heightChange(mode_, ui_.mono, tall_)) {
    window_->setFixedSize(window_->width(), *height);
    tall_ = *height == kTallHeight;
  }
}

void CHistogramDlg::redraw() {
  ZORVI_ASSERT_GUI_THREAD();
  if (window_ == nullptr) {
    return;
  }
  applyHeightRule();
  // Red goes into the low byte: a button colour of red 212, green 208, blue 200 becomes 0xC8D0D4.
  const QColor face = window_->palette().color(QPalette::Button);
  const std::uint32_t background = static_cast<std::uint32_t>(face.red()) |
                                   (static_cast<std::uint32_t>(face.green()) << 8) |
                                   (static_cast<std::uint32_t>(face.blue()) << 16);
  // A copy with its matching generation, so the drawing holds no lock while the worker publishes.
  // result_ outlives each worker: a reopened window starts with the last count of the former one.
  shown_ = result_->read(&shownGeneration_);
  drawHistogram(canvas_, shown_, BandChoice{ui_.mono, mode_, fixedScale_, fixedMax_}, logScale_,
                zeroCheck_, background);
  window_->update();
}

void CHistogramDlg::paint(QPainter& painter) {
  if (!canvas_.valid()) {
    redraw();
  }
  painter.fillRect(painter.viewport(), window_ != nullptr
                                           ? window_->palette().color(QPalette::Window)
                                           : QColor(Qt::lightGray));
  canvas_.copyTo(painter, QPoint(0, 0));
}

}  // namespace zorvi::server
