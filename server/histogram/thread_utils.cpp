/*
 * Implements the event wait and the ownership of the thread. notifyEvent sets a flag and wakes the
 * waiter, waitForEvent takes the lowest set flag, and runLoop turns flags into handler calls until
 * one returns false. The thread object has its own mutex, so joining never holds up signalling.
 */
#include "server/histogram/thread_utils.h"

#include <memory>

namespace zorvi::server::win32_utils {
namespace {
std::atomic<int> g_lastExitCode{0};
}  // namespace

CThread_notifiable::CThread_notifiable(int eventCount) {
  if (eventCount < 0) {
    throw std::invalid_argument("event count below 0");
  }
  signalled_.assign(static_cast<std::size_t>(eventCount), 0);
}

CThread_notifiable::~CThread_notifiable() {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) {
    // A thread cannot join itself, and destroying a joinable std::thread ends the process, so it
    // is detached here.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

void CThread_notifiable::notifyEvent(int index) {
  if (index < 0 || index >= eventCount()) {
    throw std::out_of_range("event < m_iEventCount");
  }
  {
    std::lock_guard lock(mutex_);
    // This is a flag, not a counter: two signals before the next wait merge into one.
    // CThread_consumer therefore signals again while items remain.
    signalled_[static_cast<std::size_t>(index)] = 1;
  }
  signal_.notify_all();
}

int CThread_notifiable::waitForEvent() {
  std::unique_lock lock(mutex_);
  for (;;) {
    for (std::size_t i = 0; i < signalled_.size(); ++i) {
      if (signalled_[i] != 0) {
        signalled_[i] = 0;
        return static_cast<int>(i);
      }
    }
    // Flags are scanned and the wait is entered under the same mutex, so no signal is lost between
    // them; a spurious wake-up just scans again.
    signal_.wait(lock);
  }
}

int CThread_notifiable::runLoop() {
  const int count = eventCount();
  if (count == 0) {
    while (handleEvent(0)) {
    }
    return 0;
  }
  for (;;) {
    const int index = waitForEvent();
    const bool keepRunning = count == 1 ? handleEvent(index) : dispatchEvent(index);
    if (!keepRunning) {
      return 0;
    }
  }
}

void CThread_notifiable::adoptThread(std::thread thread) {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
  thread_ = std::move(thread);
}

void CThread_notifiable::joinThread() {
  std::thread thread;
  {
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) {
      return;
    }
    thread = std::move(thread_);
  }
  thread.join();
}

void CThreadHolder::entry(thread_str_* record) {
  std::unique_ptr<thread_str_> owned(record);
  const int code = owned->run();
  // Drops the record's reference before the code is stored. If it was the last one, the object's
  // destructor runs here, on its own thread.
  owned.reset();
  g_lastExitCode.store(code);
}

int CThreadHolder::lastExitCode() {
  return g_lastExitCode.load();
}

}  // namespace zorvi::server::win32_utils
