// Named events and mappings within one process (several threads and handles).
// The tests across processes are in process_test.cpp.
#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/shared_mapping.h"
#include "platform/ticks.h"
#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::NamespaceTest;

class EventTest : public NamespaceTest {};

TEST_F(EventTest, ManualResetStaysSetUntilReset) {
  NamedEvent event = NamedEvent::create("ClientCancelSyncObj", EventReset::Manual);
  ASSERT_TRUE(event.valid()) << event.error();
  EXPECT_FALSE(event.existed());
  // A wait of 0 polls the state without blocking.
  EXPECT_EQ(event.wait(0), WaitResult::Timeout);
  ASSERT_TRUE(event.set());
  EXPECT_EQ(event.wait(0), WaitResult::Signaled);
  // A wait does not consume a manual-reset event; only reset clears it.
  EXPECT_EQ(event.wait(10), WaitResult::Signaled);
  ASSERT_TRUE(event.reset());
  EXPECT_EQ(event.wait(20), WaitResult::Timeout);
}

TEST_F(EventTest, AutoResetReleasesOneWaitAndClears) {
  // The third argument creates the event already set, so the first wait succeeds at once and uses
  // the signal up.
  NamedEvent event = NamedEvent::create("SettingSyncObj", EventReset::Auto, true);
  ASSERT_TRUE(event.valid());
  EXPECT_EQ(event.wait(0), WaitResult::Signaled);
  EXPECT_EQ(event.wait(0), WaitResult::Timeout);
}

TEST_F(EventTest, CreateOnExistingKeepsTypeAndState) {
  NamedEvent client = NamedEvent::create("GrabSyncObj", EventReset::Manual);
  // Asks for another type and another initial state than the live event has. Both requests are
  // ignored without an error, so a caller that cares has to look at existed and resetType.
  NamedEvent server = NamedEvent::create("GrabSyncObj", EventReset::Auto, true);
  ASSERT_TRUE(server.valid());
  EXPECT_TRUE(server.existed());
  EXPECT_EQ(server.error(), 0);
  EXPECT_EQ(server.resetType(), EventReset::Manual);
  // The initial state of the second create is ignored: the event stays clear.
  EXPECT_EQ(client.wait(0), WaitResult::Timeout);
  server.set();
  // The signal belongs to the shared event and not to the handle that set it, so it survives this
  // close.
  server.close();
  EXPECT_EQ(client.wait(0), WaitResult::Signaled);
  EXPECT_EQ(client.wait(0), WaitResult::Signaled);  // still manual-reset
}

TEST_F(EventTest, OpenNeedsAnExistingEvent) {
  // Opening never creates: without a live event the handle is invalid and the error is ENOENT.
  NamedEvent none = NamedEvent::open("StartAppSyncObj");
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.error(), ENOENT);
  NamedEvent event = NamedEvent::create("StartAppSyncObj", EventReset::Auto);
  NamedEvent opened = NamedEvent::open("StartAppSyncObj");
  ASSERT_TRUE(opened.valid());
  EXPECT_EQ(opened.resetType(), EventReset::Auto);
}

TEST_F(EventTest, LastCloseDestroysASetManualEvent) {
  {
    NamedEvent first = NamedEvent::create("GrabSyncObj", EventReset::Manual, true);
    NamedEvent second = NamedEvent::open("GrabSyncObj");
    first.close();
    EXPECT_EQ(second.wait(0), WaitResult::Signaled);  // alive while a handle is open
  }
  // Both handles are gone by now, so the name is free. Type and state come from this call, and
  // nothing of the earlier set manual event remains.
  NamedEvent next = NamedEvent::create("GrabSyncObj", EventReset::Auto);
  EXPECT_FALSE(next.existed());
  EXPECT_EQ(next.resetType(), EventReset::Auto);
  EXPECT_EQ(next.wait(0), WaitResult::Timeout);
  EXPECT_TRUE(std::filesystem::exists(ns.runtimeDir() / "event.GrabSyncObj"));
  next.close();
  // The last close also removes the backing file, so the runtime folder does not fill up with old
  // names.
  EXPECT_FALSE(std::filesystem::exists(ns.runtimeDir() / "event.GrabSyncObj"));
}

