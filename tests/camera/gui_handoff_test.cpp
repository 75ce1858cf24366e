// The hand-off from library threads to the user-interface thread, with a real Qt event
// loop: a producer thread at camera rate against a slow receiver, one-off calls, and
// closing while work is queued.
#include "server/camera/gui_handoff.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zorvi::server {
namespace {

// A frame stand-in that counts its copies (moving is free, as for a shared pointer).
struct Frame {
  Frame() = default;
  explicit Frame(int n) : number(n) {}
  Frame(const Frame& other) : number(other.number) { ++copies; }
  Frame& operator=(const Frame& other) {
    number = other.number;
    ++copies;
    return *this;
  }
  Frame(Frame&&) noexcept = default;
  Frame& operator=(Frame&&) noexcept = default;

  int number = 0;
  static std::atomic<int> copies;
};
std::atomic<int> Frame::copies{0};

class HandOff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "zorvi_gui_handoff_test";
    static char* argv[] = {name, nullptr};
    app_ = new QCoreApplication(argc, argv);
  }
  static QCoreApplication* app_;
};
QCoreApplication* HandOff::app_ = nullptr;

TEST_F(HandOff, ProducerAtCameraRateLeavesOneNotificationAndTheNewestFrame) {
  constexpr int kFrames = 600;  // 0.6 s at 1000 frames/s
  Frame::copies = 0;
  CGuiHandOff handOff;
  std::vector<int> seen;
  unsigned long long runs = 0;
  unsigned long long maxOutstanding = 0;
  CLatestSlot<Frame>* slotPtr = nullptr;
  std::atomic<bool> producerDone{false};
  QEventLoop loop;

  CLatestSlot<Frame> slot(handOff, [&] {
    // The notification that runs now is no longer pending; a newer value may have
    // queued the next one already (it finds the slot empty when this one took it).
    ++runs;
    maxOutstanding = std::max(maxOutstanding, slotPtr->queuedCount() - runs);
    Frame frame = slotPtr->take();
    if (frame.number != 0) {
      seen.push_back(frame.number);
    }
    // A slow receiver (a repaint that takes a while): frames pile up meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    if (producerDone && !slotPtr->notificationPending()) {
      loop.quit();
    }
  });
  slotPtr = &slot;

  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    for (int n = 1; n <= kFrames; ++n) {
      slot.publish(Frame(n));
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);  // the camera's frame clock
    }
    producerDone = true;
    slot.publish(Frame(kFrames + 1));  // the last one, after the flag: always notified
  });
  loop.exec();
  producer.join();
  // The last notification may still be queued: deliver it.
  while (slot.notificationPending()) {
    QCoreApplication::processEvents();
  }

  EXPECT_EQ(Frame::copies.load(), 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kFrames + 1);  // the receiver ends with the newest frame
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_LT(seen[i - 1], seen[i]);
  }
  EXPECT_LE(maxOutstanding, 1u);  // at most one notification waits behind the running one
  EXPECT_EQ(slot.publishedCount(), static_cast<unsigned long long>(kFrames + 1));
  // Coalesced: far fewer notifications than frames.
  EXPECT_LT(slot.queuedCount(), static_cast<unsigned long long>(kFrames / 5));
  EXPECT_EQ(slot.queuedCount(), runs);
  EXPECT_LE(seen.size(), runs);
}

TEST_F(HandOff, LatestKeepsTheValueUntilReplacedOrReset) {
  CGuiHandOff handOff;
  CLatestSlot<std::shared_ptr<int>> slot(handOff);
  auto first = std::make_shared<int>(1);
  slot.publish(first);
  EXPECT_EQ(*slot.latest(), 1);
  EXPECT_EQ(*slot.latest(), 1);  // reading does not take it
  slot.publish(std::make_shared<int>(2));
  EXPECT_EQ(first.use_count(), 1);  // the older value was released
  EXPECT_EQ(*slot.latest(), 2);
  slot.reset();
  EXPECT_FALSE(slot.latest());
  EXPECT_EQ(slot.queuedCount(), 0u);  // no receiver: nothing queued
}

TEST_F(HandOff, PostedWorkRunsOnceOnTheGuiThreadInOrder) {
  CGuiHandOff handOff;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(handOff.post([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
      }));
    }
  });
  worker.join();
  EXPECT_TRUE(order.empty());  // nothing runs on the posting thread
  while (order.size() < 3) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (std::thread::id id : threads) {
    EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST_F(HandOff, ClosingDropsQueuedWorkAndRefusesNewWork) {
  auto handOff = std::make_unique<CGuiHandOff>();
  int runs = 0;
  CLatestSlot<int> slot(*handOff, [&] { ++runs; });
  std::thread worker([&] {
    handOff->post([&] { ++runs; });
    slot.publish(7);
  });
  worker.join();
  handOff->close();
  EXPECT_FALSE(handOff->post([&] { ++runs; }));
  // A marker behind the dropped work: once it has run, the queue is past them.
  bool marker = false;
  QTimer::singleShot(0, [&] { marker = true; });
  while (!marker) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(slot.latest(), 7);  // the value itself stays readable
}

#ifndef NDEBUG
TEST_F(HandOff, GuiOnlyOperationOnAnotherThreadIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CGuiHandOff handOff;  // names this thread the user-interface thread
  EXPECT_DEATH(std::thread([&] { handOff.close(); }).join(), "user-interface thread");
}
#endif

}  // namespace
}  // namespace zorvi::server
