#pragma once
// The view of a camera window: shows the live video that the camera library
// hands it (as its display target), paints frozen images and the no-image
// notice, places the video by zoom and scroll bars, runs the interactive
// region-of-interest selection on the library's overlay, and routes the camera
// window's commands.
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

#include "orbelin/display.h"
#include "orbelin/types.h"
#include "orbelin/velpane/velpane.h"
#include "server/camera/gui_handoff.h"
#include "server/document/view_geometry.h"
#include "server/framework/doc_view.h"

class QScrollBar;
class QTimer;

namespace zorvi::server {

class CMarvaneDoc;

/// What the camera windows need of the main frame; set once by the application.
/// Unset members do nothing (tests without a main frame).
struct ViewFrameHooks {
  /// Shows or hides one of the main frame's tool dialogs (112 sequence status, 117
  /// recording status, 121 region of interest).
  std::function<void(int dialogId, bool show)> showToolDialog;
  /// Whether that tool dialog is visible now.
  std::function<bool(int dialogId)> toolDialogVisible;
  /// Shows or hides the device tool bars (the last camera window closed: hidden).
  std::function<void(bool show)> showDeviceToolBars;
};

/// Threads: user-interface thread (asserted in debug builds), except displayFrame and
/// displayStopped, which the library calls on its delivery thread and which only
/// publish into the view's latest-frame slot.
class CMarvaneView : public CView, public Orbelin::IDisplayTarget {
 public:
  explicit CMarvaneView(CMarvaneDoc* owner);
  ~CMarvaneView() override;

  CMarvaneDoc* document() const;
  void OnInitialUpdate() override;

  /// "Acquire!": looks for the document's current image, and when there is none yet
  /// looks again up to 10 times 200 ms apart on a timer (the user interface keeps
  /// running). With an image the image server's handler runs. Returns true when the
  /// image was there at once; false while waiting or without a document.
  bool OnAcquire();
  /// An "Acquire!" is waiting for its image.
  bool acquireWaiting() const;
  /// The image server's side of "Acquire!" (set by the application).
  static void setAcquireHandler(std::function<void()> handler);
  /// Whether "Acquire!" is offered (a client waits for the user); always when unset.
  static void setAcquireEnabled(std::function<bool()> enabled);
  /// Milliseconds between two looks for an image (200; shorter in tests).
  static void setAcquireRetryMs(unsigned ms);

  /// Timer 1006: the document's no-image check, once, some time after a live start.
  void startNoImageTimer();
  void stopNoImageTimer();
  /// Milliseconds from a live start to the no-image check (8000; shorter in tests).
  static void setNoImageDelayMs(unsigned ms);

  /// The camera's modeless property sheet (made on first use, hidden until shown).
  void showPropertySheet();
  /// Command 32774: hides the sheet when it is visible (its place is remembered for
  /// every camera window), else shows it there.
  void togglePropertySheet();
  void hidePropertySheet();
  bool propertySheetVisible() const;
  /// The sheet is built again for the document's device before it is shown next
  /// (at once when it is visible).
  void rebuildPropertySheet();
  QWidget* propertySheetWindow() const;

  static void setFrameHooks(ViewFrameHooks hooks);
  static const ViewFrameHooks& frameHooks();

  // ---- Region-of-interest selection (image coordinates, right/bottom exclusive) --
  /// Selection mode (command 32850).
  bool roiMode() const { return roiMode_; }
  void setROIMode(bool on);
  /// Pan mode (command 32858): a drag moves the region of interest.
  bool panMode() const { return panMode_; }
  void setPanMode(bool on);
  /// The selection; (-1, -1, -1, -1) when there is none.
  Orbelin::RECT selection() const { return selection_; }
  /// Takes `r` as the selection (selection mode stays on), redraws it and fires event 8.
  void setSelection(const Orbelin::RECT& r);
  /// Size lock: the selection keeps its size; no resize handles are drawn or hit.
  bool sizeLock() const { return sizeLock_; }
  void setSizeLock(bool on);
  /// Selection mode on and a selection exists.
  bool hasValidSelection() const;
  /// Command 32881: the selection becomes the region of interest.
  void applySelection();
  /// Command 32859: centres the region of interest (or the selection).
  void centerROI();
  /// Command 32852: back to the previous region of interest.
  void roiBack();
  /// Command 32883: forward again.
  void roiForward();
  /// Command 32851: no region of interest.
  void clearROI();
  /// The smallest side a selection may have (24, or the format's minimum).
  long minimumSelectionSide() const;
  /// Called by the document at every live start: the overlay shows the selection only.
  void resetOverlay();

  // ---- Zoom and scrolling ------------------------------------------------
  /// The zoom in percent (the document's).
  int zoom() const;
  /// The zoom the video is shown at: the stored zoom, or the fitting one in "fit to
  /// window" and full screen.
  int displayZoom() const;
  /// The scroll position in image pixels.
  QPoint scrollPosition() const { return scrollPos_; }
  /// Sets the scroll position (clamped to the scroll range).
  void setScrollPosition(QPoint imagePixels);
  /// The device state's "scrollx", "scrolly": the video window position in client
  /// pixels (0 or negative).
  QPoint getScrollPos() const { return videoPos_; }
  void scrollTo(int x, int y);
  /// "Fit to window": the zoom follows the window size (the stored zoom is kept).
  bool fitToWindow() const { return fitToWindow_; }
  void setFitToWindow(bool on);
  /// Full-screen live view of this camera (Esc leaves it).
  bool fullScreen() const { return fullScreen_; }
  void setFullScreen(bool on);
  QWidget* fullScreenWindow() const;

