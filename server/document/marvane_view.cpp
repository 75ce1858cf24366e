#include "server/document/marvane_view.h"

#include <QMdiArea>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <atomic>

#include "platform/ticks.h"
#include "server/camera/event_manager.h"
#include "server/camera/image.h"
#include "server/document/marvane_doc.h"
#include "server/document/zoom.h"
#include "server/framework/language_module.h"
#include "server/framework/profile_store_qt.h"
#include "server/framework/qt_message_box.h"
#include "server/framework/resource_ids.h"
#include "server/recording/avi_dialogs.h"
#include "server/recording/recorder.h"
#include "server/recording/sequencer_ui.h"
#include "server_link/protocol.h"

namespace zorvi::server {
namespace {

std::function<void()>& acquireHandler() {
  static std::function<void()> handler;
  return handler;
}
std::function<bool()>& acquireEnabled() {
  static std::function<bool()> enabled;
  return enabled;
}
std::atomic<unsigned> g_acquireRetryMs{link::kAcquireImageTryMs};
std::atomic<unsigned> g_noImageDelayMs{8000};
constexpr int kTransportPollMs = 200;

}  // namespace

void CMarvaneView::setAcquireHandler(std::function<void()> handler) {
  acquireHandler() = std::move(handler);
}

void CMarvaneView::setAcquireEnabled(std::function<bool()> enabled) {
  acquireEnabled() = std::move(enabled);
}

void CMarvaneView::setAcquireRetryMs(unsigned ms) {
  g_acquireRetryMs = ms;
}

void CMarvaneView::setNoImageDelayMs(unsigned ms) {
  g_noImageDelayMs = ms;
}

void CMarvaneView::startNoImageTimer() {
  ZORVI_ASSERT_GUI_THREAD();
  if (noImageTimer_ == nullptr) {
    noImageTimer_ = new QTimer(this);
    noImageTimer_->setSingleShot(true);
    connect(noImageTimer_, &QTimer::timeout, this, [this] {
      if (CMarvaneDoc* doc = document()) {
        doc->checkNoImages();
      }
    });
  }
  noImageTimer_->start(static_cast<int>(g_noImageDelayMs.load()));
}

void CMarvaneView::stopNoImageTimer() {
  if (noImageTimer_ != nullptr) {
    noImageTimer_->stop();
  }
}

CMarvaneView::CMarvaneView(CMarvaneDoc* owner) {
  setObjectName(QStringLiteral("CMarvaneView"));
  setMinimumSize(64, 48);
  owner->AddView(this);
  owner->grabber().setDisplayTarget(this);

  onCommand(ids::ID_ACQUIRE, [this] { OnAcquire(); });
  onUpdate(ids::ID_ACQUIRE, [this](CCmdUI& ui) {
    ui.Enable(document()->isDevValid() && (!acquireEnabled() || acquireEnabled()()));
  });
  onCommand(ids::ID_LIVE, [this] {
    CMarvaneDoc* doc = this->document();
    if (!doc->isDevValid()) {
      showMessage(loadString(ids::IDS_SELECT_DEVICE_FIRST), platform::MbOk);
    } else {
      doc->liveCommand();
    }
  });
  onUpdate(ids::ID_LIVE, [this](CCmdUI& ui) {
    CMarvaneDoc* doc = this->document();
    ui.SetCheck(doc->isLive() && !doc->isPaused());
  });
  onCommand(ids::ID_PROPERTIES, [this] { showPropertySheet(); });
  onUpdate(ids::ID_PROPERTIES, [this](CCmdUI& ui) { ui.Enable(document()->isDevValid()); });
  onCommand(ids::ID_DEVICE_SETTINGS, [this] { document()->showDeviceDialog(this); });
  onUpdate(ids::ID_DEVICE_SETTINGS, [](CCmdUI& ui) { ui.Enable(true); });
  onCommand(ids::ID_SAVE_IMAGE, [this] { document()->saveImage(this); });
  onUpdate(ids::ID_SAVE_IMAGE, [this](CCmdUI& ui) { ui.Enable(document()->isDevValid()); });
  onCommand(ids::ID_SNAP, [this] {
    if (document()->isDevValid()) {
      document()->snap();
    }
  });
  onUpdate(ids::ID_SNAP, [this](CCmdUI& ui) { ui.Enable(document()->isDevValid()); });
  onCommand(ids::ID_ZOOM_IN, [this] { setZoom(nextZoomUp(document()->getZoom() + 1)); });
  onUpdate(ids::ID_ZOOM_IN, [this](CCmdUI& ui) {
    ui.Enable(document()->isDevValid() && canZoomIn(document()->getZoom()));
  });
  onCommand(ids::ID_ZOOM_OUT, [this] { setZoom(nextZoomDown(document()->getZoom() - 1)); });
  onUpdate(ids::ID_ZOOM_OUT, [this](CCmdUI& ui) {
    ui.Enable(document()->isDevValid() && canZoomOut(document()->getZoom()));
  });

  // The recorder.
  onCommand(kCmdRecord, [this] { document()->recorder()->commandRecord(); });
  onCommand(kCmdPrepare, [this] { document()->recorder()->commandPrepare(); });
  onCommand(kCmdStop, [this] { document()->recorder()->commandStop(); });
  onCommand(kCmdCodecSettings, [this] { document()->recorder()->codecDialog(); });
  onUpdate(kCmdCodecSettings, [this](CCmdUI& ui) {
    const CRecorder* r = document()->recorder();
    ui.Enable(r->containerSupportsCodecs() && r->codecHasDialog());
  });
  onCommand(kCmdRecorderSettings, [this] { CAviSheet(*document()->recorder(), this).exec(); });

  // The image sequencer.
  for (auto& c :
       sequencerCommands([this] { return &document()->sequencer(); }, this, applicationProfile())) {
    onCommand(c.id, c.run);
    onUpdate(c.id, c.update);
  }
}

void CMarvaneView::showPropertySheet() {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr || !doc->isDevValid()) {
    return;
  }
  if (propertySheet_ == nullptr) {
    propertySheet_ = Velpane::createModelessVCDPropertySheet(
        doc->grabber(), this, doc->updateManager(), nullptr, /*startHidden=*/true, doc, nullptr);
  }
  if (QWidget* window = Velpane::getModelessVCDPropertySheetHWND(propertySheet_)) {
    window->show();
    window->raise();
  }
}

