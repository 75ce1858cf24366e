#pragma once
// The region-of-interest tool window (dialog 121): shows and edits the active camera
// view's selection in image pixels. User-interface thread only.
#include <QDialog>

#include "server/camera/event_manager.h"

namespace zorvi::server {

class CSelectROIDialog : public QDialog, public IEventListener {
 public:
  explicit CSelectROIDialog(QWidget* parent = nullptr, CEventManager* events = nullptr);
  ~CSelectROIDialog() override;
  void onEvent(int id, const EventParam* param) override;

 private:
  CEventManager* events_;
};

}  // namespace zorvi::server
