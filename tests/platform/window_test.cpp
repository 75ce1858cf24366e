// Windows, messages and window properties within one process.
#include <dlfcn.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "platform/ticks.h"
#include "platform/window.h"
#include "platform/window_property.h"
#include "tests/support/child_process.h"
#include "tests/support/private_namespace.h"

namespace zorvi::platform {
namespace {

using test::NamespaceTest;

class WindowTest : public NamespaceTest {};

// Runs the dispatcher on its own thread until stopped, as a GUI thread would.
class DispatchThread {
 public:
  DispatchThread() {
    thread_ = std::thread([this] {
      MessageDispatcher& dispatcher = MessageDispatcher::instance();
      pollfd p{dispatcher.fd(), POLLIN, 0};
      while (!stop_.load()) {
        // The 20 ms timeout bounds how long the loop can miss a change of stop_ when no message
        // arrives.
        if (poll(&p, 1, 20) > 0)
          dispatcher.dispatch();
      }
    });
  }
  // The flag must be set before the join, or the loop would never end; joining here also keeps the
  // thread from outliving the members it reads.
  ~DispatchThread() {
    stop_.store(true);
    thread_.join();
  }

 private:
  // Initialised before the constructor body starts the thread, which reads it at once.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(WindowTest, HandleIsNonZeroAndLivesWhileRegistered) {
  Window window = Window::create([](const Message&) { return std::intptr_t{0}; });
  ASSERT_TRUE(window.valid()) << window.error();
  // Copied out first, because the test goes on using the number after destroy().
  const Hwnd handle = window.handle();
  EXPECT_NE(handle, 0u);
  // Keeping the top bit clear leaves the handle positive even when it is held in a signed 32-bit
  // integer.
  EXPECT_LT(handle, 0x80000000u);
  EXPECT_TRUE(isWindow(handle));
  window.destroy();
  EXPECT_FALSE(isWindow(handle));
  EXPECT_FALSE(isWindow(0));
  // A send to a dead handle has to fail with an error and must not wait for an answer that cannot
  // come.
  const SendResult result = sendMessage(handle, 0x401, 0, 0);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, ENOENT);
}

TEST_F(WindowTest, SentMessageRunsOnTheDispatchingThread) {
  std::atomic<std::thread::id> handledOn{};
  Window window = Window::create([&handledOn](const Message& m) -> std::intptr_t {
    handledOn.store(std::this_thread::get_id());
    // Mixes both parameters unequally: 20 * 2 + 2 gives 42, while swapped ones would give 2 * 2 +
    // 20 = 24.
    return static_cast<std::intptr_t>(m.wParam * 2) + m.lParam;
  });
  std::thread::id dispatcherId;
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::thread dispatcher([&] {
    // A plain variable is enough, since it is read only after the join.
    dispatcherId = std::this_thread::get_id();
    pollfd p{MessageDispatcher::instance().fd(), POLLIN, 0};
    started.store(true);
    while (!stop.load()) {
      if (poll(&p, 1, 20) > 0)
        MessageDispatcher::instance().dispatch();
    }
  });
  // Holds the send back until the other thread has the dispatcher's descriptor and is about to
  // poll it.
  while (!started.load())
    sleepMs(1);
  const SendResult result = sendMessage(window.handle(), 0x402, 20, 2);
  stop.store(true);
  dispatcher.join();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.value, 42);
  EXPECT_EQ(handledOn.load(), dispatcherId);
}

TEST_F(WindowTest, SendFromTheDispatchingThreadCallsTheHandlerDirectly) {
  int depth = 0;
  Window window = Window::create([&depth](const Message& m) -> std::intptr_t {
    ++depth;
    return static_cast<std::intptr_t>(m.message);
  });
  MessageDispatcher::instance().dispatch();  // this thread dispatches
  // No other thread is there to answer, so a send that queued and waited would hang. The handler
  // must run inside this call, which is also why depth needs no atomic.
  const SendResult result = sendMessage(window.handle(), 0x1234, 0, 0);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, 0x1234);
  EXPECT_EQ(depth, 1);
}

