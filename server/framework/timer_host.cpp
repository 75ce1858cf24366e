/*
 * Keeps one QTimer per identifier, created on first use and kept after stopping, so a restart
 * reuses its single connection to OnTimer().
 */
#include "server/framework/timer_host.h"

namespace zorvi::server {

bool CTimerHost::SetTimer(std::uint32_t id, std::uint32_t periodMs) {
  auto& slot = timers_[id];
  if (!slot) {
    slot = std::make_unique<QTimer>();
    slot->setTimerType(Qt::PreciseTimer);
    // With context_ as receiver, OnTimer() runs in that object's thread and the connection ends
    // when it is destroyed.
    QObject::connect(slot.get(), &QTimer::timeout, context_, [this, id] { OnTimer(id); });
  }
  slot->start(static_cast<int>(periodMs));
  return slot->isActive();
}

bool CTimerHost::KillTimer(std::uint32_t id) {
  auto it = timers_.find(id);
  // A stopped timer stays in the map, so presence alone doesn't mean it is running.
  if (it == timers_.end() || !it->second->isActive()) {
    return false;
  }
  it->second->stop();
  return true;
}

bool CTimerHost::HasTimer(std::uint32_t id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive();
}

int CTimerHost::TimerPeriod(std::uint32_t id) const {
  auto it = timers_.find(id);
  return it != timers_.end() && it->second->isActive() ? it->second->interval() : -1;
}

}  // namespace zorvi::server
