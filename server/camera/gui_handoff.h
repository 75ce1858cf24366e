#pragma once
// The one way from the camera library's threads to the user-interface thread.
//
// Library callbacks (frame ready, device lost, hot-plug notices) never touch a widget,
// never show a box and never wait for the user-interface thread. What they learn they
// hand over here, in one of two forms:
//
//  - CLatestSlot<T>: a value that is replaced by newer ones (the current frame, a
//    histogram, a counter). The newest value wins; older ones are dropped without being
//    copied. One notification at most is queued to the user-interface thread however
//    fast values come; it reads the newest value when it runs.
//  - CGuiHandOff::post: one-off work (device loss, an event to fire) that runs once on
//    the user-interface thread, in the order posted.
//
// Neither side ever blocks for the other. An owner closes its hand-off on the
// user-interface thread before it goes away; work still queued then is dropped.
//
// Threads: post and publish on any thread; close, the destructor and the notifications
// on the user-interface thread.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "server/camera/threads.h"

namespace zorvi::server {

namespace detail {
struct HandOffState {
  std::atomic<bool> open{true};
  // Work waiting for the user-interface thread, and whether a call that runs it is
  // queued to the event loop. Handing the work over under this lock also orders
  // everything the posting thread wrote before it with the work's run.
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool drainQueued = false;
};
/// Queues `work` to the user-interface thread's event loop; false without one.
bool queueToGuiThread(std::function<void()> work);
}  // namespace detail

class CGuiHandOff {
 public:
  /// On the user-interface thread, which it names (setGuiThread) for the checks.
  CGuiHandOff();
  ~CGuiHandOff();
  CGuiHandOff(const CGuiHandOff&) = delete;
  CGuiHandOff& operator=(const CGuiHandOff&) = delete;

  /// Any thread: `work` runs once on the user-interface thread unless the hand-off is
  /// closed before. False when there is no event loop to run it (nothing queued).
  bool post(std::function<void()> work) const;
  /// User-interface thread: nothing queued or posted from now on runs.
  void close();
  bool isOpen() const { return state_->open.load(std::memory_order_acquire); }

 private:
  template <class T>
  friend class CLatestSlot;
  std::shared_ptr<detail::HandOffState> state_;
};

template <class T>
class CLatestSlot {
 public:
  /// `onNewValue` runs on the user-interface thread after one or more publish calls.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): it is moved into the shared state
  CLatestSlot(const CGuiHandOff& handOff, std::function<void()> onNewValue = {})
      : handOff_(handOff), shared_(std::make_shared<Shared>()) {
    shared_->onNewValue = std::move(onNewValue);
  }
  CLatestSlot(const CLatestSlot&) = delete;
  CLatestSlot& operator=(const CLatestSlot&) = delete;

  /// Any thread: the value replaces the one held (which is released outside the lock);
  /// a notification is queued unless one is pending already.
  void publish(T value) {
    bool notify = false;
    {
      std::lock_guard lock(shared_->mutex);
      std::swap(shared_->value, value);
      ++shared_->published;
      notify = !shared_->pending && static_cast<bool>(shared_->onNewValue);
      if (notify) {
        shared_->pending = true;
        ++shared_->queued;
      }
    }
    if (notify) {
      std::shared_ptr<Shared> shared = shared_;
      if (!handOff_.post([shared] { shared->notify(); })) {
        std::lock_guard lock(shared->mutex);
        shared->pending = false;
        --shared->queued;
      }
    }
  }
  /// Any thread: a copy of the held value (for pointer types: one more reference).
  T latest() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }
  /// Any thread: empties the slot (the old value is released outside the lock).
  void reset() {
    T old{};
    std::lock_guard lock(shared_->mutex);
    std::swap(shared_->value, old);
  }
  /// Any thread: moves the held value out and leaves the slot empty.
  T take() {
    T out{};
    std::lock_guard lock(shared_->mutex);
    std::swap(shared_->value, out);
    return out;
  }
  /// Whether a notification is queued and has not run yet.
  bool notificationPending() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pending;
  }
  /// Values published since construction.
  unsigned long long publishedCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->published;
  }
  /// Notifications queued since construction.
  unsigned long long queuedCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queued;
  }

 private:
  struct Shared {
    void notify() {
      {
        std::lock_guard lock(mutex);
        pending = false;
      }
      onNewValue();
    }
    mutable std::mutex mutex;
    T value{};
    bool pending = false;
    unsigned long long published = 0;
    unsigned long long queued = 0;
    std::function<void()> onNewValue;
  };

  const CGuiHandOff& handOff_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zorvi::server
