#include "server/document/child_frame.h"

#include <QMdiArea>
#include <QResizeEvent>
#include <QTimer>
#include <set>

#include "server/camera/event_manager.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/resource_ids.h"
#include "server/recording/sequencer_ui.h"

namespace zorvi::server {
namespace {

// The camera windows that exist, and whether one of them was active last.
std::set<CChildFrame*>& frames() {
  static std::set<CChildFrame*> all;
  return all;
}
bool g_cameraWindowWasActive = false;

// What the camera window that stopped being active showed; the next one to become
// active shows the same (its own property sheet, the main frame's tool dialogs).
struct ToolWindows {
  bool sheet = false;
  bool roiDialog = false;
  bool recorderStatus = false;
  bool sequenceStatus = false;
};
ToolWindows g_remembered;

bool dialogVisible(int id) {
  const ViewFrameHooks& hooks = CMarvaneView::frameHooks();
  return hooks.toolDialogVisible && hooks.toolDialogVisible(id);
}

void showDialog(int id, bool show) {
  if (const auto& hook = CMarvaneView::frameHooks().showToolDialog) {
    hook(id, show);
  }
}

}  // namespace

CChildFrame::CChildFrame() {
  setObjectName(QStringLiteral("CChildFrame"));
  // No system menu; shown maximised by whoever opens it (the state is set once
  // the frame belongs to the MDI area).
  setWindowFlag(Qt::WindowSystemMenuHint, false);
  resize(660, 520);
  frames().insert(this);
  connect(this, &QMdiSubWindow::aboutToActivate, this, [this] { OnMDIActivate(true); });
  connect(this, &QMdiSubWindow::windowStateChanged, this,
          [this](Qt::WindowStates, Qt::WindowStates now) {
            if (!(now & Qt::WindowActive) && active_) {
              OnMDIActivate(false);
            }
          });
}

CChildFrame::~CChildFrame() {
  frames().erase(this);
  if (frames().empty()) {
    // The last camera window: no other can become active.
    active_ = false;
    if (g_cameraWindowWasActive) {
      g_cameraWindowWasActive = false;
      g_remembered = {};
      if (const auto& hook = CMarvaneView::frameHooks().showDeviceToolBars) {
        hook(false);
      }
      CEventManager::instance().fire(ActiveDocumentChanged);
    }
  } else if (active_) {
    active_ = false;
    afterDeactivation();
  }
}

CMarvaneDoc* CChildFrame::document() const {
  return dynamic_cast<CMarvaneDoc*>(GetActiveDocument());
}

CMarvaneView* CChildFrame::view() const {
  return dynamic_cast<CMarvaneView*>(GetActiveView());
}

bool CChildFrame::anyCameraWindowActive() {
  for (const CChildFrame* f : frames()) {
    if (f->active_) {
      return true;
    }
  }
  return false;
}

void CChildFrame::afterDeactivation() {
  // Another camera window may become active right after this one stopped being it.
  QTimer::singleShot(0, [] {
    if (anyCameraWindowActive() || !g_cameraWindowWasActive) {
      return;
    }
    g_cameraWindowWasActive = false;
    if (const auto& hook = CMarvaneView::frameHooks().showDeviceToolBars) {
      hook(false);
    }
    g_remembered = {};
    CEventManager::instance().fire(ActiveDocumentChanged);
  });
}

void CChildFrame::OnMDIActivate(bool active) {
  if (active == active_) {
    return;
  }
  active_ = active;
  CMarvaneDoc* doc = document();
  CMarvaneView* v = view();
  if (!active) {
    g_remembered.sheet = v != nullptr && v->propertySheetVisible();
    g_remembered.roiDialog = dialogVisible(ids::IDD_SELECT_ROI);
    g_remembered.recorderStatus = dialogVisible(ids::IDD_AVI_STATUS);
    g_remembered.sequenceStatus = dialogVisible(seqids::IDD_SEQUENCE_STATUS);
    if (v != nullptr) {
      v->hidePropertySheet();
    }
    for (int id : {ids::IDD_SELECT_ROI, ids::IDD_AVI_STATUS, seqids::IDD_SEQUENCE_STATUS}) {
      if (dialogVisible(id)) {
        showDialog(id, false);
      }
    }
    if (doc != nullptr) {
      doc->setActiveWindow(false);
    }
    afterDeactivation();
    return;
  }
  // The window that was active goes first, so that its tool windows are put away
  // before this one's come back.
  for (CChildFrame* f : std::set<CChildFrame*>(frames())) {
    if (f != this && f->active_) {
      f->OnMDIActivate(false);
    }
  }
  if (g_remembered.sheet && v != nullptr) {
    v->showPropertySheet();
  }
  if (g_remembered.roiDialog || (v != nullptr && v->roiMode())) {
    showDialog(ids::IDD_SELECT_ROI, true);
  }
  if (g_remembered.recorderStatus) {
    showDialog(ids::IDD_AVI_STATUS, true);
  }
  if (g_remembered.sequenceStatus) {
    showDialog(seqids::IDD_SEQUENCE_STATUS, true);
  }
  if (doc != nullptr) {
    doc->setActiveWindow(true);
  }
  if (!g_cameraWindowWasActive) {
    g_cameraWindowWasActive = true;
    if (const auto& hook = CMarvaneView::frameHooks().showDeviceToolBars) {
      hook(true);
    }
  }
  EventParam param;
  param.document = doc;
  CEventManager::instance().fire(ActiveDocumentChanged, &param);
}

void CChildFrame::resizeEvent(QResizeEvent* event) {
  CMDIChildWnd::resizeEvent(event);
  // Never larger than the scaled video needs (when not maximised).
  if (isMaximized() || isFullScreen()) {
    return;
  }
  const CMarvaneView* v = view();
  const QSize limit = v != nullptr ? v->maximumFrameSize() : QSize();
  if (limit.isEmpty()) {
    return;
  }
  const QSize bounded = size().boundedTo(limit);
  if (bounded != size()) {
    QTimer::singleShot(0, this, [this, bounded] {
      if (!isMaximized() && !isFullScreen()) {
        resize(bounded);
      }
    });
  }
}

}  // namespace zorvi::server
