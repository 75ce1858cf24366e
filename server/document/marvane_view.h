#pragma once
// The view of a camera window: shows the live video that the camera library
// hands it (as its display target), paints frozen images and the no-image
// notice, and routes the camera window's commands.
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

#include "orbelin/display.h"
#include "orbelin/types.h"
#include "orbelin/velpane/velpane.h"
#include "server/camera/gui_handoff.h"
#include "server/framework/doc_view.h"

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

  /// "Acquire!": waits up to 10 times 200 ms for the document's current image and
  /// hands it to the image server. Returns whether there was an image.
  bool OnAcquire();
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
  bool propertySheetVisible() const;
  /// Builds the sheet's pages again for the document's device (after a device change).
  void rebuildPropertySheet();
  QWidget* propertySheetWindow() const;

  static void setFrameHooks(ViewFrameHooks hooks);
  static const ViewFrameHooks& frameHooks();

  // ---- Region-of-interest selection (image coordinates, right/bottom exclusive) --
  /// Selection mode (command 32850).
  bool roiMode() const { return roiMode_; }
  void setROIMode(bool on);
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
  /// Command 32851: no region of interest.
  void clearROI();

  // ---- Zoom and scrolling ------------------------------------------------
  /// The zoom in percent (the document's).
  int zoom() const;
  /// The scroll position in image pixels.
  QPoint scrollPosition() const { return scrollPos_; }
  /// Sets the scroll position (clamped to the scroll range).
  void setScrollPosition(QPoint imagePixels);
  /// "Fit to window": the zoom follows the window size (the stored zoom is kept).
  bool fitToWindow() const { return fitToWindow_; }
  void setFitToWindow(bool on);
  /// Full-screen live view of this camera (Esc leaves it).
  bool fullScreen() const { return fullScreen_; }
  void setFullScreen(bool on);

  void setZoom(int percent);
  /// Sizes the child frame to the scaled video.
  void fitFrame();
  void resetLayout();
  QSize videoSize() const { return videoSize_; }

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

 protected:
  void OnDraw(QPainter& painter) override;
  void contextMenuEvent(class QContextMenuEvent* event) override;

 private:
  bool roiMode_ = false;
  bool sizeLock_ = false;
  Orbelin::RECT selection_{-1, -1, -1, -1};
  QPoint scrollPos_{0, 0};
  bool fitToWindow_ = false;
  bool fullScreen_ = false;
  QPoint videoPos_{0, 0};
  QSize videoSize_{0, 0};
  QSize lastVideoSize_{0, 0};
  CGuiHandOff handOff_;
  // The newest live frame (a null image after the display stopped); one repaint queued
  // at most.
  CLatestSlot<QImage> liveFrame_{handOff_, [this] { update(); }};
  class QTimer* noImageTimer_ = nullptr;
  class QTimer* transportTimer_ = nullptr;
  Velpane::ModelessVCDPropertySheet* propertySheet_ = nullptr;
};

}  // namespace zorvi::server