TEST_F(WindowTest, PostedMessagesWaitForDispatch) {
  std::vector<std::uint32_t> seen;
  Window window = Window::create([&seen](const Message& m) -> std::intptr_t {
    seen.push_back(m.message);
    return 0;
  });
  MessageDispatcher& dispatcher = MessageDispatcher::instance();
  ASSERT_TRUE(postMessage(window.handle(), 1, 0, 0));
  ASSERT_TRUE(postMessage(window.handle(), 2, 0, 0));
  // Posting only queues; the handler has not run although both calls have returned.
  EXPECT_TRUE(seen.empty());
  pollfd p{dispatcher.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  // dispatch() returns how many messages it handled, and one call drains both in the order they
  // were posted.
  EXPECT_EQ(dispatcher.dispatch(), 2);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(poll(&p, 1, 0), 0);  // nothing waits any more
}

TEST_F(WindowTest, WindowWithoutHandlerAnswersZero) {
  Window window = Window::create(nullptr);
  ASSERT_TRUE(window.valid());
  const SendResult result = sendMessage(window.handle(), 0x401, 1, 2);
  // ok is what tells a zero answer apart from a failed send.
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, 0);
  EXPECT_TRUE(postMessage(window.handle(), 0x401, 1, 2));
}

TEST_F(WindowTest, ReleasedWindowOutlivesItsObject) {
  Hwnd handle = 0;
  {
    Window window = Window::create(nullptr);
    // release() hands the handle over, so the destructor at the end of the block leaves the window
    // registered.
    handle = window.release();
  }
  EXPECT_TRUE(isWindow(handle));
}

TEST_F(WindowTest, EnableAndForegroundArePostedToTheOwner) {
  std::vector<Message> seen;
  Window window = Window::create([&seen](const Message& m) -> std::intptr_t {
    seen.push_back(m);
    return 0;
  });
  // enableWindow returns the earlier state, not success. The new state travels in wParam: 0 for
  // this call, 1 for the next.
  EXPECT_TRUE(enableWindow(window.handle(), false));  // was enabled
  EXPECT_FALSE(enableWindow(window.handle(), true));  // was disabled
  EXPECT_TRUE(setForegroundWindow(window.handle()));
  // The three calls above only posted, so seen fills here, in call order.
  MessageDispatcher::instance().dispatch();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, kWmEnable);
  EXPECT_EQ(seen[0].wParam, 0u);
  EXPECT_EQ(seen[1].wParam, 1u);
  EXPECT_EQ(seen[2].message, kWmActivate);
  EXPECT_FALSE(setForegroundWindow(0x12345678));
}

TEST_F(WindowTest, ManyThreadsSendAtOnce) {
  Window window =
      Window::create([](const Message& m) { return static_cast<std::intptr_t>(m.wParam); });
  // Declared after window and so destroyed before it: the thread has stopped by the time the
  // window goes away.
  DispatchThread dispatcher;
  std::vector<std::thread> senders;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    senders.emplace_back([&, i] {
      for (int j = 0; j < 20; ++j) {
        // With j below 100, i * 100 + j is unique to each send, so an answer delivered to the
        // wrong sender is counted as bad. Eight threads with 20 sends each give the 160 expected
        // below.
        const SendResult r =
            sendMessage(window.handle(), 1, static_cast<std::uintptr_t>(i * 100 + j), 0);
        if (r.ok && r.value == i * 100 + j)
          ++good;
      }
    });
  }
  for (auto& t : senders)
    t.join();
  EXPECT_EQ(good.load(), 160);
}

class PropertyTest : public NamespaceTest {};

TEST_F(PropertyTest, RecordsPerWindowAndName) {
  // Wider than 32 bits, so a table that cut the key to the size of an Hwnd would lose part of it.
  const ForeignWindow host = 0x55AA00001234;
  EXPECT_EQ(getProp(host, "ServerData"), 0u);
  ASSERT_TRUE(setProp(host, "ServerData", 111));
  ASSERT_TRUE(setProp(host, "GrabberData", 222));
  ASSERT_TRUE(setProp(0, "ServerData", 333));  // a host may have no window
  EXPECT_EQ(getProp(host, "ServerData"), 111u);
  EXPECT_EQ(getProp(host, "serverdata"), 111u);  // names compare without case
  EXPECT_EQ(getProp(host, "GrabberData"), 222u);
  EXPECT_EQ(getProp(0, "ServerData"), 333u);
  ASSERT_TRUE(setProp(host, "ServerData", 444));
  EXPECT_EQ(getProp(host, "ServerData"), 444u);
  // Removal returns the value that was stored; a second removal finds nothing and returns 0, the
  // same answer getProp gives for a missing record.
  EXPECT_EQ(removeProp(host, "ServerData"), 444u);
  EXPECT_EQ(getProp(host, "ServerData"), 0u);
  EXPECT_EQ(removeProp(host, "ServerData"), 0u);
  EXPECT_FALSE(setProp(host, "", 1));
  // Names have an upper length limit, and 200 characters lie beyond it; an empty name is refused
  // too.
  EXPECT_FALSE(setProp(host, std::string(200, 'n'), 1));
}

