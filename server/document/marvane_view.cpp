/*
 * Shows the camera picture of one document in a child window and turns mouse, wheel, menu and
 * toolbar input into calls on that document. Frames come in through displayFrame, which copies
 * them into a slot; painting takes the newest from there, or the document's current image while
 * the display is frozen, stopped, triggered or lost. videoPos_ and videoSize_ hold the scaled
 * video's place in client pixels, and updateScrollBars derives the bars and the scroll position in
 * image pixels from them. A selection is a rectangle in image pixels, drawn into the grabber's
 * overlay, and becomes a region of interest only when applied. Document calls that may lay the
 * view out again run inside keepingSelection, since resetLayout otherwise drops the selection.
 */
#include "server/document/marvane_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <optional>

#include "server/camera/event_manager.h"
#include "server/camera/image.h"
#include "server/camera/threads.h"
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

// A local static is built on first use, so the setter works even during static initialization
// elsewhere. All camera windows share this one handler; it may be empty, and callers test it
// before the call.
std::function<void()>& acquireHandler() {
  static std::function<void()> handler;
  return handler;
}
// An empty function counts as "enabled": the update handler of the acquire command asks it only
// when one is set.
std::function<bool()>& acquireEnabled() {
  static std::function<bool()> enabled;
  return enabled;
}
// Both delays are read when a timer is started, so a new value takes effect at the next start and
// leaves a running timer alone.
std::atomic<unsigned> g_acquireRetryMs{link::kAcquireImageTryMs};
std::atomic<unsigned> g_noImageDelayMs{8000};
constexpr int kTransportPollMs = 200;

// The place of the property sheet, shared by every camera window (unset until a sheet
// was hidden once).
std::optional<QRect>& sheetRect() {
  // Filled by hidePropertySheet and read by showPropertySheet; it is kept in memory only and ends
  // with the process.
  static std::optional<QRect> rect;
  return rect;
}

// Each hook in the set may be empty, so users test before calling. setFrameHooks replaces the
// whole set, which also clears a hook that the new set leaves out.
ViewFrameHooks& hooksSlot() {
  static ViewFrameHooks hooks;
  return hooks;
}

// Erasing in the overlay means painting with this colour, so nothing that should stay visible may
// be drawn in it.
constexpr Orbelin::COLORREF kDropOut = Orbelin::RGB(255, 0, 255);
constexpr Orbelin::COLORREF kFrameColour = Orbelin::RGB(255, 0, 0);
// Offsets of the caption from the left and bottom sides of the selection. A rectangle with left
// 100 and bottom 200 gets its text at (108, 180). Drawing and erasing both use these values and
// must agree, or remains of the text stay behind.
constexpr int kCaptionDx = 8;
constexpr int kCaptionDy = 20;
constexpr int kFontCell = 8;  // the overlay's text cell

const char* const kNoImageNotice = "The device is currently not sending any images.";

Orbelin::SIZE toSize(QSize s) {
  return {s.width(), s.height()};
}

// Handles are numbered 1 to 8 as for handleSquare: 1 and 4 resize vertically, 2 and 3
// horizontally, 5 and 8 along the falling diagonal. The default is meant for 6 and 7 and also
// takes any other number.
Qt::CursorShape handleCursor(int handle) {
  switch (handle) {
    case 1:
    case 4:
      return Qt::SizeVerCursor;
    case 2:
    case 3:
      return Qt::SizeHorCursor;
    case 5:
    case 8:
      return Qt::SizeFDiagCursor;
    default:
      return Qt::SizeBDiagCursor;
  }
}

}  // namespace

// ---- Full-screen live view ----------------------------------------------------------

/// A top-level window that shows the camera of one view over the whole screen, fitted
/// and centred on black. Esc (or closing it) ends it.
class CFullScreenView : public QWidget {
 public:
  // A window of its own, owned by the view (it goes with it).
  explicit CFullScreenView(CMarvaneView& view) : QWidget(&view, Qt::Window), view_(view) {
    setObjectName(QStringLiteral("CFullScreenView"));
    // Qt does not clear the background of such a widget, so paintEvent has to cover every pixel;
    // it fills the whole window black before the video goes on top.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
  }

 protected:
  // The fit is worked out again at each paint, so a new video format or window size needs no extra
  // notice. At a zoom of 225, for example, a 640 by 480 video is shown at 1440 by 1080 and starts
  // at (240, 0) on a 1920 by 1080 screen.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const Orbelin::SIZE video = view_.videoDataSize();
    const int z = fitZoom(video, toSize(size()));
    const QSize shown(static_cast<int>(scaledLength(video.cx, z)),
                      static_cast<int>(scaledLength(video.cy, z)));
    const QPoint pos((width() - shown.width()) / 2, (height() - shown.height()) / 2);
    painter.fillRect(rect(), Qt::black);
    // The last argument leaves out the no-image notice here; OnDraw asks for it in the normal
    // window.
    view_.paintVideo(painter, rect(), pos, shown, false);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // setFullScreen removes this window with deleteLater, not at once, so the object still exists
    // while this handler returns.
    if (event->key() == Qt::Key_Escape) {
      view_.setFullScreen(false);
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    // When the window system closes the window, the view still holds fullScreen_ as true. The
    // correction waits until the close event is over. The view is the timer's context, so the call
    // is dropped if the view goes first, and the lambda captures the view because this window may
    // be gone by then.
    if (view_.fullScreen()) {
      QTimer::singleShot(0, &view_, [v = &view_] { v->setFullScreen(false); });
    }
  }

 private:
  // The view is the parent of this window and deletes it first thing in its destructor, so the
  // reference stays valid.
  CMarvaneView& view_;
};

// ---- Static settings ------------------------------------------------------------------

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

void CMarvaneView::setFrameHooks(ViewFrameHooks hooks) {
  hooksSlot() = std::move(hooks);
}

const ViewFrameHooks& CMarvaneView::frameHooks() {
  return hooksSlot();
}

// ---- Life ---------------------------------------------------------------------------

CMarvaneView::CMarvaneView(CMarvaneDoc* owner) {
  setObjectName(QStringLiteral("CMarvaneView"));
  setMinimumSize(64, 48);
  // Without tracking, Qt reports moves only while a button is down; updateCursor needs the others
  // to show what a press would do.
  setMouseTracking(true);
  // OnDraw takes over the whole area in return: the strips beside the video, the corner between
  // the bars and the video itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  hbar_->setObjectName(QStringLiteral("horizontalScrollBar"));
  vbar_->setObjectName(QStringLiteral("verticalScrollBar"));
  // The bars stay hidden until updateScrollBars finds that the video overflows. Both report to
  // onBarMoved, which tells them apart by orientation.
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->setSingleStep(kScrollBarLine);
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { onBarMoved(bar->orientation(), value); });
  }
  // The document gets to know the view before the grabber does, so no frame is delivered to a view
  // that has not been added yet.
  owner->AddView(this);
  owner->grabber().setDisplayTarget(this);
  registerCommands();
}

CMarvaneView::~CMarvaneView() {
  // Deleted by hand because its paintEvent calls back into this view. Left to the QWidget base
  // destructor, it would outlive the members it reads. If the window is already gone, the QPointer
  // is null and the delete does nothing.
  delete fullScreenWindow_.data();
  // The sheet was created on the document's grabber with the document as its trigger controller,
  // so it is taken down while this view can still reach both.
  Velpane::deleteModelessVCDPropertySheet(propertySheet_);
  propertySheet_ = nullptr;
  // After this no display call runs; then the hand-off drops a queued repaint.
  if (CMarvaneDoc* doc = document()) {
    doc->grabber().setDisplayTarget(nullptr);
  }
  handOff_.close();
}

CMarvaneDoc* CMarvaneView::document() const {
  // The cast relies on the constructor accepting nothing but a CMarvaneDoc. A null document stays
  // null, and most methods here return early on it.
  return static_cast<CMarvaneDoc*>(GetDocument());
}