bool CMarvaneView::propertySheetVisible() const {
  const QWidget* window = propertySheetWindow();
  return window != nullptr && window->isVisible();
}

QWidget* CMarvaneView::propertySheetWindow() const {
  return Velpane::getModelessVCDPropertySheetHWND(propertySheet_);
}

void CMarvaneView::rebuildPropertySheet() {
  ZORVI_ASSERT_GUI_THREAD();
  if (propertySheet_ != nullptr) {
    propertySheet_ = Velpane::rebuildModelessVCDPropertySheet(propertySheet_, false);
  }
}

CMarvaneView::~CMarvaneView() {
  Velpane::deleteModelessVCDPropertySheet(propertySheet_);
  propertySheet_ = nullptr;
  // After this no display call runs; then the hand-off drops a queued repaint.
  if (CMarvaneDoc* doc = document()) {
    doc->grabber().setDisplayTarget(nullptr);
  }
  handOff_.close();
}

CMarvaneDoc* CMarvaneView::document() const {
  return static_cast<CMarvaneDoc*>(GetDocument());
}

void CMarvaneView::OnInitialUpdate() {
  resetLayout();
  // Timer 1004: the document follows its external transport.
  if (transportTimer_ == nullptr) {
    transportTimer_ = new QTimer(this);
    connect(transportTimer_, &QTimer::timeout, this, [this] {
      if (CMarvaneDoc* doc = document()) {
        doc->pollTransport();
      }
    });
  }
  transportTimer_->start(kTransportPollMs);
}

bool CMarvaneView::OnAcquire() {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return false;
  }
  CImagePtr image = doc->getCurrentImage();
  for (std::uint32_t tries = 0; !image && tries < link::kAcquireImageTries; ++tries) {
    platform::sleepMs(g_acquireRetryMs.load());
    image = doc->getCurrentImage();
  }
  if (!image) {
    return false;
  }
  image.reset();
  if (acquireHandler()) {
    acquireHandler()();
  }
  return true;
}

void CMarvaneView::setZoom(int percent) {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr || !doc->isDevValid() || percent < 1) {
    return;
  }
  doc->setZoom(percent);
  resetLayout();
  update();
}

void CMarvaneView::resetLayout() {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  const Orbelin::SIZE size = doc->grabber().getVideoDataDimension();
  const double f = static_cast<float>(doc->getZoom()) / 100.0f;
  videoSize_ = QSize(static_cast<int>(size.cx * f), static_cast<int>(size.cy * f));
  videoPos_ = QPoint(0, 0);
  lastVideoSize_ = QSize(static_cast<int>(size.cx), static_cast<int>(size.cy));
  doc->grabber().setDefaultWindowPosition(false);
  doc->grabber().setWindowPosition(videoPos_.x(), videoPos_.y());
  doc->grabber().setWindowSize(videoSize_.width(), videoSize_.height());
}

void CMarvaneView::fitFrame() {
  resetLayout();
  CMDIChildWnd* frame = GetParentFrame();
  if (frame == nullptr || frame->isMaximized() || videoSize_.isEmpty()) {
    return;
  }
  const QSize extra = frame->size() - size();
  frame->resize(videoSize_ + QSize(5, 5) + extra);
}

