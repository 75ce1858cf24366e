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
#include "orbelin/velpane/velpane.h"
#include "server/camera/gui_handoff.h"
#include "server/framework/doc_view.h"

namespace zorvi::server {

class CMarvaneDoc;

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