TEST_F(PropertyTest, ManyRecordsGrowTheTable) {
  // Each window gets a different value, so a record lost or mixed up while the table grows shows
  // in the second loop.
  for (std::uintptr_t w = 1; w <= 500; ++w)
    ASSERT_TRUE(setProp(w, "ServerData", w * 10));
  for (std::uintptr_t w = 1; w <= 500; ++w)
    EXPECT_EQ(getProp(w, "ServerData"), w * 10);
  // The table belongs to the process and not to this test, so the records are taken out again.
  for (std::uintptr_t w = 1; w <= 500; ++w)
    removeProp(w, "ServerData");
}

TEST_F(PropertyTest, StandInIsStableAndAlive) {
  const Hwnd a = standInWindow(0x1000);
  const Hwnd b = standInWindow(0x2000);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  // Asking again for the same foreign window returns the window already made for it.
  EXPECT_EQ(standInWindow(0x1000), a);
  EXPECT_TRUE(isWindow(a));
  const SendResult result = sendMessage(a, 0x401, 0, 0);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, 0);
}

// A host loads the data source, it sets properties on the host window, the
// host unloads it and loads it again: the properties and the stand-in window
// are still there. The library has its own copy of the platform layer.
TEST_F(PropertyTest, SurviveUnloadingAndReloadingTheLibrary) {
  const std::string path = (test::binDir() / "zorvi_test_props.so").string();
  using SetFn = int (*)(std::uintptr_t, const char*, std::uintptr_t);
  using GetFn = std::uintptr_t (*)(std::uintptr_t, const char*);
  using StandInFn = std::uint32_t (*)(std::uintptr_t);
  using IsWindowFn = int (*)(std::uint32_t);
  // Differs from the host used in the other property test, because the table outlasts a test and
  // round 0 expects no ServerData.
  const ForeignWindow host = 0x7F0012345678;
  Hwnd standIn = 0;
  for (int round = 0; round < 3; ++round) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Looked up anew in each round, since dlclose makes the earlier pointers invalid.
    auto set = reinterpret_cast<SetFn>(dlsym(library, "zorviTestSetProp"));
    auto get = reinterpret_cast<GetFn>(dlsym(library, "zorviTestGetProp"));
    auto stand = reinterpret_cast<StandInFn>(dlsym(library, "zorviTestStandIn"));
    auto alive = reinterpret_cast<IsWindowFn>(dlsym(library, "zorviTestIsWindow"));
    ASSERT_TRUE(set && get && stand && alive);
    if (round == 0) {
      EXPECT_EQ(get(host, "ServerData"), 0u);
      ASSERT_EQ(set(host, "ServerData", 0xABCDEF), 1);
      standIn = stand(host);
      ASSERT_NE(standIn, 0u);
    } else {
      EXPECT_EQ(get(host, "ServerData"), 0xABCDEFu) << "round " << round;
      EXPECT_EQ(stand(host), standIn) << "round " << round;
      ASSERT_EQ(set(host, "GrabberData", static_cast<std::uintptr_t>(round)), 1);
    }
    EXPECT_EQ(alive(standIn), 1);
    ASSERT_EQ(dlclose(library), 0);
    // Really unloaded: the next round runs a fresh copy of the library.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "round " << round;
    EXPECT_TRUE(isWindow(standIn));
  }
  // This program's own copy of the layer sees the same process-wide table.
  EXPECT_EQ(getProp(host, "ServerData"), 0xABCDEFu);
  // Rounds 1 and 2 each stored their own number, and the last write wins.
  EXPECT_EQ(getProp(host, "GrabberData"), 2u);
  EXPECT_EQ(standInWindow(host), standIn);
}

}  // namespace
}  // namespace zorvi::platform