void CMarvaneView::OnInitialUpdate() {
  // The layout comes first and the timer is made only once; a second call merely starts the
  // running interval again.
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

// ---- Timers ---------------------------------------------------------------------------

void CMarvaneView::startNoImageTimer() {
  // Starting while the timer runs begins the full wait anew. The timer is single-shot, so one
  // start gives one check; the repaint after it brings up the notice if checkNoImages has just set
  // the warning.
  ZORVI_ASSERT_GUI_THREAD();
  if (noImageTimer_ == nullptr) {
    noImageTimer_ = new QTimer(this);
    noImageTimer_->setSingleShot(true);
    connect(noImageTimer_, &QTimer::timeout, this, [this] {
      if (CMarvaneDoc* doc = document()) {
        doc->checkNoImages();
        update();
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

// ---- "Acquire!" -------------------------------------------------------------------------

bool CMarvaneView::OnAcquire() {
  // Returns true only when an image was there at once, with or without a handler to receive it.
  // False means that there is no document, that an earlier request still waits, or that a wait has
  // just begun and acquireLook will call the handler later.
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr || acquireWaiting()) {
    return false;
  }
  if (doc->getCurrentImage()) {
    // The first pair of parentheses fetches the shared slot, the second calls the function in it.
    if (acquireHandler()) {
      acquireHandler()();
    }
    return true;
  }
  // No image yet: look again on a timer, so that the frame hand-over (which needs
  // this thread) can deliver one meanwhile.
  if (acquireTimer_ == nullptr) {
    acquireTimer_ = new QTimer(this);
    acquireTimer_->setSingleShot(true);
    connect(acquireTimer_, &QTimer::timeout, this, [this] { acquireLook(); });
  }
  // Each request starts its count at zero and so gets the full number of looks.
  acquireLooks_ = 0;
  acquireTimer_->start(static_cast<int>(g_acquireRetryMs.load()));
  return false;
}

bool CMarvaneView::acquireWaiting() const {
  // A single-shot timer is no longer active once it fires, so this is true only between two looks.
  // After the last look a new request is accepted again.
  return acquireTimer_ != nullptr && acquireTimer_->isActive();
}

void CMarvaneView::acquireLook() {
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  // Counted before the comparison below, so the limit is the exact number of timer looks, on top
  // of the direct look in OnAcquire. With a limit of 3 the image is looked for after one, two and
  // three intervals; then the request ends without a message.
  ++acquireLooks_;
  if (doc->getCurrentImage()) {
    if (acquireHandler()) {
      acquireHandler()();
    }
    return;
  }
  if (acquireLooks_ < link::kAcquireImageTries) {
    acquireTimer_->start(static_cast<int>(g_acquireRetryMs.load()));
  }
}

// ---- Property sheet ---------------------------------------------------------------------

void CMarvaneView::showPropertySheet() {
  // Three cases lead to a visible sheet: none exists yet and it is created, one exists but is out
  // of date and is rebuilt, or one exists and is simply shown. Nothing happens without a valid
  // device.
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr || !doc->isDevValid()) {
    return;
  }
  if (propertySheet_ == nullptr) {
    // Created hidden so that the remembered place can be set before it first appears. A new sheet
    // reflects the present device, so an earlier rebuild request is settled too.
    propertySheet_ = Velpane::createModelessVCDPropertySheet(
        doc->grabber(), this, doc->updateManager(), nullptr, /*startHidden=*/true, doc, nullptr);
    sheetNeedsRebuild_ = false;
  } else if (sheetNeedsRebuild_) {
    // Makes up for a rebuild asked for while the sheet was hidden. The returned handle replaces
    // the old one and must be stored.
    propertySheet_ = Velpane::rebuildModelessVCDPropertySheet(propertySheet_, false);
    sheetNeedsRebuild_ = false;
  }
  if (QWidget* window = Velpane::getModelessVCDPropertySheetHWND(propertySheet_)) {
    // Before any sheet has been hidden there is no remembered place, and the sheet keeps its own.
    if (sheetRect()) {
      window->setGeometry(*sheetRect());
    }
    window->show();
    window->raise();
  }
}

void CMarvaneView::hidePropertySheet() {
  // The place is saved only from a visible sheet, so hiding twice, or hiding before a sheet
  // exists, does not overwrite it.
  if (QWidget* window = propertySheetWindow(); window != nullptr && window->isVisible()) {
    sheetRect() = window->geometry();
    window->hide();
  }
}

void CMarvaneView::togglePropertySheet() {
  if (propertySheetVisible()) {
    hidePropertySheet();
  } else {
    showPropertySheet();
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
  // The flag is set first and cleared only if the rebuild happens now. For a hidden or absent
  // sheet it stays set, and showPropertySheet settles it, which avoids work for a sheet nobody
  // sees.
  sheetNeedsRebuild_ = true;
  if (propertySheet_ != nullptr && propertySheetVisible()) {
    propertySheet_ = Velpane::rebuildModelessVCDPropertySheet(propertySheet_, true);
    sheetNeedsRebuild_ = false;
  }
}

// ---- Geometry -----------------------------------------------------------------------

Orbelin::SIZE CMarvaneView::videoDataSize() const {
  const CMarvaneDoc* doc = document();
  return doc != nullptr ? doc->getVideoDataDimension() : Orbelin::SIZE{0, 0};
}

int CMarvaneView::zoom() const {
  const CMarvaneDoc* doc = document();
  return doc != nullptr ? doc->getZoom() : 100;
}

int CMarvaneView::displayZoom() const {
  // This is the zoom the picture is really shown at, and layout and mouse positions must use it.
  // The document's own zoom is left untouched in fit mode, so the view returns to it when fitting
  // is switched off.
  if (fitToWindow_) {
    return fitZoom(videoDataSize(), toSize(size()));
  }
  return zoom();
}

QRect CMarvaneView::clientRect() const {
  // Reads vState_ and hState_, so it is right only after these have been updated. A window 640
  // wide with a 16-pixel vertical bar leaves 624. The clamp below gives an empty area, not a
  // negative one, when the window is smaller than its bars.
  const int w = width() - (vState_.visible() ? vbar_->sizeHint().width() : 0);
  const int h = height() - (hState_.visible() ? hbar_->sizeHint().height() : 0);
  return {0, 0, std::max(0, w), std::max(0, h)};
}

bool CMarvaneView::frozen() const {
  const CMarvaneDoc* doc = document();
  // A pause during a recording does not count, since it stops only the recording while live video
  // goes on.
  return doc != nullptr && doc->isPaused() && !doc->isRecording();
}

Orbelin::POINT CMarvaneView::toImage(QPoint client) const {
  // The result may lie outside the image, with negative values or values beyond its size;
  // overImage tests for that, and the drag functions receive the size for it.
  return clientToImage(Orbelin::POINT{client.x(), client.y()},
                       Orbelin::POINT{scrollPos_.x(), scrollPos_.y()}, displayZoom());
}

bool CMarvaneView::overImage(QPoint client) const {
  const Orbelin::SIZE video = videoDataSize();
  const Orbelin::POINT p = toImage(client);
  // Right and bottom are exclusive: in a video 640 wide, x = 639 is the last column inside. The
  // test against clientRect refuses points over the scroll bars, which could still map to image
  // pixels.
  return clientRect().contains(client) && p.x >= 0 && p.y >= 0 && p.x < video.cx && p.y < video.cy;
}

void CMarvaneView::setVideoPos(QPoint pos) {
  // The position is in client pixels and becomes negative when the video is scrolled. While the
  // picture is frozen only the member changes, because the grabber's window is not in use;
  // resetLayout hands the value over again later.
  videoPos_ = pos;
  CMarvaneDoc* doc = document();
  if (doc != nullptr && !frozen()) {
    doc->grabber().setWindowPosition(pos.x(), pos.y());
  }
}

void CMarvaneView::setVideoSize(QSize size) {
  // Takes the scaled size and follows the same rule as setVideoPos: remembered always, passed to
  // the grabber only while not frozen.
  videoSize_ = size;
  CMarvaneDoc* doc = document();
  if (doc != nullptr && !frozen()) {
    doc->grabber().setWindowSize(size.width(), size.height());
  }
}

void CMarvaneView::updateScrollBars() {
  const int z = displayZoom();
  const int barW = vbar_->sizeHint().width();
  const int barH = hbar_->sizeHint().height();
  // A bar shown on one axis takes client space from the other: settle in two rounds.
  bool showV = false;
  bool showH = false;
  ScrollAxisLayout v;
  ScrollAxisLayout h;
  // Take a 640 by 480 window with 16-pixel bars and a 640 by 600 video at 100 percent. Round one
  // sees an overflow in height only; round two has 624 pixels of width left for 640, so the
  // horizontal bar appears as well.
  for (int round = 0; round < 2; ++round) {
    const long clientW = width() - (showV ? barW : 0);
    const long clientH = height() - (showH ? barH : 0);
    v = layoutScrollAxis(videoPos_.y(), videoSize_.height(), clientH, z);
    h = layoutScrollAxis(videoPos_.x(), videoSize_.width(), clientW, z);
    showV = v.bar.visible();
    showH = h.bar.visible();
  }
  // Stored before clientRect is called further down, since that method takes the space of the
  // visible bars from these two states.
  vState_ = v.bar;
  hState_ = h.bar;
  scrollPos_ = QPoint(hState_.pos, vState_.pos);
  const QPoint pos(static_cast<int>(h.videoPos), static_cast<int>(v.videoPos));
  // The layout may move the video, for example after the window grew. The grabber hears of it only
  // when the place really changed.
  if (pos != videoPos_) {
    setVideoPos(pos);
  }
  applyBar(vbar_, vState_);
  applyBar(hbar_, hState_);
  const QRect client = clientRect();
  vbar_->setGeometry(client.width(), 0, barW, client.height());
  hbar_->setGeometry(0, client.height(), client.width(), barH);
  // Live frames cause repaints by themselves through onLiveFrame. A frozen picture gets none, so
  // its new place has to be painted from here.
  if (frozen()) {
    update();
  }
}

void CMarvaneView::applyBar(QScrollBar* bar, const ScrollBarState& state) {
  // setRange and setValue emit valueChanged, which arrives in onBarMoved. The flag keeps the
  // view's own updates from being taken for a user's scroll and starting over.
  updatingBars_ = true;
  if (state.visible()) {
    // The state counts max as the last visible unit, while Qt wants the highest position of the
    // bar's start. With min 0, max 599 and page 480 that is 599 - 480 + 1 = 120. A page larger
    // than the range leaves min as the only position.
    bar->setRange(state.min, std::max(state.min, state.max - state.page + 1));
    bar->setPageStep(state.page);
    bar->setValue(state.pos);
    bar->show();
  } else {
    bar->setRange(0, 0);
    bar->hide();
  }
  updatingBars_ = false;
}

void CMarvaneView::onBarMoved(Qt::Orientation axis, int value) {
  // Only moves made on the bar itself get past this test; applyBar sets the flag around its own
  // changes.
  if (updatingBars_) {
    return;
  }
  scrollBy(axis, ScrollAction::Thumb, kScrollBarLine, value);
}

void CMarvaneView::scrollBy(Qt::Orientation axis, ScrollAction action, int lineStep, int thumb) {
  CMarvaneDoc* doc = document();
  if (doc == nullptr || !doc->isDevValid()) {
    return;
  }
  // A reference, so the new position goes straight into the stored state. From it follow
  // scrollPos_, the video position and the bar widget, in that order, and all of them then agree.
  ScrollBarState& bar = axis == Qt::Horizontal ? hState_ : vState_;
  // An axis without a bar shows its whole length and does not scroll, so wheel turns and
  // setScrollPosition have no effect on it.
  if (!bar.visible()) {
    return;
  }
  bar.pos = scrolledPosition(bar, action, lineStep, thumb);
  const int z = displayZoom();
  QPoint pos = videoPos_;
  if (axis == Qt::Horizontal) {
    pos.setX(static_cast<int>(videoPosForScroll(bar.pos, z)));
  } else {
    pos.setY(static_cast<int>(videoPosForScroll(bar.pos, z)));
  }
  scrollPos_ = QPoint(hState_.pos, vState_.pos);
  setVideoPos(pos);
  applyBar(axis == Qt::Horizontal ? hbar_ : vbar_, bar);
  // The view paints the live video itself: every scroll repaints.
  update();
}

void CMarvaneView::setScrollPosition(QPoint imagePixels) {
  // Both axes go through scrollBy as thumb moves, in image pixels and not in client pixels, so the
  // same call shows the same image place at any zoom.
  scrollBy(Qt::Horizontal, ScrollAction::Thumb, kScrollBarLine, imagePixels.x());
  scrollBy(Qt::Vertical, ScrollAction::Thumb, kScrollBarLine, imagePixels.y());
}

void CMarvaneView::scrollTo(int x, int y) {
  // Takes client pixels, unlike setScrollPosition. Positive values would pull the video away from
  // the left or top edge and are cut to zero: (20, -300) becomes (0, -300). updateScrollBars then
  // corrects the place if needed and derives the bars.
  setVideoPos(QPoint(std::min(0, x), std::min(0, y)));
  updateScrollBars();
  update();
}

void CMarvaneView::setZoom(int percent) {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  // The zoom box accepts 10..1600 only; anything below 1 % would divide by zero here.
  if (doc == nullptr || !doc->isDevValid() || percent < 1) {
    return;
  }
  // Read before fitToWindow_ is cleared. Afterwards displayZoom would return the document's zoom
  // instead of the fitted one on screen, and the position would be converted from the wrong scale.
  const int old = displayZoom();
  fitToWindow_ = false;
  const QPoint pos(static_cast<int>(rezoomedPosition(videoPos_.x(), old, percent)),
                   static_cast<int>(rezoomedPosition(videoPos_.y(), old, percent)));
  // The new size is computed from the unscaled video and not from videoSize_, so rounding does not
  // add up over many zoom steps.
  const Orbelin::SIZE video = videoDataSize();
  doc->grabber().setDefaultWindowPosition(false);
  setVideoPos(pos);
  setVideoSize(QSize(static_cast<int>(scaledLength(video.cx, percent)),
                     static_cast<int>(scaledLength(video.cy, percent))));
  // The document must hold the new zoom before updateScrollBars runs, because that method reads it
  // back through displayZoom.
  doc->setZoom(percent);  // event 4
  updateScrollBars();
  // Only a video that fits completely makes the frame follow its size; one that needs bars leaves
  // the frame as the user set it.
  if (!hState_.visible() && !vState_.visible()) {
    resizeFrameToVideo();
  }
  update();
}

void CMarvaneView::resizeFrameToVideo() {
  CMDIChildWnd* frame = GetParentFrame();
  // A maximized or full-screen frame keeps its size, and an empty video gives nothing to fit to.
  if (frame == nullptr || frame->isMaximized() || frame->isFullScreen() || videoSize_.isEmpty()) {
    return;
  }
  const Orbelin::SIZE client = fittedClientSize(toSize(videoSize_));
  // What the frame has around the client area: borders, caption and visible bars. For a 660 by 520
  // frame with a 640 by 480 client this is 20 by 40, so a wanted client of 320 by 240 gives a
  // frame of 340 by 280.
  const QSize extra = frame->size() - clientRect().size();
  frame->resize(QSize(static_cast<int>(client.cx), static_cast<int>(client.cy)) + extra);
}

void CMarvaneView::resetLayout() {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  // Position and size are set by this view, so the grabber's automatic placement is switched off
  // before any values are handed over.
  doc->grabber().setDefaultWindowPosition(false);
  const Orbelin::SIZE video = videoDataSize();
  const QSize size(static_cast<int>(video.cx), static_cast<int>(video.cy));
  const int z = displayZoom();
  const QSize scaled(static_cast<int>(scaledLength(video.cx, z)),
                     static_cast<int>(scaledLength(video.cy, z)));
  // Compares unscaled sizes, so a change of zoom keeps the scroll place, while a new format,
  // rotation or region size starts again at the top left.
  if (size != lastVideoSize_) {
    videoPos_ = QPoint(0, 0);
  }
  // Always handed over again: a pause took the video window away.
  setVideoPos(videoPos_);
  setVideoSize(scaled);
  updateScrollBars();
  lastVideoSize_ = size;
  // After a layout set off elsewhere the rectangle may cover quite different pixels, so selection,
  // drag and selection mode end. keepingSelection sets the flag for changes that they should
  // survive.
  if (!keepSelection_) {
    endDrag();
    selection_ = kNoSelection;
    if (roiMode_) {
      roiMode_ = false;
      clearOverlay();
      // The dialog belongs to this window's selection mode; another window's layout
      // leaves it alone.
      const ViewFrameHooks& hooks = frameHooks();
      // Without a visibility hook the view cannot tell whether the dialog is open and asks for it
      // to be hidden anyway.
      if (hooks.showToolDialog &&
          (!hooks.toolDialogVisible || hooks.toolDialogVisible(ids::IDD_SELECT_ROI))) {
        hooks.showToolDialog(ids::IDD_SELECT_ROI, false);
      }
    }
  }
  update();
}

void CMarvaneView::fitFrame() {
  resetLayout();
  CMDIChildWnd* frame = GetParentFrame();
  if (frame == nullptr || frame->isMaximized() || videoSize_.isEmpty()) {
    return;
  }
  resizeFrameToVideo();
  // Keep the frame inside the MDI client area when it starts well inside it.
  if (QMdiArea* area = frame->mdiArea()) {
    // Moving only the right or bottom side shrinks the frame and leaves its top left corner alone.
    // In an area that ends at 1000, a frame from 100 to 1100 is cut to end at 990; one that starts
    // at 30 is within 50 pixels of the left edge and keeps its width.
    const QRect inside = area->viewport()->rect();
    QRect g = frame->geometry();
    if (g.right() > inside.right() && g.left() > inside.left() + 50) {
      g.setRight(inside.right() - 10);
    }
    if (g.bottom() > inside.bottom() && g.top() > inside.top() + 50) {
      g.setBottom(inside.bottom() - 10);
    }
    frame->setGeometry(g);
  }
}

QSize CMarvaneView::maximumFrameSize() const {
  const CMDIChildWnd* frame = GetParentFrame();
  // A fitted video follows the window: no limit then.
  if (frame == nullptr || frame->isMaximized() || fitToWindow_ || videoSize_.isEmpty()) {
    return {};
  }
  // Measured against the whole view with its bars, unlike in resizeFrameToVideo, which is why
  // visible bars are added separately below. A 640 by 480 video with 20 by 40 around the view
  // gives 665 by 525, including the 5 pixels of slack.
  const QSize nonClient = frame->size() - size();
  QSize s = videoSize_ + nonClient + QSize(5, 5);
  if (vState_.visible()) {
    s.rwidth() += vbar_->sizeHint().width();
  }
  if (hState_.visible()) {
    s.rheight() += hbar_->sizeHint().height();
  }
  return s;
}

void CMarvaneView::setFitToWindow(bool on) {
  ZORVI_ASSERT_GUI_THREAD();
  if (fitToWindow_ == on) {
    return;
  }
  fitToWindow_ = on;
  videoPos_ = QPoint(0, 0);
  // Fitting changes only the scale. The selection is in image pixels and stays right, so it is
  // kept through the new layout.
  keepingSelection([this] { resetLayout(); });
  // Fired here because the document's zoom does not change and setZoom is not called, although the
  // zoom on screen is now different.
  CEventManager::instance().fire(ZoomChanged);
}

void CMarvaneView::resizeEvent(QResizeEvent* event) {
  CView::resizeEvent(event);
  // In fit mode a new window size means a new scale, so the video size is set before the bars are
  // derived from it. Otherwise only the bars and the position adapt.
  if (fitToWindow_) {
    const Orbelin::SIZE video = videoDataSize();
    const int z = displayZoom();
    setVideoPos(QPoint(0, 0));
    setVideoSize(QSize(static_cast<int>(scaledLength(video.cx, z)),
                       static_cast<int>(scaledLength(video.cy, z))));
  }
  updateScrollBars();
}

// ---- Full screen ----------------------------------------------------------------------

QWidget* CMarvaneView::fullScreenWindow() const {
  return fullScreenWindow_.data();
}

void CMarvaneView::setFullScreen(bool on) {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  // The device is needed only for switching on. Switching off must work without one, or a lost
  // device would leave the window on screen.
  if (on && (doc == nullptr || !doc->isDevValid())) {
    return;
  }
  if (fullScreen_ == on) {
    return;
  }
  // Changed before the window is touched, because closeEvent reads this flag to decide whether the
  // view still has to be told.
  fullScreen_ = on;
  if (on) {
    auto* window = new CFullScreenView(*this);
    window->setWindowTitle(doc->GetTitle());
    fullScreenWindow_ = window;
    window->showFullScreen();
    window->activateWindow();
    window->setFocus();
  } else if (QWidget* window = fullScreenWindow_.data()) {
    // The pointer is cleared first, so onLiveFrame no longer reaches the window. deleteLater is
    // needed because this call can come from the window's own key handler.
    fullScreenWindow_.clear();
    window->hide();
    window->deleteLater();
  }
}

// ---- Drawing --------------------------------------------------------------------------

void CMarvaneView::onLiveFrame() {
  // The scroll bars are left out of the repaint. The full-screen window paints the same frame by
  // itself and has to be asked separately.
  update(clientRect());
  if (QWidget* window = fullScreenWindow_.data()) {
    window->update();
  }
}

void CMarvaneView::displayFrame(const Orbelin::DisplayFrame& frame) {
  // An empty frame is dropped and the last good one stays in the slot.
  if (frame.data == nullptr || frame.width <= 0 || frame.height <= 0) {
    return;
  }
  // The library reuses its display buffer: the one copy of the pixels is made here.
  const QImage view(frame.data, static_cast<int>(frame.width), static_cast<int>(frame.height),
                    static_cast<qsizetype>(frame.stride), QImage::Format_RGB32);
  // A QImage built on outside memory does not own it. copy() yields one that does, so painting can
  // go on using it while the library writes the next frame into its buffer.
  liveFrame_.publish(view.copy());
}

void CMarvaneView::displayStopped() {
  // Keeps an old frame from showing when the display starts again. Until the first new one
  // arrives, paintVideo finds a null image and fills the area black.
  liveFrame_.reset();
}

QImage CMarvaneView::lastDisplayFrame() const {
  return liveFrame_.latest();
}

void CMarvaneView::paintVideo(QPainter& painter, const QRect& client, QPoint pos, QSize size,
                              bool notice) const {
  const CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  // A paused recording leaves live video running, so the picture still comes from the display
  // frames although isPaused is true.
  const bool running = doc->isLive() && (!doc->isPaused() || doc->isRecording());
  // With the trigger on or the device lost, the document's current image is painted instead of the
  // display frame.
  const bool ownDrawing = doc->grabber().getTrigger() || doc->isDeviceLost();
  if (running && !ownDrawing) {
    // What the library shows in its video window.
    const QImage frame = liveFrame_.latest();
    if (!frame.isNull()) {
      // The geometry is computed relative to the corner of the client area; the drawing calls
      // below add the corner back.
      const DrawGeometry g = computeDrawGeometry(frame.width(), -frame.height(),
                                                 pos.x() - client.left(), pos.y() - client.top(),
                                                 size.width(), client.width(), client.height());
      const DrawRects r = visibleDrawRects(g, frame.width());
      if (!r.empty) {
        // Only the visible part of the frame is scaled (nearest pixel).
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QRect source(r.srcLeft, r.srcTop, r.srcWidth, r.srcHeight);
        if (r.destWidth == r.srcWidth && r.destHeight == r.srcHeight) {
          // Unscaled: a plain copy of the visible part.
          painter.drawImage(QPoint(static_cast<int>(r.destLeft) + client.left(),
                                   static_cast<int>(r.destTop) + client.top()),
                            frame, source);
        } else {
          painter.drawImage(QRectF(r.destLeft + client.left(), r.destTop + client.top(),
                                   r.destWidth, r.destHeight),
                            frame, source);
        }
      }
      // Also taken when no part of the frame is visible. The callers paint the area around the
      // video, so the black fill below is not needed then.
      return;
    }
  } else if (CImagePtr image = doc->getCurrentImage()) {
    image->draw(painter, pos, size, client);
    return;
  }
  // Reached while live video has not delivered a frame yet, or when there is no current image. The
  // notice needs both the caller's consent and the document's warning.
  painter.fillRect(client, Qt::black);
  if (notice && doc->noImageWarned()) {
    painter.setPen(QColor(255, 255, 255));
    painter.setBackground(Qt::black);
    painter.drawText(client.adjusted(4, 4, -4, -4), Qt::TextWordWrap,
                     QString::fromLatin1(kNoImageNotice));
  }
}

void CMarvaneView::OnDraw(QPainter& painter) {
  ZORVI_ASSERT_GUI_THREAD();
  const QRect client = clientRect();
  // The strips around the video window are black; the video paints the rest.
  const BackgroundStrips strips =
      backgroundStrips({videoPos_.x(), videoPos_.y()}, toSize(videoSize_), toSize(client.size()));
  for (const Orbelin::RECT& s : {strips.right, strips.bottom}) {
    if (s.right > s.left && s.bottom > s.top) {
      // A QRect made from two points includes both, while the strip's right and bottom are
      // exclusive, hence the minus one: a strip from 640 to 800 covers columns 640 to 799.
      painter.fillRect(QRect(QPoint(static_cast<int>(s.left), static_cast<int>(s.top)),
                             QPoint(static_cast<int>(s.right) - 1, static_cast<int>(s.bottom) - 1)),
                       Qt::black);
    }
  }
  // The corner between the two bars.
  if (hState_.visible() && vState_.visible()) {
    // Neither bar covers this square, and Qt does not clear it for an opaque widget.
    painter.fillRect(QRect(client.width(), client.height(), width() - client.width(),
                           height() - client.height()),
                     palette().window());
  }
  // Keeps a video larger than the client area from being drawn over the corner just painted.
  painter.setClipRect(client);
  paintVideo(painter, client, videoPos_, videoSize_, true);
}

// ---- Overlay and selection ----------------------------------------------------------

long CMarvaneView::minimumSelectionSide() const {
  const CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return 24;
  }
  // Without a document or a format description 24 pixels serve as the limit; otherwise the current
  // format decides, by whether it supports regions and by its smallest size.
  const Orbelin::tVidFmtDescPtr desc = doc->grabber().getCurrentFormatDesc();
  if (!desc) {
    return 24;
  }
  return minimumSide(desc->isROIFormat(), desc->getMinSize());
}

void CMarvaneView::clearOverlay() {
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  if (auto overlay = doc->grabber().getOverlay()) {
    // Filled with the colour the overlay itself reports, so this also works if another drop-out
    // colour is set. drawnRect_ is forgotten afterwards, since there is nothing left to erase.
    overlay->fill(overlay->getDropOutColor());
    overlay->setEnable(false);
  }
  drawnRect_ = kNoSelection;
}

void CMarvaneView::resetOverlay() {
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  if (auto overlay = doc->grabber().getOverlay()) {
    // The drop-out colour is set before the fill so that the filled area counts as empty.
    // drawnRect_ is then reset before drawing, or drawSelection would first erase marks that the
    // fill has already removed. During a drag the rectangle returns without caption and handles.
    overlay->setDropOutColor(kDropOut);
    overlay->fill(kDropOut);
    overlay->setEnable(false);
  }
  drawnRect_ = kNoSelection;
  if (hasSelection(selection_)) {
    drawSelection(selection_, !dragging_);
  }
}

void CMarvaneView::eraseDrawnSelection() {
  CMarvaneDoc* doc = document();
  auto overlay = doc != nullptr ? doc->grabber().getOverlay() : nullptr;
  if (!overlay || !hasSelection(drawnRect_)) {
    return;
  }
  // Paints over exactly what was drawn last, as recorded in the three drawn... members. The
  // present selection and size lock may have changed since then and cannot tell what is on the
  // overlay.
  const Orbelin::COLORREF drop = overlay->getDropOutColor();
  overlay->drawFrameRect(drop, drawnRect_);
  if (drawnDecorated_) {
    const std::string caption = loadString(ids::IDS_ROI_CAPTION).toStdString();
    const long x = drawnRect_.left + kCaptionDx;
    const long y = drawnRect_.bottom - kCaptionDy;
    // The caption's box is rebuilt from its length and the 8-pixel cell: ten characters below a
    // rectangle with left 100 and bottom 200 clear 80 by 8 pixels from (108, 180).
    overlay->drawSolidRect(
        drop, {x, y, x + kFontCell * static_cast<long>(caption.size()), y + kFontCell});
    if (drawnHandles_) {
      for (int h = 1; h <= 8; ++h) {
        overlay->drawSolidRect(drop, handleSquare(drawnRect_, h));
      }
    }
  }
  drawnRect_ = kNoSelection;
}

void CMarvaneView::drawSelection(const Orbelin::RECT& r, bool decorated) {
  CMarvaneDoc* doc = document();
  auto overlay = doc != nullptr ? doc->grabber().getOverlay() : nullptr;
  if (!overlay) {
    return;
  }
  // The old rectangle is erased before the new one is drawn, since the two may overlap. An empty
  // rectangle ends here and so serves to remove the old one.
  overlay->setEnable(true);
  eraseDrawnSelection();
  if (!hasSelection(r)) {
    return;
  }
  overlay->drawFrameRect(kFrameColour, r);
  if (decorated) {
    const std::string caption = loadString(ids::IDS_ROI_CAPTION).toStdString();
    overlay->drawText(kFrameColour, r.left + kCaptionDx, r.bottom - kCaptionDy, caption);
    // A locked size cannot be changed by dragging, so no handles are offered. Each square is first
    // filled with the drop-out colour, which removes the frame line inside it.
    if (!sizeLock_) {
      for (int h = 1; h <= 8; ++h) {
        const Orbelin::RECT square = handleSquare(r, h);
        overlay->drawSolidRect(overlay->getDropOutColor(), square);
        overlay->drawFrameRect(kFrameColour, square);
      }
    }
  }
  // Recorded last, for the next eraseDrawnSelection; anything drawn above has to be covered by
  // these three values.
  drawnRect_ = r;
  drawnDecorated_ = decorated;
  drawnHandles_ = decorated && !sizeLock_;
}

void CMarvaneView::fireROITracking(const Orbelin::RECT& r) {
  ROITrackingParam param;
  param.document = document();
  param.left = static_cast<int>(r.left);
  param.top = static_cast<int>(r.top);
  param.right = static_cast<int>(r.right);
  param.bottom = static_cast<int>(r.bottom);
  // The parameter lives on this stack frame, so a listener may use the pointer only until fire
  // returns.
  CEventManager::instance().fire(ROITracking, &param);
}

void CMarvaneView::endDrag() {
  dragging_ = false;
  panning_ = false;
}

void CMarvaneView::setROIMode(bool on) {
  ZORVI_ASSERT_GUI_THREAD();
  CMarvaneDoc* doc = document();
  if (roiMode_ == on || doc == nullptr) {
    return;
  }
  if (on) {
    // The checks that can refuse come before any state is changed, so a "No" or a trigger that
    // stays on leaves mode, selection and overlay as they were.
    if (doc->grabber().getTrigger()) {
      if (showMessage(loadString(ids::IDS_TRIGGER_OFF_FOR_ROI),
                      platform::MbYesNo | platform::MbIconQuestion) != platform::IdYes) {
        return;
      }
      if (!doc->switchTrigger(false)) {
        return;  // a trigger that stays on keeps selection mode off
      }
    }
    // Selecting is done on a running picture, so a frozen one is resumed. In the same way the live
    // command leaves the modes when it freezes the picture.
    if (frozen()) {
      doc->togglePause(true);
    }
    panMode_ = false;
  }
  // Done for switching on and off alike, so selection mode starts without a rectangle and leaves
  // none behind.
  endDrag();
  clearOverlay();
  selection_ = kNoSelection;
  roiMode_ = on;
  if (const auto& show = frameHooks().showToolDialog) {
    show(ids::IDD_SELECT_ROI, on);
  }
  CEventManager::instance().fire(ROIChanged);
  // The command may come from a key or a menu without any mouse move following, so the cursor is
  // refreshed for the place where it is now.
  updateCursor(mapFromGlobal(QCursor::pos()));
  update();
}

void CMarvaneView::setPanMode(bool on) {
  ZORVI_ASSERT_GUI_THREAD();
  if (panMode_ == on) {
    return;
  }
  // Selection mode is ended directly and not through setROIMode: the clean-up below covers both
  // modes, and listeners get one ROIChanged for the whole switch.
  if (on && roiMode_) {
    roiMode_ = false;
    if (const auto& show = frameHooks().showToolDialog) {
      show(ids::IDD_SELECT_ROI, false);
    }
  }
  endDrag();
  clearOverlay();
  selection_ = kNoSelection;
  panMode_ = on;
  CEventManager::instance().fire(ROIChanged);
  updateCursor(mapFromGlobal(QCursor::pos()));
}

void CMarvaneView::leaveModes() {
  // At most one mode is on, since entering either switches the other off.
  if (roiMode_) {
    setROIMode(false);
  }
  if (panMode_) {
    setPanMode(false);
  }
}

void CMarvaneView::setSelection(const Orbelin::RECT& r) {
  ZORVI_ASSERT_GUI_THREAD();
  // A rectangle partly outside the image is shifted into it, and an empty one removes the
  // selection. Selection mode is not switched on here, and without it hasValidSelection stays
  // false.
  selection_ = hasSelection(r) ? shiftIntoImage(r, videoDataSize()) : kNoSelection;
  drawSelection(selection_, true);
  update();
  CEventManager::instance().fire(ROIChanged);
}

void CMarvaneView::setSizeLock(bool on) {
  if (sizeLock_ == on) {
    return;
  }
  sizeLock_ = on;
  // The lock decides whether handles are shown, so an existing selection is drawn again.
  if (hasSelection(selection_)) {
    drawSelection(selection_, true);
  }
  update();
}

bool CMarvaneView::hasValidSelection() const {
  // Applying needs selection mode as well as a real area: a rectangle from 10 to 10 has no width
  // and is refused.
  return roiMode_ && selection_.left >= 0 && selection_.right > selection_.left &&
         selection_.bottom > selection_.top;
}

// Restores the previous value and not simply false, so a nested call does not end the protection
// of the outer one. It covers only layouts made while `change` runs; one that is queued for later
// sees the restored value.
template <class F>
void CMarvaneView::keepingSelection(F&& change) {
  const bool before = keepSelection_;
  keepSelection_ = true;
  change();
  keepSelection_ = before;
}

void CMarvaneView::applySelection() {
  CMarvaneDoc* doc = document();
  if (doc == nullptr || !hasValidSelection()) {
    return;
  }
  // selectROI takes a reference, so it is given a copy that cannot change along with the member
  // while the document works.
  const Orbelin::RECT r = selection_;
  keepingSelection([&] { doc->selectROI(r); });
  // The picture now shows the chosen region, so the old rectangle no longer fits it. Selection
  // mode stays on, and a smaller region can be drawn inside the new picture.
  clearOverlay();
  selection_ = kNoSelection;
  endDrag();
  CEventManager::instance().fire(ROIChanged);
}

void CMarvaneView::centerROI() {
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  // A drawn selection takes precedence: only the rectangle moves, and the camera is not touched.
  // Without one, the region in force is centred.
  if (hasValidSelection()) {
    selection_ = centredSelection(selection_, videoDataSize());
    drawSelection(selection_, true);
  } else {
    keepingSelection([&] { doc->centerROI(); });
  }
  CEventManager::instance().fire(ROIChanged);
}

void CMarvaneView::roiBack() {
  if (CMarvaneDoc* doc = document()) {
    // A step in the history may change the picture's size and so lead to a new layout, hence the
    // protection here, in roiForward and in clearROI.
    keepingSelection([&] { doc->roiBack(); });
    CEventManager::instance().fire(ROIChanged);
  }
}

void CMarvaneView::roiForward() {
  if (CMarvaneDoc* doc = document()) {
    keepingSelection([&] { doc->roiForward(); });
    CEventManager::instance().fire(ROIChanged);
  }
}

void CMarvaneView::clearROI() {
  if (CMarvaneDoc* doc = document()) {
    keepingSelection([&] { doc->clearROI(); });
    CEventManager::instance().fire(ROIChanged);
  }
}

void CMarvaneView::rotateKeepingSelection(int newAngle) {
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return;
  }
  const int old = doc->getRotation();
  // The picture turns first, because rotateSelection needs the turned video size. The turn is then
  // taken from the document's angles before and after, so the rectangle follows what the document
  // really did. Without keepingSelection the new layout would have dropped it.
  keepingSelection([&] { doc->setRotation(newAngle); });
  if (hasSelection(selection_)) {
    selection_ =
        rotateSelection(selection_, rotationChange(old, doc->getRotation()), videoDataSize());
    drawSelection(selection_, true);
  }
  CEventManager::instance().fire(ROIChanged);
}

// ---- Mouse ----------------------------------------------------------------------------

void CMarvaneView::updateCursor(QPoint client) {
  Qt::CursorShape shape = Qt::ArrowCursor;
  const bool inImage = overImage(client);
  if (panMode_) {
    shape = panning_ ? Qt::SizeAllCursor : (inImage ? Qt::CrossCursor : Qt::ArrowCursor);
  } else if (roiMode_) {
    const Orbelin::POINT p = toImage(client);
    // A drag in progress decides the cursor before the position does, so the shape stays the same
    // when the mouse leaves the image.
    if (dragging_ && drag_.action == PressAction::Resize) {
      shape = handleCursor(drag_.handle);
    } else if (dragging_ && drag_.action == PressAction::Move) {
      shape = Qt::SizeAllCursor;
    } else if (!inImage) {
      shape = Qt::ArrowCursor;
    } else if (hasSelection(selection_)) {
      // Asks what a press at this point would do, with the same function that mousePressEvent
      // uses, so the cursor and the press agree. The result is not stored and no drag begins.
      const SelectionDrag d = pressSelection(selection_, p, sizeLock_);
      switch (d.action) {
        case PressAction::Resize:
          shape = handleCursor(d.handle);
          break;
        case PressAction::Move:
          shape = Qt::SizeAllCursor;
          break;
        case PressAction::Apply:
          shape = Qt::PointingHandCursor;  // a click applies
          break;
        case PressAction::Create:
          shape = Qt::CrossCursor;
          break;
      }
    } else {
      shape = Qt::CrossCursor;
    }
  }
  setCursor(shape);
}

void CMarvaneView::mousePressEvent(QMouseEvent* event) {
  CMarvaneDoc* doc = document();
  if (event->button() != Qt::LeftButton || doc == nullptr || !doc->isDevValid()) {
    CView::mousePressEvent(event);
    return;
  }
  const QPoint client = event->position().toPoint();
  // Drags are followed in image pixels, so they give the same result at any zoom and scroll
  // position.
  const Orbelin::POINT p = toImage(client);
  if (roiMode_) {
    // The place of the press decides between creating, moving, resizing and applying. Applying
    // happens at once and returns without starting a drag, so the release that follows changes
    // nothing.
    drag_ = pressSelection(selection_, p, sizeLock_);
    if (drag_.action == PressAction::Apply) {
      applySelection();
      return;
    }
    dragging_ = true;  // the press grabs the mouse until the release
  } else if (panMode_ && doc->hasROI() && overImage(client)) {
    panning_ = true;
    lastMouse_ = p;
  }
  updateCursor(client);
}

void CMarvaneView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint client = event->position().toPoint();
  const Orbelin::POINT p = toImage(client);
  if (dragging_) {
    // The preview is computed from the start of the drag and the present point, not from the last
    // preview, so errors cannot add up. selection_ keeps its old value until the release.
    const Orbelin::RECT preview = dragRect(drag_, p, videoDataSize(), minimumSelectionSide());
    drawSelection(preview, false);
    fireROITracking(preview);
  } else if (panning_) {
    if (CMarvaneDoc* doc = document();
        doc != nullptr && (p.x != lastMouse_.x || p.y != lastMouse_.y)) {
      // The picture follows the hand, so the region moves the other way: a drag of 10 image pixels
      // to the right moves it by -10. Each call carries only the distance since the last one, and
      // moves below one image pixel are skipped. False keeps these steps out of the history.
      doc->moveROI(-(p.x - lastMouse_.x), -(p.y - lastMouse_.y), false);
      lastMouse_ = p;
    }
  }
  updateCursor(client);
}

void CMarvaneView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    CView::mouseReleaseEvent(event);
    return;
  }
  const QPoint client = event->position().toPoint();
  const Orbelin::POINT p = toImage(client);
  if (dragging_) {
    // A moved selection stays on the 4-pixel grid of its preview.
    const Orbelin::RECT r = dragRect(drag_, p, videoDataSize(), minimumSelectionSide());
    // A newly drawn rectangle sets its own size, which ends the lock. This comes before
    // drawSelection, so the handles appear at once.
    if (drag_.action == PressAction::Create && sizeLock_) {
      sizeLock_ = false;
    }
    dragging_ = false;
    selection_ = r;
    drawSelection(selection_, true);
    CEventManager::instance().fire(ROIChanged);
  } else if (panning_) {
    panning_ = false;
    if (CMarvaneDoc* doc = document()) {
      // Called even when no distance is left, because the commit is what puts the finished pan
      // into the history as a single step.
      doc->moveROI(-(p.x - lastMouse_.x), -(p.y - lastMouse_.y), true);
    }
    CEventManager::instance().fire(ROIChanged);
  }
  updateCursor(client);
}

