#include "server/controls/select_roi_dialog.h"

namespace zorvi::server {

CSelectROIDialog::CSelectROIDialog(QWidget* parent, CEventManager* events)
    : QDialog(parent), events_(events != nullptr ? events : &CEventManager::instance()) {
  setObjectName(QStringLiteral("Dialog121"));
  events_->addListener(ActiveDocumentChanged, this);
}

CSelectROIDialog::~CSelectROIDialog() {
  events_->removeListener(AllEvents, this);
}

void CSelectROIDialog::onEvent(int /*id*/, const EventParam* /*param*/) {}

}  // namespace zorvi::server
