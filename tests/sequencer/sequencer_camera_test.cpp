// Sequences on a simulated camera: the camera library delivers live frames on its own
// thread, the sequencer writes them through its writer, and the frame number that every
// simulated picture carries is read back from the written files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "orbelin/grabber.h"
#include "orbelin/orbelin.h"
#include "orbelin/sim.h"
#include "orbelin/sink.h"
#include "tests/sequencer/sequencer_fixture.h"

namespace zorvi::server::testing {
namespace {

/// The frame number in a 24-bit BMP file written by the sequencer.
std::optional<std::uint32_t> frameNumberOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (bytes.size() < 54) {
    return std::nullopt;
  }
  auto u32 = [&bytes](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      bytes[at + 3] << 24);
  };
  const std::uint32_t offset = u32(10);
  const auto width = static_cast<long>(u32(18));
  const auto height = static_cast<long>(static_cast<std::int32_t>(u32(22)));
  const Orbelin::FrameTypeInfo type = Orbelin::FrameTypeInfo::make(Orbelin::eRGB24, width, height);
  if (bytes.size() < offset + type.buffersize) {
    return std::nullopt;
  }
  return Orbelin::Sim::decodeFrameNumber(bytes.data() + offset, type);
}

class SequencerCameraTest : public ::testing::Test, public Orbelin::GrabberListener {
 protected:
  static void SetUpTestSuite() {
    ::setenv("ZORVI_CAMERAS", "builtin", 1);
    ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(Orbelin::InitLibrary());
  }

  void SetUp() override {
    ASSERT_TRUE(grabber_.openDevByDisplayName(L"SimCam 640 (10000001)"));
    ASSERT_TRUE(grabber_.setVideoFormat(L"UYVY (640x480)"));
    grabber_.setFPS(30);
    sink_ = Orbelin::FrameHandlerSink::create(Orbelin::eRGB24, 16);
    grabber_.setSinkType(sink_);
    grabber_.addListener(this, eFRAMEREADY);
    SequencerSettings s = sequencer_.settings();
    s.names.directory = folder_.directory();
    s.names.prefix = L"Image";
    s.snapFirst = false;
    sequencer_.applySettings(s);
    ASSERT_TRUE(grabber_.startLive(false));
  }

  void TearDown() override {
    grabber_.stopLive();
    grabber_.removeListener(this);
    grabber_.closeDev();
    sequencer_.flush();
  }

  // The camera library's delivery thread: what the capture document does with a frame.
  void frameReady(Orbelin::Grabber&, Orbelin::smart_ptr<Orbelin::MemBuffer> buffer,
                  std::uint32_t frameNumber) override {
    CImagePtr image = makeBufferImage(buffer);
    document_.setImage(image);
    const bool running = sequencer_.isRunning();
    const std::int64_t before = sequencer_.imagesDropped();
    sequencer_.onFrame(image);
    std::lock_guard lock(mutex_);
    ++frames_;
    if (running) {
      offered_.push_back(frameNumber);
      if (sequencer_.imagesDropped() != before) {
        dropped_.insert(frameNumber);
      }
    }
    changed_.notify_all();
  }

  template <class P>
  bool waitFor(P done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(240), done);
  }

  std::vector<std::uint32_t> writtenFrameNumbers() {
    std::vector<std::uint32_t> numbers;
    for (const std::string& name : folder_.files()) {
      const auto n = frameNumberOfFile(folder_.path() / name);
      EXPECT_TRUE(n.has_value()) << name;
      numbers.push_back(n.value_or(0));
    }
    return numbers;
  }

  TemporaryFolder folder_;
  TestDocument document_;
  TestEnvironment env_;
  CSequencer sequencer_{document_, env_};
  Orbelin::Grabber grabber_;
  Orbelin::tFrameHandlerSinkPtr sink_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
  std::vector<std::uint32_t> offered_;
  std::set<std::uint32_t> dropped_;
};

TEST_F(SequencerCameraTest, TimedSequenceOfThreeAtOneSecondStopsByCount) {
  SequencerSettings s = sequencer_.settings();
  s.intervalSeconds = 1;
  s.endByCount = true;
  s.countLimit = 3;
  sequencer_.applySettings(s);
  ASSERT_TRUE(sequencer_.startTimedSequence());
  for (int second = 0; second < 5 && sequencer_.isRunning(); ++second) {
    // A new frame for every timed image.
    int seen = 0;
    {
      std::lock_guard lock(mutex_);
      seen = frames_;
    }
    ASSERT_TRUE(waitFor([&] { return frames_ > seen; }));
    env_.clockMs += 1000;
    sequencer_.onTick();
    sequencer_.flush();
  }
  EXPECT_FALSE(sequencer_.isRunning());
  EXPECT_EQ(folder_.files(),
            (std::vector<std::string>{"Image0001.bmp", "Image0002.bmp", "Image0003.bmp"}));
  const std::vector<std::uint32_t> numbers = writtenFrameNumbers();
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_LT(numbers[0], numbers[1]);
  EXPECT_LT(numbers[1], numbers[2]);
  EXPECT_EQ(sequencer_.imagesTaken(), 3);
  EXPECT_EQ(sequencer_.remainingImages(), 3);  // the limit again once stopped
}

TEST_F(SequencerCameraTest, ContinuousModeWritesEveryFrameItCountsAndDropsNoneSilently) {
  SequencerSettings s = sequencer_.settings();
  s.intervalSeconds = 0;  // every frame
  s.endByCount = true;
  s.countLimit = 60;  // two seconds at 30 frames a second
  sequencer_.applySettings(s);
  ASSERT_TRUE(sequencer_.startTimedSequence());
  EXPECT_TRUE(sequencer_.isContinuous());
  ASSERT_TRUE(waitFor([&] { return !sequencer_.isRunning(); }));
  sequencer_.flush();

  const std::vector<std::uint32_t> numbers = writtenFrameNumbers();
  EXPECT_EQ(static_cast<std::int64_t>(numbers.size()), sequencer_.imagesTaken());
  EXPECT_EQ(sequencer_.imagesTaken(), 60);
  // The files hold distinct frames in delivery order (names follow the index).
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_LT(numbers[i - 1], numbers[i]) << i;
  }
  // Every frame offered while running was written or counted as dropped (and then
  // reported), except those after the last image was queued.
  std::lock_guard lock(mutex_);
  std::set<std::uint32_t> written(numbers.begin(), numbers.end());
  for (std::uint32_t n : offered_) {
    if (n > numbers.back()) {
      break;
    }
    EXPECT_TRUE(written.count(n) == 1 || dropped_.count(n) == 1) << n;
  }
  EXPECT_EQ(static_cast<std::int64_t>(dropped_.size()), sequencer_.imagesDropped());
  EXPECT_EQ(!dropped_.empty(), !env_.errorList().empty());
}

}  // namespace
}  // namespace zorvi::server::testing