void CMarvaneView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt sends a double-click event in place of the second press. Passed on as a press, a quick
  // second click still starts a drag or applies the selection.
  if (roiMode_) {
    mousePressEvent(event);
    return;
  }
  CMDIChildWnd* frame = GetParentFrame();
  if (frame != nullptr && !frame->isMaximized()) {
    if (QMdiArea* area = frame->mdiArea()) {
      // Fills the MDI area without maximizing, so the frame keeps its normal state and can still
      // be sized.
      frame->setGeometry(area->viewport()->rect());
    }
  }
}

void CMarvaneView::wheelEvent(QWheelEvent* event) {
  // One notch is 120 units: 240 gives two steps, -120 one step down. Anything below a full notch
  // gives 0 and is left to the parent.
  const int notches = event->angleDelta().y() / 120;
  if (notches == 0) {
    event->ignore();
    return;
  }
  // Turned toward the user: down.
  const ScrollAction action = notches < 0 ? ScrollAction::LineDown : ScrollAction::LineUp;
  for (int i = 0; i < std::abs(notches); ++i) {
    scrollBy(Qt::Vertical, action, kWheelLine);
  }
  event->accept();
}

// ---- Menus, messages, tool tips ---------------------------------------------------------

void CMarvaneView::runCommand(int id) {
  // Goes through the main window first, then the frame, and to the view alone only as a last
  // resort. A view without a parent is its own window(), which the comparison with `this` catches.
  if (auto* main = dynamic_cast<CCmdTarget*>(window()); main != nullptr && main != this) {
    main->OnCmdMsg(id, nullptr);
  } else if (CMDIChildWnd* frame = GetParentFrame()) {
    frame->RouteCmdMsg(id, nullptr);
  } else {
    OnCmdMsg(id, nullptr);
  }
}