TEST_F(EventTest, WaitTimesOutAfterItsTime) {
  NamedEvent event = NamedEvent::create("Slow", EventReset::Auto);
  const std::uint32_t before = tickCount();
  EXPECT_EQ(event.wait(100), WaitResult::Timeout);
  // Unsigned subtraction stays right even if the tick counter wraps between the two readings. 99
  // instead of 100 allows for the rounding of whole milliseconds.
  EXPECT_GE(tickCount() - before, 99u);
}

TEST_F(EventTest, WaitForAnyPrefersTheLowestIndex) {
  NamedEvent grab = NamedEvent::create("GrabSyncObj", EventReset::Auto);
  NamedEvent cancel = NamedEvent::create("ClientCancelSyncObj", EventReset::Manual);
  NamedEvent* both[] = {&grab, &cancel};
  EXPECT_EQ(waitForAny(both, 10), kWaitTimeout);
  // Set in the reverse of the array order, to show that the position in the array decides and not
  // the time of the signal.
  cancel.set();
  grab.set();
  // Only the event whose index is returned gets consumed, so cancel is still set for the next
  // call.
  EXPECT_EQ(waitForAny(both, 0), 0);  // grab consumed
  EXPECT_EQ(waitForAny(both, 0), 1);  // cancel stays set
  EXPECT_EQ(waitForAny(both, 0), 1);
  // A single null entry makes the whole call fail, even next to a valid event; an empty list fails
  // as well.
  NamedEvent* none[] = {&grab, nullptr};
  EXPECT_EQ(waitForAny(none, 0), kWaitFailed);
  EXPECT_EQ(waitForAny({}, 0), kWaitFailed);
}

TEST_F(EventTest, WaitForAnyWakesOnASetFromAnotherThread) {
  NamedEvent a = NamedEvent::create("A", EventReset::Auto);
  NamedEvent b = NamedEvent::create("B", EventReset::Auto);
  std::thread setter([] {
    sleepMs(50);
    // The temporary handle closes at the end of this statement. The signal lasts because b keeps
    // the event alive.
    NamedEvent::open("B").set();
  });
  NamedEvent* events[] = {&a, &b};
  EXPECT_EQ(waitForAny(events, 5000), 1);
  setter.join();
  // The successful wait consumed the auto-reset signal, just as a wait on the single event would.
  EXPECT_EQ(b.wait(0), WaitResult::Timeout);
}

TEST_F(EventTest, AutoResetReleasesExactlyOneOfManyThreads) {
  NamedEvent event = NamedEvent::create("Once", EventReset::Auto);
  std::atomic<int> released{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&released, &waiting] {
      NamedEvent mine = NamedEvent::open("Once");
      // Counted only after the open, so that the main thread knows each waiter has its handle
      // before it sets the event.
      ++waiting;
      // One waiter gets the signal; the other three run into the 600 ms limit, which keeps the
      // test finite.
      if (mine.wait(600) == WaitResult::Signaled)
        ++released;
    });
  }
  while (waiting.load() < 4)
    sleepMs(1);
  // The counter goes up just before the wait begins; the pause gives the threads time to be really
  // blocked in it.
  sleepMs(50);
  event.set();
  for (auto& t : waiters)
    t.join();
  EXPECT_EQ(released.load(), 1);
}

TEST_F(EventTest, ManualResetReleasesAllThreads) {
  NamedEvent event = NamedEvent::create("All", EventReset::Manual);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&released] {
      NamedEvent mine = NamedEvent::open("All");
      // Never set, so index 1 can only come from the manual event. All four threads share this
      // second event by name.
      NamedEvent other = NamedEvent::create("Other", EventReset::Auto);
      NamedEvent* events[] = {&other, &mine};
      if (waitForAny(events, 5000) == 1)
        ++released;
    });
  }
  sleepMs(50);
  // The manual event stays set, so a thread that starts waiting late is released as well.
  event.set();
  for (auto& t : waiters)
    t.join();
  EXPECT_EQ(released.load(), 4);
}

TEST_F(EventTest, LeftOverFileIsReplaced) {
  // The file name has the form that a live event uses, but the content is garbage.
  std::ofstream(ns.runtimeDir() / "event.Broken") << "not an event";
  // Nobody holds it, so it counts as left over and is replaced.
  NamedEvent replaced = NamedEvent::create("Broken", EventReset::Manual);
  EXPECT_TRUE(replaced.valid());
  EXPECT_FALSE(replaced.existed());
}

class MappingTest : public NamespaceTest {};

