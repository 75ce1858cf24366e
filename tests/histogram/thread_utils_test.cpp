// The thread library: the wait loop's order, the consumer queue, starting and joining.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/histogram/thread_utils.h"

namespace zorvi::server::win32_utils {
namespace {

// Records the events it handles; stops on event 0.
class Recorder : public CThread_notifiable {
 public:
  explicit Recorder(int count) : CThread_notifiable(count) {}
  std::vector<int> seen;

 protected:
  bool handleEvent(int index) override {
    // Recorded before the decision to stop, so the stopping event 0 appears in the list too.
    seen.push_back(index);
    return index != 0;
  }
};

TEST(ThreadNotifiable, LowestSignalledEventWinsSoStopComesFirst) {
  Recorder r(3);
  r.notifyEvent(2);
  r.notifyEvent(1);
  r.notifyEvent(0);
  // Runs the loop on the test's own thread. All three events are signalled beforehand, in falling
  // order, so the result shows the priority of the index and not the order of arrival.
  EXPECT_EQ(r.runLoop(), 0);
  EXPECT_EQ(r.seen, std::vector<int>{0});  // 1 and 2 were still waiting
}

TEST(ThreadNotifiable, ZeroEventsLoopUntilTheHandlerStops) {
  class Counter : public CThread_notifiable {
   public:
    Counter() : CThread_notifiable(0) {}
    int calls = 0;

   protected:
    bool handleEvent(int index) override {
      EXPECT_EQ(index, 0);
      // True for calls 1 to 4 and false for call 5, which ends the loop.
      return ++calls < 5;
    }
  } counter;
  EXPECT_EQ(counter.runLoop(), 0);
  EXPECT_EQ(counter.calls, 5);
}

TEST(ThreadNotifiable, BadEventsAreRefused) {
  // A count of 0 is allowed, as the test above shows, but a negative one isn't. Valid event
  // indices run from 0 to count - 1.
  EXPECT_THROW(Recorder(-1), std::invalid_argument);
  Recorder r(2);
  EXPECT_THROW(r.notifyEvent(2), std::out_of_range);
  EXPECT_THROW(r.notifyEvent(-1), std::out_of_range);
}

// A consumer whose processing waits until the test lets it go.
class Gate {
 public:
  // The gate stays open once opened, so later items pass without waiting.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void waitOpen() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return open_; });
  }
  void arrive() {
    std::lock_guard lock(m_);
    ++arrived_;
    cv_.notify_all();
  }
  void waitArrived(int n) {
    std::unique_lock lock(m_);
    // Tests a running count, so an arrival before the wait began isn't missed.
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

class Consumer : public CThread_consumer<int> {
 public:
  // Keeps a reference, so the gate must outlive the consumer's thread.
  Consumer(Gate& gate, bool onePlace) : gate_(gate), onePlace_(onePlace) {}
  std::vector<int> processed;  // read after the thread ended

 protected:
  // The item being processed still counts as queued. That is why item 2 is refused while item 1
  // waits at the gate.
  bool acceptItem(const int&) override { return !onePlace_ || queuedCount() == 0; }
  bool processItem(int& item) override {
    // Announces the item before blocking, which lets the test act while the item is surely in
    // progress.
    gate_.arrive();
    gate_.waitOpen();
    processed.push_back(item);
    return item >= 0;
  }

 private:
  Gate& gate_;
  bool onePlace_;
};

TEST(ThreadConsumer, ProcessesEveryQueuedItemInOrder) {
  Gate gate;
  gate.open();
  Orbelin::smart_ptr<Consumer> consumer(new Consumer(gate, false));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_TRUE(consumer->pushItem(i));
  }
  // Queued before the thread starts. It is recorded as well, because processItem stores an item
  // before it returns false.
  consumer->pushItem(-1);  // processItem says stop
  CThreadHolder::start(consumer);
  consumer->joinThread();
  EXPECT_EQ(consumer->processed, (std::vector<int>{1, 2, 3, 4, 5, -1}));
  EXPECT_EQ(CThreadHolder::lastExitCode(), 0);
}

TEST(ThreadConsumer, OnePlaceQueueDropsWhileBusyAndStopWaitsForTheItem) {
  Gate gate;
  Orbelin::smart_ptr<Consumer> consumer(new Consumer(gate, true));
  CThreadHolder::start(consumer);
  EXPECT_TRUE(consumer->pushItem(1));
  gate.waitArrived(1);                  // item 1 is being processed
  EXPECT_FALSE(consumer->pushItem(2));  // dropped: the one place is taken
  // The stop is requested while item 1 is held at the gate, and must not cut that item short.
  consumer->requestStop();
  gate.open();
  consumer->joinThread();  // returns once item 1 is done
  EXPECT_EQ(consumer->processed, std::vector<int>{1});
  EXPECT_EQ(consumer->queuedCount(), 0u);
}

}  // namespace
}  // namespace zorvi::server::win32_utils