void CMarvaneView::contextMenuEvent(QContextMenuEvent* event) {
  const CLanguageModule* module = CLanguageModule::current();
  const std::vector<MenuItem>* items =
      module != nullptr ? module->menu(ids::IDR_VIEW_MENU) : nullptr;
  if (items == nullptr || items->empty()) {
    return;
  }
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("viewContextMenu"));
  auto* main = dynamic_cast<CCmdTarget*>(window());
  // Only the first top-level entry of the menu resource supplies the items.
  for (const MenuItem& item : items->front().items) {
    if (item.separator) {
      menu.addSeparator();
      continue;
    }
    // Entries without a command number cannot be routed and are left out.
    if (item.id == 0) {
      continue;
    }
    QAction* action = menu.addAction(item.text);
    // Asks for the state along the same route that runCommand takes later. A command nobody
    // answers for is shown disabled.
    CCmdUI ui;
    ui.id = item.id;
    const bool handled =
        main != nullptr && main != this
            ? main->OnCmdMsg(item.id, &ui)
            : (GetParentFrame() != nullptr ? GetParentFrame()->RouteCmdMsg(item.id, &ui)
                                           : OnCmdMsg(item.id, &ui));
    action->setEnabled(handled && ui.enabled);
    // The check state is optional: only commands that reported one become checkable, the rest stay
    // plain entries.
    if (ui.checked) {
      action->setCheckable(true);
      action->setChecked(*ui.checked);
    }
    const int id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { runCommand(id); });
  }
  menu.exec(event->globalPos());
}

