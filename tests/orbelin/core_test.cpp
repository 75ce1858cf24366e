/*
 * Runs one live capture on a simulated camera and checks that the number decoded from each
 * delivered picture equals the number reported with it. Frames pass through a five-buffer RGB32
 * sink to a listener, whose atomic counters the test reads after stopLive().
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "orbelin/orbelin.h"
#include "orbelin/sim.h"

using namespace Orbelin;

namespace {

class Counter : public GrabberListener {
 public:
  void frameReady(Grabber&, smart_ptr<MemBuffer> buffer, std::uint32_t number) override {
    auto decoded = Sim::decodeFrameNumber(*buffer);
    if (decoded && *decoded == number)
      ++matched;
    last = number;
    ++frames;
  }
  std::atomic<int> frames{0};
  std::atomic<int> matched{0};
  std::atomic<std::uint32_t> last{0};
};

}  // namespace

TEST(Smoke, LiveFramesCarryTheirNumber) {
  setenv("ZORVI_CAMERAS", "builtin", 1);
  ASSERT_TRUE(InitLibrary()) << getLastError().toString();
  Grabber g;
  ASSERT_TRUE(g.openDevByDisplayName(L"SimCam 640 (10000001)")) << g.getLastError().toString();
  auto sink = FrameHandlerSink::create(eRGB32, 5);
  ASSERT_TRUE(g.setSinkType(sink));
  Counter c;
  g.addListener(&c, GrabberListener::eFRAMEREADY);
  ASSERT_TRUE(g.setFPS(60));
  ASSERT_TRUE(g.startLive(false)) << g.getLastError().toString();
  // Half a second at 60 frames per second is about 30 frames, so expecting more than 10 leaves
  // room for a slow start.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  g.stopLive();
  EXPECT_GT(c.frames.load(), 10);
  EXPECT_EQ(c.frames.load(), c.matched.load());
  g.removeListener(&c);
  g.closeDev();
  ExitLibrary();
}
