#include "server/camera/gui_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace zorvi::server {

namespace detail {

bool queueToGuiThread(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) {
    return false;
  }
  // The application object lives on the user-interface thread for the whole run, so
  // a call queued to it always has a receiver.
  return QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace detail

CGuiHandOff::CGuiHandOff() : state_(std::make_shared<detail::HandOffState>()) {
  if (QCoreApplication* app = QCoreApplication::instance();
      app != nullptr && app->thread() == QThread::currentThread()) {
    setGuiThread();
  }
}

CGuiHandOff::~CGuiHandOff() {
  close();
}

bool CGuiHandOff::post(std::function<void()> work) const {
  if (!isOpen()) {
    return false;
  }
  std::shared_ptr<detail::HandOffState> state = state_;
  return detail::queueToGuiThread([state, work = std::move(work)] {
    if (state->open.load(std::memory_order_acquire)) {
      work();
    }
  });
}

void CGuiHandOff::close() {
  ZORVI_ASSERT_GUI_THREAD();
  state_->open.store(false, std::memory_order_release);
}

}  // namespace zorvi::server
