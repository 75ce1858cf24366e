// The update manager: keeps the controls bound through it in step with the camera.
//
// Values the camera changes by itself (automatic modes) and device loss are found by
// polling on a timer of the user-interface thread: the library has no property-change
// notification, and reading a property is a short call under the device's lock. So no
// call from a library thread ever reaches a control.
#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "orbelin/velpane/controls_internal.h"

namespace Velpane {

namespace detail {

void assertGuiThread() {
  Q_ASSERT_X(QCoreApplication::instance() != nullptr &&
                 QThread::currentThread() == QCoreApplication::instance()->thread(),
             "Velpane", "used outside the user-interface thread");
}

UpdateManager::UpdateManager() {
  assertGuiThread();
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, [this] {
    refresh();
    emit polled();
  });
  timer_.start();
}

UpdateManager::~UpdateManager() {
  for (Control* c : controls_)
    c->managerGone();
}

template <class Pred>
void UpdateManager::updateWhere(Pred pred) {
  // A control may be freed while another one runs program code (the trigger controller);
  // work on a copy and skip those that left meanwhile.
  const std::vector<Control*> snapshot = controls_;
  bool anyGone = false;
  for (Control* c : snapshot) {
    if (std::find(controls_.begin(), controls_.end(), c) == controls_.end())
      continue;
    if (!pred(*c))
      continue;
    const bool wasBound = c->isBound();
    c->update();
    anyGone = anyGone || (wasBound && c->state().gone);
  }
  if (anyGone) {
    // The device went away: the other controls learn it now, not at the next poll.
    for (Control* c : controls_) {
      if (c->isBound())
        c->update();
    }
  }
}

void UpdateManager::refresh() {
  assertGuiThread();
  updateWhere([](const Control&) { return true; });
}

void UpdateManager::itemChanged(const Orbelin::GUID& itemId) {
  assertGuiThread();
  updateWhere([&itemId](const Control& c) { return c.itemId() == itemId; });
}

void UpdateManager::controlWrote(const Orbelin::GUID& itemId) {
  itemChanged(itemId);
}

void UpdateManager::reset() {
  assertGuiThread();
  const std::vector<Control*> snapshot = controls_;
  for (Control* c : snapshot)
    c->unbindByManager();
  controls_.clear();
}

void UpdateManager::setPollInterval(int milliseconds) {
  assertGuiThread();
  if (milliseconds <= 0) {
    timer_.stop();
    timer_.setInterval(0);
    return;
  }
  timer_.start(milliseconds);
}

int UpdateManager::getPollInterval() const {
  return timer_.isActive() ? timer_.interval() : 0;
}

void UpdateManager::add(Control* control) {
  if (std::find(controls_.begin(), controls_.end(), control) == controls_.end())
    controls_.push_back(control);
}

void UpdateManager::remove(Control* control) {
  controls_.erase(std::remove(controls_.begin(), controls_.end(), control), controls_.end());
}

}  // namespace detail

IVCDUpdateManager* createUpdateManager() {
  installDevicePage();
  return new detail::UpdateManager;
}

void deleteUpdateManager(IVCDUpdateManager* manager) {
  delete manager;
}

}  // namespace Velpane
