#pragma once
// The MDI child window of a camera: created maximised, tells its document and
// the event bus when it becomes or stops being the active window, hides and shows
// the camera's tool windows with it, and keeps its size to the scaled video.
#include "server/framework/doc_view.h"

namespace zorvi::server {

class CMarvaneDoc;
class CMarvaneView;

/// Threads: user-interface thread only.
class CChildFrame : public CMDIChildWnd {
 public:
  CChildFrame();
  ~CChildFrame() override;

  CMarvaneDoc* document() const;
  CMarvaneView* view() const;
  void OnMDIActivate(bool active) override;
  bool isActiveCameraWindow() const { return active_; }

  /// Whether any camera window is the active one now.
  static bool anyCameraWindowActive();

 protected:
  void resizeEvent(class QResizeEvent* event) override;

 private:
  // After a deactivation: when no camera window became active, the device tool bars
  // go and event 2 tells that no document is active.
  static void afterDeactivation();

  bool active_ = false;
};

}  // namespace zorvi::server