TEST_F(MappingTest, CreateOpenShareTheBytes) {
  // The requested 172 bytes come back as the exact size, not rounded up to a page, and a new block
  // starts out zeroed.
  SharedMapping created = SharedMapping::create("GRBSRVMEM  983041", 72 + 100);
  ASSERT_TRUE(created.valid()) << created.error();
  EXPECT_TRUE(created.created());
  EXPECT_EQ(created.error(), 0);
  EXPECT_EQ(created.size(), 172u);
  for (std::size_t i = 0; i < created.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char*>(created.data())[i], 0);
  std::memcpy(created.data(), "hello", 5);
  SharedMapping opened = SharedMapping::open("GRBSRVMEM  983041");
  ASSERT_TRUE(opened.valid());
  EXPECT_FALSE(opened.created());
  EXPECT_EQ(opened.size(), 172u);  // the opener learns the real size
  EXPECT_EQ(std::memcmp(opened.data(), "hello", 5), 0);
}

TEST_F(MappingTest, CreateOnALiveNameOpensItAndReportsEexist) {
  SharedMapping first = SharedMapping::create("GRBSRVMEM  983042", 100);
  SharedMapping second = SharedMapping::create("GRBSRVMEM  983042", 5000);
  ASSERT_TRUE(second.valid());
  EXPECT_FALSE(second.created());
  // The handle is usable although error is not 0: EEXIST only says that the block was there
  // before. The size stays at the first creator's 100 bytes, so the 5000 asked for must not be
  // assumed.
  EXPECT_EQ(second.error(), EEXIST);
  EXPECT_EQ(second.size(), 100u);
}

TEST_F(MappingTest, LastCloseDestroys) {
  SharedMapping first = SharedMapping::create("Block", 64);
  static_cast<char*>(first.data())[0] = 'x';
  SharedMapping opened = SharedMapping::open("Block");
  // Closing the creator's handle does not end the block; the opener still holds it.
  first.close();
  EXPECT_EQ(static_cast<char*>(opened.data())[0], 'x');
  opened.close();
  EXPECT_EQ(SharedMapping::open("Block").error(), ENOENT);
  // A block made anew under the old name has its own size and is zeroed, so the 'x' written before
  // is not seen.
  SharedMapping again = SharedMapping::create("Block", 32);
  EXPECT_TRUE(again.created());
  EXPECT_EQ(static_cast<char*>(again.data())[0], 0);
  EXPECT_EQ(again.size(), 32u);
}

TEST_F(MappingTest, BadRequestsFail) {
  // A zero size and an empty name are invalid, and a name of 300 characters is too long.
  EXPECT_EQ(SharedMapping::create("Zero", 0).error(), EINVAL);
  EXPECT_EQ(SharedMapping::create("", 10).error(), EINVAL);
  EXPECT_EQ(SharedMapping::create(std::string(300, 'x'), 10).error(), ENAMETOOLONG);
  SharedMapping slash = SharedMapping::create("../../../x", 10);
  ASSERT_TRUE(slash.valid());  // escaped into one file of the runtime folder
  // Each slash becomes %2F and the leading dot becomes %2E, while later dots stay. The name can
  // therefore not lead out of the runtime folder.
  EXPECT_TRUE(std::filesystem::exists(ns.runtimeDir() / "map.%2E.%2F..%2F..%2Fx"));
}

TEST_F(MappingTest, MoveKeepsOneOwner) {
  SharedMapping a = SharedMapping::create("Moved", 16);
  SharedMapping b = std::move(a);
  EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  ASSERT_TRUE(b.valid());
  // A moved-from handle can be assigned to again and takes over the block.
  a = std::move(b);
  EXPECT_TRUE(a.valid());
  a.close();
  // One close was enough to destroy the block, so neither move left a second reference behind.
  EXPECT_EQ(SharedMapping::open("Moved").error(), ENOENT);
}

TEST_F(MappingTest, ConcurrentCreatorsGetOneBlock) {
  std::atomic<int> creators{0};
  std::vector<std::thread> threads;
  // Sized in advance, so each thread writes to its own element and nothing is reallocated. Keeping
  // the handles also matters for the count: if a thread closed its handle early, the block could
  // vanish and a later thread would create it again.
  std::vector<SharedMapping> kept(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([i, &kept, &creators] {
      kept[i] = SharedMapping::create("Race", 4096);
      if (kept[i].created())
        ++creators;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(creators.load(), 1);
  for (auto& m : kept)
    EXPECT_TRUE(m.valid());
}

}  // namespace
}  // namespace zorvi::platform
