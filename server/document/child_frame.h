#pragma once
// The MDI child window of a camera: created maximised, tells its document and
// the event bus when it becomes or stops being the active window.
#include "server/framework/doc_view.h"

namespace zorvi::server {

class CMarvaneDoc;

class CChildFrame : public CMDIChildWnd {
 public:
  CChildFrame();
  ~CChildFrame() override;

  CMarvaneDoc* document() const;
  void OnMDIActivate(bool active) override;

 private:
  bool active_ = false;
};

}  // namespace zorvi::server