void CMarvaneView::displayFrame(const Orbelin::DisplayFrame& frame) {
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0) {
    return;
  }
  // The library reuses its display buffer: the one copy of the pixels is made here.
  const QImage view(frame.data, static_cast<int>(frame.width), static_cast<int>(frame.height),
                    static_cast<qsizetype>(frame.stride), QImage::Format_RGB32);
  liveFrame_.publish(view.copy());
}

long CMarvaneView::OnDeviceErrorMessage(const QString& text, long lParam) {
  ZORVI_ASSERT_GUI_THREAD();
  // Our own copy: the box runs an event loop, which may free the sender's text.
  const QString message = text;  // NOLINT(performance-unnecessary-copy-initialization)
  if (lParam != 0) {
    showMessage(message, platform::MbOk | platform::MbIconError | platform::MbTopmost);
  } else {
    showMessage(message, platform::MbOk);
  }
  return 1;
}

void CMarvaneView::displayStopped() {
  liveFrame_.reset();
}

QImage CMarvaneView::lastDisplayFrame() const {
  return liveFrame_.latest();
}

void CMarvaneView::OnDraw(QPainter& painter) {
  ZORVI_ASSERT_GUI_THREAD();
  painter.fillRect(rect(), Qt::black);
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  const bool live = doc->isLive() && !doc->isPaused();
  if (live) {
    const QImage frame = liveFrame_.latest();
    if (!frame.isNull()) {
      painter.drawImage(QRect(videoPos_, videoSize_.isEmpty() ? frame.size() : videoSize_), frame);
      return;
    }
  }
  CImagePtr image = doc->getCurrentImage();
  if (image && !live) {
    image->draw(painter, videoPos_, videoSize_.isEmpty() ? QSize(image->width(), 0) : videoSize_,
                rect());
    return;
  }
  if (doc->noImageWarned()) {
    painter.setPen(Qt::white);
    painter.drawText(
        rect().adjusted(4, 4, -4, -4), Qt::TextWordWrap,
        formatString(ids::IDS_NO_IMAGES, {QString::fromStdWString(doc->identity().name)}));
  }
}

void CMarvaneView::contextMenuEvent(QContextMenuEvent* event) {
  CView::contextMenuEvent(event);
}

// ---- Frame hooks, selection, scrolling ---------------------------------------
namespace {
ViewFrameHooks& hooksSlot() {
  static ViewFrameHooks hooks;
  return hooks;
}
}  // namespace

void CMarvaneView::setFrameHooks(ViewFrameHooks hooks) {
  hooksSlot() = std::move(hooks);
}

const ViewFrameHooks& CMarvaneView::frameHooks() {
  return hooksSlot();
}

void CMarvaneView::setROIMode(bool on) {
  ZORVI_ASSERT_GUI_THREAD();
  if (roiMode_ == on) {
    return;
  }
  roiMode_ = on;
  if (!on) {
    selection_ = Orbelin::RECT{-1, -1, -1, -1};
  }
  if (const auto& show = frameHooks().showToolDialog) {
    show(ids::IDD_SELECT_ROI, on);
  }
  update();
}

void CMarvaneView::setSelection(const Orbelin::RECT& r) {
  ZORVI_ASSERT_GUI_THREAD();
  selection_ = r;
  update();
  CEventManager::instance().fire(ROIChanged);
}

void CMarvaneView::setSizeLock(bool on) {
  sizeLock_ = on;
  update();
}

bool CMarvaneView::hasValidSelection() const {
  return roiMode_ && selection_.left >= 0 && selection_.right > selection_.left &&
         selection_.bottom > selection_.top;
}

void CMarvaneView::applySelection() {
  if (CMarvaneDoc* doc = document(); doc != nullptr && hasValidSelection()) {
    doc->selectROI(selection_);
  }
}

void CMarvaneView::centerROI() {
  if (CMarvaneDoc* doc = document()) {
    doc->centerROI();
  }
}

void CMarvaneView::roiBack() {
  if (CMarvaneDoc* doc = document()) {
    doc->roiBack();
  }
}

void CMarvaneView::clearROI() {
  if (CMarvaneDoc* doc = document()) {
    doc->clearROI();
  }
}

int CMarvaneView::zoom() const {
  const CMarvaneDoc* doc = document();
  return doc != nullptr ? doc->getZoom() : 100;
}

void CMarvaneView::setScrollPosition(QPoint imagePixels) {
  scrollPos_ = QPoint(std::max(0, imagePixels.x()), std::max(0, imagePixels.y()));
  update();
}

void CMarvaneView::setFitToWindow(bool on) {
  fitToWindow_ = on;
  update();
}

void CMarvaneView::setFullScreen(bool on) {
  fullScreen_ = on;
}

}  // namespace zorvi::server
