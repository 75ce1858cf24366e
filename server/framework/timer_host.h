#pragma once
// Window timers by identifier: SetTimer starts (or restarts) the timer with that
// identifier, KillTimer stops it, and every expiry calls OnTimer(identifier) on
// the owner's thread.
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>

namespace zorvi::server {

class CTimerHost {
 public:
  explicit CTimerHost(QObject* context) : context_(context) {}
  virtual ~CTimerHost() = default;

  bool SetTimer(std::uint32_t id, std::uint32_t periodMs);
  bool KillTimer(std::uint32_t id);
  bool HasTimer(std::uint32_t id) const;
  /// The timer's period, or -1 when it is not running.
  int TimerPeriod(std::uint32_t id) const;

  virtual void OnTimer(std::uint32_t id) = 0;

 private:
  QObject* context_;
  std::map<std::uint32_t, std::unique_ptr<QTimer>> timers_;
};

}  // namespace zorvi::server