long CMarvaneView::OnDeviceErrorMessage(const QString& text, long lParam) {
  ZORVI_ASSERT_GUI_THREAD();
  // Our own copy: the box runs an event loop, which may free the sender's text.
  const QString message = text;  // NOLINT(performance-unnecessary-copy-initialization)
  // The box gets the error icon and stays on top only for a non-zero lParam; zero gives a plain
  // message.
  if (lParam != 0) {
    showMessage(message, platform::MbOk | platform::MbIconError | platform::MbTopmost);
  } else {
    showMessage(message, platform::MbOk);
  }
  return 1;
}

void CMarvaneView::postDeviceErrorMessage(const QString& text, long lParam) {
  // Queued, so it may be called from another thread and returns before the box appears. The text
  // is captured by value, and Qt drops the call if the view is destroyed first.
  QMetaObject::invokeMethod(
      this, [this, text, lParam] { OnDeviceErrorMessage(text, lParam); }, Qt::QueuedConnection);
}

void CMarvaneView::postFreezeDisplay() {
  // This toggles and does not set the pause, so it may be posted only while the picture runs;
  // otherwise it would resume it. The document is looked up when the call runs, as it may be gone
  // by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (CMarvaneDoc* doc = document()) {
          doc->togglePause(false);
        }
      },
      Qt::QueuedConnection);
}

