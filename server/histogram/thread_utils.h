#pragma once
// A small thread library: a thread that waits on a set of numbered events
// (CThread_notifiable), a queue-consuming thread on top of it (CThread_consumer) and a
// holder that starts such an object on a thread of its own (CThreadHolder).
//
// Threads. notifyEvent and pushItem may be called on any thread; runLoop runs on the
// object's own thread; joinThread is called by the owner on any other thread. The
// object must outlive its thread: the thread keeps a counted reference to it.
#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "orbelin/smart_ptr.h"

namespace zorvi::server::win32_utils {

class CThread_notifiable {
 public:
  /// Creates `eventCount` events, none signalled. A negative count throws
  /// std::invalid_argument.
  explicit CThread_notifiable(int eventCount);
  /// Joins the thread when it still runs on another thread (a thread that releases
  /// the last reference itself is detached).
  virtual ~CThread_notifiable();
  CThread_notifiable(const CThread_notifiable&) = delete;
  CThread_notifiable& operator=(const CThread_notifiable&) = delete;

  /// Signals event `index`; std::out_of_range when index is not below the count.
  void notifyEvent(int index);
  int eventCount() const { return static_cast<int>(signalled_.size()); }

  /// The wait loop. 0 events: handleEvent(0) until it returns false. 1 event: each
  /// signal of event 0 runs handleEvent(0). 2 or more: the lowest signalled event is
  /// reset and dispatched, so a stop request (event 0) is served before a waiting
  /// item. Returns 0 when a handler says stop.
  int runLoop();

  /// Waits until the thread started by CThreadHolder has ended. No-op when no thread
  /// was started, when it was joined already, or on the thread itself.
  void joinThread();
  /// Set by CThreadHolder when it starts the thread.
  void adoptThread(std::thread thread);

 protected:
  /// Returns whether to keep running.
  virtual bool handleEvent(int index) = 0;
  /// Called by the wait loop with two or more events; by default handleEvent.
  virtual bool dispatchEvent(int index) { return handleEvent(index); }

 private:
  int waitForEvent();

  std::mutex mutex_;  // guards signalled_
  std::condition_variable signal_;
  std::vector<char> signalled_;
  std::mutex threadMutex_;  // guards thread_
  std::thread thread_;
};

/// A thread that consumes a first-in, first-out queue of items. Event 0 stops it,
/// event 1 says that an item is ready.
template <class Item>
class CThread_consumer : private CThread_notifiable {
 public:
  enum : int { StopEvent = 0, ItemEvent = 1 };

  CThread_consumer() : CThread_notifiable(2) {}
  ~CThread_consumer() override = default;

  using CThread_notifiable::adoptThread;
  using CThread_notifiable::joinThread;
  using CThread_notifiable::notifyEvent;
  using CThread_notifiable::runLoop;

  /// Queues a copy of the item when acceptItem allows it and signals event 1.
  /// Returns whether the item was queued. Any thread.
  bool pushItem(const Item& item) {
    if (!acceptItem(item)) {
      return false;
    }
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back(item);
      count_.store(queue_.size(), std::memory_order_release);
    }
    notifyEvent(ItemEvent);
    return true;
  }

  /// Items waiting or being processed.
  std::size_t queuedCount() const { return count_.load(std::memory_order_acquire); }

  /// Asks the thread to end after the item it is processing.
  void requestStop() { notifyEvent(StopEvent); }

 protected:
  /// Whether the item may be queued (default: always). May run on any pushing thread.
  virtual bool acceptItem(const Item&) { return true; }
  /// Processes one item on the consumer's thread; returns whether to keep running.
  virtual bool processItem(Item& item) = 0;

  bool handleEvent(int index) override {
    if (index != ItemEvent) {
      return false;
    }
    Item item;
    {
      std::lock_guard lock(queueMutex_);
      if (queue_.empty()) {
        return true;
      }
      item = queue_.front();
    }
    // The item stays in the queue while it is processed, so that acceptItem sees a
    // busy consumer.
    const bool keepRunning = processItem(item);
    item = Item();  // released here, before the queue lets the next one in
    bool more = false;
    {
      std::lock_guard lock(queueMutex_);
      if (!queue_.empty()) {
        queue_.pop_front();
      }
      count_.store(queue_.size(), std::memory_order_release);
      more = !queue_.empty();
    }
    if (more) {
      notifyEvent(ItemEvent);
    }
    return keepRunning;
  }

 private:
  std::mutex queueMutex_;  // guards queue_
  std::list<Item> queue_;
  std::atomic<std::size_t> count_{0};
};

/// Runs an object with a runLoop on a thread of its own.
class CThreadHolder {
 public:
  /// Base of the records the thread entry runs.
  struct thread_str_ {
    virtual ~thread_str_() = default;
    virtual int run() = 0;
  };

  /// Holds a counted reference to the object for as long as its thread runs.
  template <class T>
  struct thread_str_templated_sptr_ : thread_str_ {
    explicit thread_str_templated_sptr_(Orbelin::smart_ptr<T> object)
        : object_(std::move(object)) {}
    int run() override { return object_->runLoop(); }
    Orbelin::smart_ptr<T> object_;
  };

  /// Starts the object's wait loop on a new thread and gives the object its thread
  /// (joined through T::joinThread). std::runtime_error "Thread could not be started"
  /// when the thread cannot be created.
  template <class T>
  static void start(const Orbelin::smart_ptr<T>& object) {
    T* raw = object.get();
    startRecord(new thread_str_templated_sptr_<T>(object),
                [raw](std::thread thread) { raw->adoptThread(std::move(thread)); });
  }

  /// The exit code of the last thread that ended (for tests).
  static int lastExitCode();

 private:
  template <class F>
  static void startRecord(thread_str_* record, F&& adopt) {
    std::thread thread;
    try {
      thread = std::thread(&CThreadHolder::entry, record);
    } catch (const std::system_error&) {
      delete record;
      throw std::runtime_error("Thread could not be started");
    }
    adopt(std::move(thread));
  }
  static void entry(thread_str_* record);
};

}  // namespace zorvi::server::win32_utils
