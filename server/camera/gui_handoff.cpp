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

namespace {

// Runs the work handed over so far, in order, on the user-interface thread.
void drain(const std::shared_ptr<detail::HandOffState>& state) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(state->mutex);
    batch.swap(state->work);
    state->drainQueued = false;
  }
  for (std::function<void()>& work : batch) {
    if (state->open.load(std::memory_order_acquire)) {
      work();
    }
  }
}

}  // namespace

bool CGuiHandOff::post(std::function<void()> work) const {
  if (!isOpen()) {
    return false;
  }
  bool queue = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->work.push_back(std::move(work));
    queue = !state_->drainQueued;
    state_->drainQueued = true;
  }
  if (!queue) {
    return true;  // the call queued before runs this work too
  }
  std::shared_ptr<detail::HandOffState> state = state_;
  if (detail::queueToGuiThread([state] { drain(state); })) {
    return true;
  }
  std::lock_guard lock(state_->mutex);
  state_->work.clear();
  state_->drainQueued = false;
  return false;
}

void CGuiHandOff::close() {
  ZORVI_ASSERT_GUI_THREAD();
  state_->open.store(false, std::memory_order_release);
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(state_->mutex);
  dropped.swap(state_->work);  // released here, on this thread
}

}  // namespace zorvi::server
