#include "server/document/child_frame.h"

#include <QMdiArea>

#include "server/camera/event_manager.h"
#include "server/document/marvane_doc.h"

namespace zorvi::server {

CChildFrame::CChildFrame() {
  setObjectName(QStringLiteral("CChildFrame"));
  // No system menu; shown maximised by whoever opens it (the state is set once
  // the frame belongs to the MDI area).
  setWindowFlag(Qt::WindowSystemMenuHint, false);
  resize(660, 520);
  connect(this, &QMdiSubWindow::aboutToActivate, this, [this] { OnMDIActivate(true); });
  connect(this, &QMdiSubWindow::windowStateChanged, this,
          [this](Qt::WindowStates, Qt::WindowStates now) {
            if (!(now & Qt::WindowActive) && active_) {
              OnMDIActivate(false);
            }
          });
}

CChildFrame::~CChildFrame() {
  if (active_) {
    active_ = false;
    CEventManager::instance().fire(ActiveDocumentChanged);
  }
}

CMarvaneDoc* CChildFrame::document() const {
  return dynamic_cast<CMarvaneDoc*>(GetActiveDocument());
}

void CChildFrame::OnMDIActivate(bool active) {
  if (active == active_) {
    return;
  }
  active_ = active;
  CMarvaneDoc* doc = document();
  if (doc != nullptr) {
    doc->setActiveWindow(active);
  }
  EventParam param;
  param.document = active ? doc : nullptr;
  CEventManager::instance().fire(ActiveDocumentChanged, &param);
}

}  // namespace zorvi::server