QString CMarvaneView::toolTipText(int commandId) const {
  CMarvaneDoc* doc = document();
  if (doc == nullptr) {
    return {};
  }
  if (commandId == ids::ID_DEBAYER_PATTERN_MENU) {
    const int index = doc->deBayer().getStartPatternIndex();
    // The texts have consecutive string numbers, so the index is added to the first one; the range
    // test keeps an unexpected value from loading an unrelated string. Other commands get an empty
    // text.
    if (index >= 0 && index <= 3) {
      return loadString(ids::IDS_DEBAYER_PATTERN_0 + index).left(79);
    }
  } else if (commandId == ids::ID_DEBAYER_MODE_MENU) {
    const int mode = doc->deBayer().getMode();
    if (mode >= 0 && mode <= 2) {
      return loadString(ids::IDS_DEBAYER_MODE_0 + mode).left(79);
    }
  }
  return {};
}

// ---- Commands ---------------------------------------------------------------------------

void CMarvaneView::registerCommands() {
  // Disabled while recording.
  auto notRecording = [this] { return !document()->isRecording(); };
  // These helpers are copied into the handlers below and look the document up at each call. Like
  // most handlers here they do not test it for null, so commands may be routed to the view only
  // while it has a document.
  auto valid = [this] { return document()->isDevValid(); };

  onCommand(ids::ID_ACQUIRE, [this] { OnAcquire(); });
  onUpdate(ids::ID_ACQUIRE, [this, valid](CCmdUI& ui) {
    // Disabled while a request waits, since OnAcquire would refuse a second one. A missing outside
    // test counts as consent.
    ui.Enable(valid() && !acquireWaiting() && (!acquireEnabled() || acquireEnabled()()));
  });
  onCommand(ids::ID_LIVE, [this] {
    CMarvaneDoc* doc = this->document();
    if (!doc->isDevValid()) {
      showMessage(loadString(ids::IDS_SELECT_DEVICE_FIRST), platform::MbOk);
      return;
    }
    doc->liveCommand();
    // The command toggles, so only the state afterwards tells whether the picture now stands
    // still; selecting and panning then end.
    if (frozen()) {
      leaveModes();
    }
  });
  onUpdate(ids::ID_LIVE, [this, notRecording](CCmdUI& ui) {
    CMarvaneDoc* doc = this->document();
    // Checked only for a moving picture outside a recording, in which case the button is also
    // disabled.
    ui.SetCheck(doc->isLive() && !doc->isPaused() && !doc->isRecording());
    ui.Enable(notRecording());
  });
  onCommand(ids::ID_PROPERTIES, [this] { togglePropertySheet(); });
  onUpdate(ids::ID_PROPERTIES, [valid](CCmdUI& ui) { ui.Enable(valid()); });
  onCommand(ids::ID_PROPERTIES_DEFAULT, [this] { document()->setPropertiesToDefault(); });
  onUpdate(ids::ID_PROPERTIES_DEFAULT, [valid](CCmdUI& ui) { ui.Enable(valid()); });
  onCommand(ids::ID_DEVICE_SETTINGS, [this] { document()->showDeviceDialog(this); });
  onUpdate(ids::ID_DEVICE_SETTINGS, [](CCmdUI& ui) { ui.Enable(true); });
  onCommand(ids::ID_SAVE_IMAGE, [this] { document()->saveImage(this); });
  onUpdate(ids::ID_SAVE_IMAGE,
           [valid, notRecording](CCmdUI& ui) { ui.Enable(valid() && notRecording()); });
  onCommand(ids::ID_SNAP, [this] {
    if (document()->isDevValid()) {
      // The snap ends in a frozen picture, so selection and pan mode are left before it starts.
      leaveModes();
      document()->snap();
    }
  });
  onUpdate(ids::ID_SNAP, [this, valid, notRecording](CCmdUI& ui) {
    ui.Enable(valid() && !document()->snapPending() && notRecording());
  });

  // Zoom.
  onCommand(ids::ID_ZOOM_IN, [this] { setZoom(nextZoomUp(zoom() + 1)); });
  onUpdate(ids::ID_ZOOM_IN, [this, valid](CCmdUI& ui) { ui.Enable(valid() && canZoomIn(zoom())); });
  onCommand(ids::ID_ZOOM_OUT, [this] { setZoom(nextZoomDown(zoom() - 1)); });
  onUpdate(ids::ID_ZOOM_OUT,
           [this, valid](CCmdUI& ui) { ui.Enable(valid() && canZoomOut(zoom())); });
  onCommand(ids::ID_VIEW_FIT_WINDOW, [this] { setFitToWindow(!fitToWindow_); });
  onUpdate(ids::ID_VIEW_FIT_WINDOW, [this, valid](CCmdUI& ui) {
    ui.Enable(valid());
    ui.SetCheck(fitToWindow_);
  });
  onCommand(ids::ID_VIEW_FULL_SCREEN, [this] { setFullScreen(!fullScreen_); });
  onUpdate(ids::ID_VIEW_FULL_SCREEN, [this, valid](CCmdUI& ui) {
    ui.Enable(valid());
    ui.SetCheck(fullScreen_);
  });

  // The recorder.
  onCommand(kCmdRecord, [this] { document()->recorder()->commandRecord(); });
  onUpdate(kCmdRecord, [notRecording](CCmdUI& ui) { ui.Enable(notRecording()); });
  onCommand(kCmdPrepare, [this] { document()->recorder()->commandPrepare(); });
  onUpdate(kCmdPrepare, [notRecording](CCmdUI& ui) { ui.Enable(notRecording()); });
  onCommand(kCmdStop, [this] { document()->recorder()->commandStop(); });
  onUpdate(kCmdStop, [this](CCmdUI& ui) { ui.Enable(document()->isRecording()); });
  onCommand(kCmdCodecSettings, [this] { document()->recorder()->codecDialog(); });
  onUpdate(kCmdCodecSettings, [this](CCmdUI& ui) {
    const CRecorder* r = document()->recorder();
    ui.Enable(r->containerSupportsCodecs() && r->codecHasDialog());
  });
  onCommand(kCmdRecorderSettings, [this] { CAviSheet(*document()->recorder(), this).exec(); });
  onCommand(ids::ID_RECORDER_STATUS, [] {
    const ViewFrameHooks& hooks = frameHooks();
    if (hooks.showToolDialog) {
      // Without a visibility hook the dialog counts as hidden, so the command opens it.
      const bool shown = hooks.toolDialogVisible && hooks.toolDialogVisible(ids::IDD_AVI_STATUS);
      hooks.showToolDialog(ids::IDD_AVI_STATUS, !shown);
    }
  });
  onUpdate(ids::ID_RECORDER_STATUS, [](CCmdUI& ui) {
    const ViewFrameHooks& hooks = frameHooks();
    ui.SetCheck(hooks.toolDialogVisible && hooks.toolDialogVisible(ids::IDD_AVI_STATUS));
  });
  onCommand(ids::ID_CHECK_LAST_VIDEO, [this] { document()->checkLastVideo(); });
  onUpdate(ids::ID_CHECK_LAST_VIDEO,
           [this](CCmdUI& ui) { ui.Enable(!document()->lastVideoFile().empty()); });

  // The image sequencer.
  for (auto& c :
       sequencerCommands([this] { return &document()->sequencer(); }, this, applicationProfile())) {
    // The commands hold a function that fetches the sequencer, not the sequencer itself, so it is
    // looked up when a command runs.
    onCommand(c.id, c.run);
    onUpdate(c.id, c.update);
  }

  // Trigger, formats, flips.
  onCommand(ids::ID_TRIGGER,
            [this] { document()->switchTrigger(!document()->grabber().getTrigger()); });
  onUpdate(ids::ID_TRIGGER, [valid](CCmdUI& ui) { ui.Enable(valid()); });
  onCommand(ids::ID_SHOW_ALL_FORMATS,
            [this] { document()->setShowAllFormats(!document()->getShowAllFormats()); });
  onCommand(ids::ID_FLIP_H, [this] { document()->toggleFlipH(); });
  onUpdate(ids::ID_FLIP_H,
           [valid, notRecording](CCmdUI& ui) { ui.Enable(valid() && notRecording()); });
  onCommand(ids::ID_FLIP_V, [this] { document()->toggleFlipV(); });
  onUpdate(ids::ID_FLIP_V,
           [valid, notRecording](CCmdUI& ui) { ui.Enable(valid() && notRecording()); });

  // Rotation: a selection on screen turns along.
  onCommand(ids::ID_ROTATE_LEFT,
            [this] { rotateKeepingSelection((document()->getRotation() + 270) % 360); });
  // The modulo keeps the angle between 0 and 270: 270 + 90 = 360 becomes 0. Turning left adds 270
  // instead of taking 90 away, so no negative angle arises at 0.
  onCommand(ids::ID_ROTATE_RIGHT,
            [this] { rotateKeepingSelection((document()->getRotation() + 90) % 360); });
  for (int id : {ids::ID_ROTATE_LEFT, ids::ID_ROTATE_RIGHT, ids::ID_ROTATION_MENU}) {
    onUpdate(id, [valid, notRecording](CCmdUI& ui) { ui.Enable(valid() && notRecording()); });
  }
  // The four numbers must be consecutive and in the order of the angles: the third, at offset 2,
  // means 180 degrees.
  onCommandRange(ids::ID_ROTATION_0, ids::ID_ROTATION_270,
                 [this](int id) { rotateKeepingSelection((id - ids::ID_ROTATION_0) * 90); });
  for (int id = ids::ID_ROTATION_0; id <= ids::ID_ROTATION_270; ++id) {
    onUpdate(id, [this, id, valid, notRecording](CCmdUI& ui) {
      ui.Enable(valid() && notRecording());
      ui.SetCheck(document()->getRotation() == (id - ids::ID_ROTATION_0) * 90);
    });
  }

  // Noise reduction.
  static constexpr int kDenoise[] = {0, 2, 4, 8, 16, 32};
  // The six command numbers must follow each other in the order of kDenoise; offset 3, for
  // example, selects the value 8.
  for (int id = ids::ID_DENOISE_OFF; id <= ids::ID_DENOISE_32; ++id) {
    const int value = kDenoise[id - ids::ID_DENOISE_OFF];
    onCommand(id, [this, value] { document()->setDenoise(value); });
    onUpdate(id, [this, value, valid](CCmdUI& ui) {
      ui.Enable(valid());
      ui.SetCheck(document()->getDenoise() == value);
    });
  }

  // Region of interest.
  onCommand(ids::ID_ROI_MODE, [this] { setROIMode(!roiMode_); });
  onUpdate(ids::ID_ROI_MODE, [this, valid, notRecording](CCmdUI& ui) {
    ui.Enable(valid() && notRecording());
    ui.SetCheck(roiMode_);
  });
  onCommand(ids::ID_PAN_MODE, [this] { setPanMode(!panMode_); });
  onUpdate(ids::ID_PAN_MODE, [this](CCmdUI& ui) {
    // Panning moves a region, so without one the mode cannot be entered.
    ui.Enable(document()->hasROI());
    ui.SetCheck(panMode_);
  });
  onCommand(ids::ID_ROI_CLEAR, [this] { clearROI(); });
  onCommand(ids::ID_ROI_BACK, [this] { roiBack(); });
  for (int id : {ids::ID_ROI_CLEAR, ids::ID_ROI_BACK}) {
    onUpdate(id, [this, notRecording](CCmdUI& ui) {
      ui.Enable(document()->hasROI() && notRecording());
    });
  }
  onCommand(ids::ID_ROI_FORWARD, [this] { roiForward(); });
  onUpdate(ids::ID_ROI_FORWARD, [this, notRecording](CCmdUI& ui) {
    // Asks the redo list and not hasROI: going back may leave no region in force while steps
    // forward are still waiting.
    ui.Enable(!document()->roiHistory().redo().empty() && notRecording());
  });
  onCommand(ids::ID_ROI_CENTER, [this] { centerROI(); });
  onUpdate(ids::ID_ROI_CENTER, [this, notRecording](CCmdUI& ui) {
    // Either target is enough, matching the two cases in centerROI.
    ui.Enable((document()->hasROI() || hasValidSelection()) && notRecording());
  });
  onCommand(ids::ID_ROI_APPLY, [this] { applySelection(); });
  onUpdate(ids::ID_ROI_APPLY,
           [this, notRecording](CCmdUI& ui) { ui.Enable(hasValidSelection() && notRecording()); });

  // De-Bayering.
  for (int index = 0; index <= 3; ++index) {
    // The four pattern commands are consecutive, so the index doubles as the offset.
    const int id = ids::ID_DEBAYER_PATTERN_0 + index;
    onCommand(id, [this, index] { document()->deBayer().setStartPatternIndex(index); });
    onUpdate(id, [this, index](CCmdUI& ui) {
      ui.Enable(document()->deBayer().isDeBayerActive());
      ui.SetCheck(document()->deBayer().getStartPatternIndex() == index);
    });
  }
  const std::pair<int, int> modes[] = {
      {ids::ID_DEBAYER_MODE_0, 0}, {ids::ID_DEBAYER_MODE_1, 1}, {ids::ID_DEBAYER_MODE_2, 2}};
  for (const auto& [id, mode] : modes) {
    // The init capture copies the value, because a C++17 lambda cannot capture a structured
    // binding directly.
    onCommand(id, [this, m = mode] { document()->deBayer().setMode(m); });
    onUpdate(id, [this, m = mode](CCmdUI& ui) {
      ui.Enable(document()->deBayer().isDeBayerActive());
      ui.SetCheck(document()->deBayer().getMode() == m);
    });
  }
  for (int id : {ids::ID_DEBAYER_PATTERN_MENU, ids::ID_DEBAYER_MODE_MENU}) {
    onCommand(id, [] {});  // the main frame opens the drop-down menu
    onUpdate(id, [this](CCmdUI& ui) { ui.Enable(document()->deBayer().isDeBayerActive()); });
  }
  onCommand(ids::ID_DEBAYER_SWITCH, [this] {
    CDeBayer& d = document()->deBayer();
    // The two formats have separate overrides. A Bayer format is converted unless that is forced
    // off, a grey one only when it is forced on, so the switch acts on the flag that matters. For
    // other formats it does nothing and is disabled below.
    if (d.isBayerFormat()) {
      d.setForceDisable(!d.getForceDisable());
    } else if (d.isGrayFormat()) {
      d.setForceEnable(!d.getForceEnable());
    }
  });
  onUpdate(ids::ID_DEBAYER_SWITCH, [this](CCmdUI& ui) {
    const CDeBayer& d = document()->deBayer();
    ui.Enable(d.isBayerFormat() || d.isGrayFormat());
    ui.SetCheck((d.isBayerFormat() && !d.getForceDisable()) ||
                (d.isGrayFormat() && d.getForceEnable()));
  });

  // Binning.
  const std::pair<int, int> binnings[] = {
      {ids::ID_BINNING_1, 1}, {ids::ID_BINNING_2, 2}, {ids::ID_BINNING_4, 4}};
  for (const auto& [id, factor] : binnings) {
    onCommand(id, [this, f = factor] { document()->setBinning(f); });
    onUpdate(id, [this, f = factor, notRecording](CCmdUI& ui) {
      // With a largest binning of 2, the entries 1 and 2 are enabled and 4 is not.
      ui.Enable(document()->grabber().getMaxBinning() >= f && notRecording());
      ui.SetCheck(document()->grabber().getCurrentBinning() == f);
    });
  }
  onCommand(ids::ID_BINNING_MENU, [] {});  // the main frame opens the drop-down menu
  onUpdate(ids::ID_BINNING_MENU, [this, notRecording](CCmdUI& ui) {
    ui.Enable(document()->grabber().getMaxBinning() > 1 && notRecording());
  });

  // External transport.
  const std::pair<int, long> transport[] = {
      {ids::ID_TRANSPORT_FAST_FORWARD, 4300}, {ids::ID_TRANSPORT_PLAY, 4296},
      {ids::ID_TRANSPORT_REWIND, 4301},       {ids::ID_TRANSPORT_STOP, 4297},
      {ids::ID_TRANSPORT_STEP_FORWARD, 4304}, {ids::ID_TRANSPORT_STEP_BACK, 4905}};
  for (const auto& [id, mode] : transport) {
    onCommand(id, [this, m = mode] { document()->setExternalTransportMode(m); });
    const bool step = id == ids::ID_TRANSPORT_STEP_FORWARD || id == ids::ID_TRANSPORT_STEP_BACK;
    onUpdate(id, [this, m = mode, step](CCmdUI& ui) {
      if (step) {
        ui.Enable(document()->grabber().hasExternalTransport());
      }
      // The mark follows the document's transport mode, which the timer from OnInitialUpdate keeps
      // up to date.
      ui.SetCheck(document()->transportMode() == m);
    });
  }
  onCommand(ids::ID_TRANSPORT_FREEZE, [this] {
    // Mode 4298 alone counts as frozen here. From it the command sends 4299; from any other mode
    // it sends 4298.
    document()->setExternalTransportMode(document()->transportMode() == 4298 ? 4299 : 4298);
  });
  onUpdate(ids::ID_TRANSPORT_FREEZE,
           [this](CCmdUI& ui) { ui.SetCheck(document()->transportMode() == 4298); });
}

}  // namespace zorvi::server