  void setZoom(int percent);
  /// Sizes the child frame to the scaled video.
  void fitFrame();
  void resetLayout();
  QSize videoSize() const { return videoSize_; }
  QPoint videoPos() const { return videoPos_; }
  /// The video window position and size, also handed to the grabber unless the
  /// display is frozen outside a recording.
  void setVideoPos(QPoint pos);
  void setVideoSize(QSize size);
  /// The client area: the view without its scroll bars.
  QRect clientRect() const;
  QScrollBar* horizontalBar() const { return hbar_; }
  QScrollBar* verticalBar() const { return vbar_; }
  ScrollBarState horizontalState() const { return hState_; }
  ScrollBarState verticalState() const { return vState_; }
  /// Scrolls one axis as a scroll bar or the wheel would.
  void scrollBy(Qt::Orientation axis, ScrollAction action, int lineStep, int thumb = 0);
  /// The largest size the child frame may track to (its size limit), or an empty size
  /// when there is none (maximised, no video).
  QSize maximumFrameSize() const;

  /// A client point in image pixels.
  Orbelin::POINT toImage(QPoint client) const;

  /// The text of a tool tip the view supplies (de-Bayer buttons 32875 and 32903);
  /// empty for every other command.
  QString toolTipText(int commandId) const;

  /// Frames of the live display (library thread).
  void displayFrame(const Orbelin::DisplayFrame& frame) override;
  void displayStopped() override;
  /// The last live frame shown (for tests).
  QImage lastDisplayFrame() const;

  /// Message 1325 (0x052D): a device error for the user. With lParam non-zero the text
  /// is shown in a top-most error box with the application's name as caption, else in
  /// the application's ordinary box. Returns 1.
  static constexpr std::uint32_t kDeviceErrorMessage = 0x052D;
  long OnDeviceErrorMessage(const QString& text, long lParam);
  /// Message 1325 queued: the box is shown from the event loop, never inside the
  /// caller.
  void postDeviceErrorMessage(const QString& text, long lParam);
  /// Message 1425 (queued): the display freezes on the snapped frame.
  void postFreezeDisplay();

 protected:
  void OnDraw(QPainter& painter) override;
  void contextMenuEvent(class QContextMenuEvent* event) override;
  void mousePressEvent(class QMouseEvent* event) override;
  void mouseMoveEvent(class QMouseEvent* event) override;
  void mouseReleaseEvent(class QMouseEvent* event) override;
  void mouseDoubleClickEvent(class QMouseEvent* event) override;
  void wheelEvent(class QWheelEvent* event) override;
  void resizeEvent(class QResizeEvent* event) override;

 private:
  friend class CFullScreenView;
  void registerCommands();
  void paintVideo(QPainter& painter, const QRect& client, QPoint pos, QSize size,
                  bool notice) const;
  void updateScrollBars();
  void applyBar(QScrollBar* bar, const ScrollBarState& state);
  void onBarMoved(Qt::Orientation axis, int value);
  Orbelin::SIZE videoDataSize() const;
  bool frozen() const;
  bool overImage(QPoint client) const;
  void updateCursor(QPoint client);
  void endDrag();
  void clearOverlay();
  void drawSelection(const Orbelin::RECT& r, bool decorated);
  void eraseDrawnSelection();
  void fireROITracking(const Orbelin::RECT& r);
  void leaveModes();
  // Runs a document change that rebuilds the frame chain with the selection kept.
  template <class F>
  void keepingSelection(F&& change);
  void rotateKeepingSelection(int newAngle);
  void acquireLook();
  void resizeFrameToVideo();
  void runCommand(int id);

  bool roiMode_ = false;
  bool panMode_ = false;
  bool sizeLock_ = false;
  bool keepSelection_ = false;
  bool sheetNeedsRebuild_ = true;
  Orbelin::RECT selection_{-1, -1, -1, -1};
  // The selection drag (new, resize, move) and the pan drag.
  bool dragging_ = false;
  SelectionDrag drag_;
  bool panning_ = false;
  Orbelin::POINT lastMouse_{0, 0};
  // What is on the overlay now, for the next erase.
  Orbelin::RECT drawnRect_{-1, -1, -1, -1};
  bool drawnDecorated_ = false;
  bool drawnHandles_ = false;
  QPoint scrollPos_{0, 0};
  bool fitToWindow_ = false;
  bool fullScreen_ = false;
  QPoint videoPos_{0, 0};
  QSize videoSize_{0, 0};
  QSize lastVideoSize_{0, 0};
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  ScrollBarState hState_;
  ScrollBarState vState_;
  bool updatingBars_ = false;
  CGuiHandOff handOff_;
  // The newest live frame (a null image after the display stopped); one repaint queued
  // at most.
  CLatestSlot<QImage> liveFrame_{handOff_, [this] { onLiveFrame(); }};
  void onLiveFrame();
  QTimer* noImageTimer_ = nullptr;
  QTimer* transportTimer_ = nullptr;
  QTimer* acquireTimer_ = nullptr;
  unsigned acquireLooks_ = 0;
  QPointer<QWidget> fullScreenWindow_;
  Velpane::ModelessVCDPropertySheet* propertySheet_ = nullptr;
};

}  // namespace zorvi::server
