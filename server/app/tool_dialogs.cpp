/*
 * Makes the tool dialogs on demand and switches between them. toggle() and setVisible() rely on
 * create(), which fills the guarded pointer that slot() picks for an id and sends the new dialog
 * its first document event; place() then positions it over the MDI area. Because the slots are
 * QPointers, a dialog destroyed elsewhere reads as null and is made anew at its next show.
 */
#include "server/app/tool_dialogs.h"

#include <QDialog>

#include "server/app/frame_rules.h"
#include "server/camera/event_manager.h"
#include "server/controls/select_roi_dialog.h"
#include "server/document/marvane_view.h"  // the region dialog's guarded view pointer
#include "server/recording/avi_dialogs.h"
#include "server/recording/sequence_status.h"

namespace zorvi::server {

using frame_rules::kRecorderStatusDialog;
using frame_rules::kRegionDialog;
using frame_rules::kSequenceStatusDialog;

CToolDialogs::CToolDialogs(QWidget* frame, QWidget* mdiArea,
                           std::function<CDocument*()> activeDocument, CEventManager* events)
    : frame_(frame),
      mdiArea_(mdiArea),
      activeDocument_(std::move(activeDocument)),
      events_(events != nullptr ? events : &CEventManager::instance()) {}

CToolDialogs::~CToolDialogs() {
  for (int id : frame_rules::kToolDialogs) {
    // A slot whose dialog is already gone yields null, and deleting null does nothing.
    delete slot(id).data();
  }
}

QPointer<QDialog>& CToolDialogs::slot(int dialogId) {
  switch (dialogId) {
    case kSequenceStatusDialog:
      return sequence_;
    case kRecorderStatusDialog:
      return recorder_;
    case kRegionDialog:
      return region_;
    default:
      // An unknown id gets a slot that create() never fills, so dialog() answers nullptr for it.
      return none_;
  }
}

const QPointer<QDialog>& CToolDialogs::slot(int dialogId) const {
  return const_cast<CToolDialogs*>(this)->slot(dialogId);
}

QDialog* CToolDialogs::dialog(int dialogId) const {
  return slot(dialogId).data();
}

bool CToolDialogs::visible(int dialogId) const {
  const QDialog* d = dialog(dialogId);
  return d != nullptr && d->isVisible();
}

QDialog* CToolDialogs::create(int dialogId) {
  QPointer<QDialog>& s = slot(dialogId);
  const bool known = dialogId == kSequenceStatusDialog || dialogId == kRecorderStatusDialog ||
                     dialogId == kRegionDialog;
  // Past this check the id is one of the three and its slot is empty, which is why the last branch
  // below can take the region dialog without testing for it.
  if (s != nullptr || !known) {
    return s.data();
  }
  IEventListener* listener = nullptr;
  if (dialogId == kSequenceStatusDialog) {
    auto* d = new CSequenceTimerStatusDialog(frame_, events_);
    listener = d;
    s = d;
  } else if (dialogId == kRecorderStatusDialog) {
    auto* d = new CAviStatusDialog(mdiArea_, events_);
    listener = d;
    s = d;
  } else {
    auto* d = new CSelectROIDialog(mdiArea_, events_);
    listener = d;
    s = d;
  }
  // A dialog made after the camera window became active learns which one it is.
  EventParam param;
  // An empty std::function would throw when called, so it is tested first; the dialog then starts
  // with a null document.
  param.document = activeDocument_ ? activeDocument_() : nullptr;
  events_->sendEvent(listener, ActiveDocumentChanged, &param);
  return s.data();
}

void CToolDialogs::place(int dialogId, QDialog& dialog) const {
  dialog.adjustSize();
  // The dialog is a window of its own and moves in screen coordinates, so the area's corner is
  // mapped to the screen first.
  const QPoint origin = mdiArea_->mapToGlobal(QPoint(0, 0));
  const frame_rules::Point p = frame_rules::toolDialogPosition(
      dialogId, {origin.x(), origin.y(), mdiArea_->width(), mdiArea_->height()},
      {dialog.frameGeometry().width(), dialog.frameGeometry().height()});
  dialog.move(p.x, p.y);
}

void CToolDialogs::setVisible(int dialogId, bool show) {
  // Hiding never creates a dialog. It also ends the recursion: the loop below calls back with
  // false and returns from here.
  if (!show) {
    if (QDialog* d = dialog(dialogId)) {
      d->hide();
    }
    return;
  }
  QDialog* d = create(dialogId);
  if (d == nullptr) {
    return;
  }
  // At most one tool dialog at a time.
  for (int other : frame_rules::kToolDialogs) {
    if (other != dialogId) {
      setVisible(other, false);
    }
  }
  d->show();
  place(dialogId, *d);  // once shown, its frame is known
}

bool CToolDialogs::toggle(int dialogId) {
  if (visible(dialogId)) {
    setVisible(dialogId, false);
    return false;
  }
  setVisible(dialogId, true);
  // Asked again instead of assumed, since an unknown id shows nothing and must give false.
  return visible(dialogId);
}

void CToolDialogs::hideAll() {
  for (int id : frame_rules::kToolDialogs) {
    setVisible(id, false);
  }
}

}  // namespace zorvi::server
