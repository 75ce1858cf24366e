// The video recorder on a simulated camera: a fake document and environment that
// speak the recorder's interfaces, a real grabber, real files read back with FFmpeg.
#include "server/recording/recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "media_reader.h"
#include "orbelin/orbelin.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Set before InitLibrary(), so that the library sees the built-in cameras chosen when it
    // starts.
    setenv("ZORVI_CAMERAS", "builtin", 1);
    setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(Orbelin::InitLibrary()) << Orbelin::getLastError().toString();
  }
  void TearDown() override { Orbelin::ExitLibrary(); }
};
// Registered during static initialization, ahead of the tests; GoogleTest owns the object and
// deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Document side of the recorder, with switches for making a start fail and records of what the
// recorder reported back.
class FakeDocument : public IRecorderDocument {
 public:
  Orbelin::Grabber grabber;
  bool startFails = false;
  bool timeCorrection = false;
  // A marker no real path equals, so a test can tell that setLastVideoFile() was never called.
  std::wstring lastVideoFile = L"(none)";
  int changes = 0;
  std::vector<bool> liveStack;

  Orbelin::Grabber& recorderGrabber() override { return grabber; }
  bool isDeviceReady() const override { return grabber.isDevValid(); }
  void pushLiveState() override {
    // The state is read before stopLive(), since afterwards it would always be false.
    liveStack.push_back(grabber.isLive());
    grabber.stopLive();
  }
  void popLiveState() override {
    // Undoes one pushLiveState(): video restarts only if it ran at that time. With nothing pushed
    // the call does nothing, and an empty stack after a start shows that pushes and pops were
    // balanced.
    if (!liveStack.empty()) {
      if (liveStack.back()) {
        grabber.startLive(true);
      }
      liveStack.pop_back();
    }
  }
  void restoreSink() override {
    grabber.setSinkType(Orbelin::FrameHandlerSink::create(Orbelin::eRGB32, 4));
  }
  void attachFrameFilters() override {}
  // With startFails set, the grabber is not touched at all, as if the device had refused to start.
  bool startLiveVideo() override { return !startFails && grabber.startLive(true); }
  bool frameTimeCorrection() const override { return timeCorrection; }
  void setLastVideoFile(const std::wstring& path) override { lastVideoFile = path; }
  void documentChanged() override { ++changes; }
};

// Stands for the user, the timer and the GUI thread. Answers are set in advance, messages are
// recorded, and posted work waits until the test runs it with runPosted().
class FakeEnvironment : public RecorderEnvironment {
 public:
  MemoryProfileStore store;
  std::wstring folder;
  std::vector<int> messages;
  // Filled by showMessage() only, while messages also takes the ids of questions. The two line up
  // by index only as long as no question was asked.
  std::vector<std::vector<std::wstring>> inserts;
  bool answerYes = true;
  std::optional<std::wstring> chosenFile;
  int fileDialogs = 0;
  std::int64_t timerMs = -1;  // -1: not running
  // Called while a question is open, which lets a test re-enter the recorder at exactly that
  // point.
  std::function<void()> duringQuestion;

  void showMessage(int id, const std::vector<std::wstring>& args) override {
    messages.push_back(id);
    inserts.push_back(args);
  }
  bool askYesNo(int id, const std::vector<std::wstring>&) override {
    messages.push_back(id);
    if (duringQuestion) {
      duringQuestion();
    }
    return answerYes;
  }
  // Makes the id visible in the result: text 202 becomes "<text 202>", so no language module is
  // needed.
  std::wstring text(int id) override { return L"<text " + std::to_wstring(id) + L">"; }
  std::optional<std::wstring> chooseSaveFile(const std::wstring&, const std::wstring&) override {
    ++fileDialogs;
    return chosenFile;
  }
  bool fileExists(const std::wstring& path) override { return fs::exists(path); }
  bool renameFile(const std::wstring& from, const std::wstring& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    return !ec;
  }
  bool removeFile(const std::wstring& path) override {
    std::error_code ec;
    return fs::remove(path, ec);
  }
  // Only the period is noted and nothing ever fires; a test plays the timer by calling
  // onStopTimer() itself.
  void setStopTimer(std::int64_t ms) override { timerMs = ms; }
  void killStopTimer() override { timerMs = -1; }
  void postToGui(std::function<void()> work) override {
    // Work arrives from library threads while the test waits in runPosted(), so the queue is
    // guarded by the mutex.
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    cv_.notify_all();
  }
  /// Runs the work posted from library threads, waiting for the first piece.
  bool runPosted(int seconds = 20) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return !posted_.empty(); })) {
      return false;
    }
    // The queue is taken over and the lock released before the work runs. A work item that posts
    // again would otherwise lock the same mutex twice and hang; what it posts waits for the next
    // call.
    auto work = std::move(posted_);
    // A moved-from deque has an unspecified content, so it is emptied explicitly.
    posted_.clear();
    lock.unlock();
    for (auto& w : work) {
      w();
    }
    return true;
  }
  IProfileStore& profile() override { return store; }
  std::wstring videosFolder() override { return folder; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
};

// Wakes the test on every displayed frame, so that it can wait for the recorder's
// gate to have passed a number of frames.
class FrameWaiter : public Orbelin::IDisplayTarget {
 public:
  explicit FrameWaiter(CRecorder& recorder) : recorder_(recorder) {}
  void displayFrame(const Orbelin::DisplayFrame& frame) override {
    std::lock_guard lock(mutex_);
    // The numbers are kept in order of arrival, because a test later looks up positions in this
    // sequence and not the numbers themselves.
    shown_.push_back(frame.frameNumber);
    cv_.notify_all();
  }
  /// The numbers of every frame the grabber handled (the sink saw the same ones).
  std::vector<std::uint32_t> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  bool waitPassed(int count) {
    std::unique_lock lock(mutex_);
    // The count belongs to the recorder and can rise without a notification of its own; the next
    // displayed frame wakes the wait and checks it again. After 60 seconds the result is false.
    return cv_.wait_for(lock, std::chrono::seconds(60),
                        [&] { return recorder_.framesPassed() >= count; });
  }

 private:
  CRecorder& recorder_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::uint32_t> shown_;
};

// Each test gets its own directory and an open camera at 60 frames per second, a rate the timed
// tests build on.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zorvi-rec-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    env_.folder = dir_.wstring() + L"/";
    env_.store.writeString(L"LastUsed", L"VideoCodec", L"MJPEG");
    ASSERT_TRUE(doc_.grabber.openDevByDisplayName(L"SimCam 640 (10000001)"));
    ASSERT_TRUE(doc_.grabber.setVideoFormat(L"UYVY (640x480)"));
    ASSERT_TRUE(doc_.grabber.setFPS(60.0));
  }
  void TearDown() override {
    // The recorder goes first, while document and grabber still exist. The display target is
    // cleared before the waiter it points to is destroyed with the fixture; frames shown in
    // between reach only displayFrame(), which does not use the recorder.
    recorder_.reset();
    doc_.grabber.setDisplayTarget(nullptr);
    doc_.grabber.stopLive();
    doc_.grabber.closeDev();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Built on first use, so that a test can first write the profile values the recorder is to start
  // with. waiter_ is null until this has been called.
  CRecorder& recorder() {
    if (!recorder_) {
      recorder_ = std::make_unique<CRecorder>(doc_, env_);
      waiter_ = std::make_unique<FrameWaiter>(*recorder_);
      doc_.grabber.setDisplayTarget(waiter_.get());
    }
    return *recorder_;
  }
  std::wstring path(const std::string& name) const { return (dir_ / name).wstring(); }
  // A file that cannot be opened gives an empty string.
  static std::string contents(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Names containing ".recording" belong to files still being written; after a stop or a failed
  // start none may be left behind.
  bool onlyFinalFiles() const {
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().find(".recording") != std::string::npos) {
        return false;
      }
    }
    return true;
  }

  FakeDocument doc_;
  FakeEnvironment env_;
  fs::path dir_;
  std::unique_ptr<CRecorder> recorder_;
  std::unique_ptr<FrameWaiter> waiter_;
};

TEST(AviGateFilter, PassesEveryNthFrameAndAsksForTheStopOnce) {
  struct Case {
    int stopFrame;
    int divisor;
    int frames;
    int expectedPassed;
    int expectedStops;
    int lastPassedInput;  // the input number of the last frame passed
  } const cases[] = {
      {100, 5, 600, 100, 1, 500},  // frames 5, 10, ... 500
      {0, 5, 600, 120, 0, 600},    // stop frame 0: never stops by count
      {-1, 1, 50, 50, 0, 50},     {10, 1, 50, 10, 1, 10},
      {3, 0, 10, 3, 1, 3},  // a divisor below 1 counts as 1
  };
  // With stop frame 100 and divisor 5, input 500 is the hundredth frame passed and triggers the
  // stop. The other 100 inputs neither pass nor ask again. Without a limit, 600 / 5 = 120 frames
  // pass.
  for (const Case& c : cases) {
    int stops = 0;
    CAviGateFilter gate(c.stopFrame, c.divisor, [&] { ++stops; });
    int lastPassed = 0;
    for (int i = 1; i <= c.frames; ++i) {
      if (gate.decide()) {
        lastPassed = i;
        // A frame passes only when its number, counted from 1, is a multiple of the divisor, so
        // frame 1 itself passes only with divisor 1.
        EXPECT_EQ(i % std::max(c.divisor, 1), 0) << "frame " << i;
      }
    }
    EXPECT_EQ(gate.framesPassed(), c.expectedPassed) << c.stopFrame << "/" << c.divisor;
    EXPECT_EQ(stops, c.expectedStops) << c.stopFrame << "/" << c.divisor;
    EXPECT_EQ(lastPassed, c.lastPassedInput) << c.stopFrame << "/" << c.divisor;
  }
}

TEST(AviGateFilter, ARestartedStreamCountsFromZero) {
  // A null stop callback is allowed, even though the limit is reached: of 20 inputs the even ones
  // qualify, and the fifth of them, input 10, is the last to pass.
  CAviGateFilter gate(5, 2, nullptr);
  for (int i = 0; i < 20; ++i) {
    gate.decide();
  }
  EXPECT_EQ(gate.framesPassed(), 5);
  const auto type = Orbelin::FrameTypeInfo::make(Orbelin::eUYVY, 64, 32);
  // The start of a stream clears the reached limit together with the count; otherwise no frame
  // would pass any more. The first frame is then held back and the second passes, as in a new
  // gate.
  ASSERT_EQ(gate.notifyStart(type, type), Orbelin::S_OK);
  EXPECT_EQ(gate.framesPassed(), 0);
  EXPECT_FALSE(gate.decide());
  EXPECT_TRUE(gate.decide());
}

TEST_F(RecorderTest, RecordsPausesResumesAndStopsIntoAPlayableFile) {
  env_.store.writeString(L"LastUsed", L"AviFile", path("clip.avi"));
  CRecorder& r = recorder();
  EXPECT_EQ(r.containerName(), L"AVI");
  EXPECT_EQ(r.codecName(), L"MJPEG");
  ASSERT_TRUE(r.start());
  EXPECT_TRUE(r.isRecording());
  EXPECT_TRUE(r.isPaused()) << "a start leaves the sink paused";
  EXPECT_EQ(r.recordedTime(), 0);
  r.setPaused(false);
  // Waits for frames and not for a fixed time, so a slow machine only makes the test longer.
  ASSERT_TRUE(waiter_->waitPassed(20));
  r.setPaused(true);
  // Taken after the pause, because more than 20 frames may have passed by then; the next wait
  // counts on from this number.
  const int atPause = r.framesPassed();
  const std::int64_t pausedTime = r.recordedTime();
  EXPECT_GT(pausedTime, 0);
  EXPECT_EQ(r.recordedTime(), pausedTime) << "paused time is not counted";
  r.setPaused(false);
  ASSERT_TRUE(waiter_->waitPassed(atPause + 20));
  r.stop();
  EXPECT_FALSE(r.isRecording());
  EXPECT_GT(r.recordedTime(), pausedTime);
  EXPECT_EQ(doc_.lastVideoFile, path("clip.avi"));
  EXPECT_TRUE(onlyFinalFiles());
  EXPECT_TRUE(env_.messages.empty());

  const auto facts = media_test::readVideoFile(Orbelin::toUtf8(path("clip.avi")));
  ASSERT_TRUE(facts.opened) << facts.error;
  EXPECT_EQ(facts.codecName, "mjpeg");
  // The gate's count stays readable after the stop, and every frame it passed must be in the file.
  EXPECT_EQ(facts.decodedFrames, r.framesPassed());
}

TEST_F(RecorderTest, StopsAtTheStopFrameWithThinning) {
  env_.store.writeString(L"LastUsed", L"AviFile", path("count.avi"));
  CRecorder& r = recorder();
  CRecorder::StopRules rules;
  rules.stopByFrames = true;
  // The limit counts frames after thinning, so 12 recorded frames take about 36 handled by the
  // grabber.
  rules.stopFrame = 12;
  rules.thinning = true;
  rules.frameFilter = 3;
  r.setStopRules(rules);
  ASSERT_TRUE(r.start());
  r.setPaused(false);
  // The gate does not stop the recorder itself: the request is posted, and the stop runs here on
  // the test's thread.
  ASSERT_TRUE(env_.runPosted()) << "the gate asks for the stop";
  EXPECT_FALSE(r.isRecording());
  const auto facts = media_test::readVideoFile(Orbelin::toUtf8(path("count.avi")));
  ASSERT_EQ(facts.decodedFrames, 12);
  // Every third frame the grabber handled is in the file (the camera itself may skip
  // numbers on a busy machine, so the places are counted in the grabber's sequence).
  const auto shown = waiter_->shown();
  std::vector<std::ptrdiff_t> places;
  for (std::uint32_t number : facts.frameNumbers) {
    const auto it = std::find(shown.begin(), shown.end(), number);
    ASSERT_NE(it, shown.end()) << number;
    // The position within the shown sequence, not the camera number. Positions 2, 5 and 8 are
    // right even if the camera dropped numbers between them.
    places.push_back(it - shown.begin());
  }
  for (std::size_t i = 1; i < places.size(); ++i) {
    EXPECT_EQ(places[i] - places[i - 1], 3) << i;
  }
}

TEST_F(RecorderTest, ARecordingNeverResumedLeavesTheOldFileAndTheLastFile) {
  // An existing file makes start() ask whether to replace it. The answer is yes, but the old file
  // is kept until there is a recording to put in its place.
  std::ofstream(dir_ / "keep.avi") << "old recording";
  env_.store.writeString(L"LastUsed", L"AviFile", path("keep.avi"));
  CRecorder& r = recorder();
  env_.answerYes = true;
  ASSERT_TRUE(r.start());
  EXPECT_EQ(env_.messages, std::vector<int>{kMsgReplaceFile});
  // The sink was never resumed, so no frame was recorded and there is nothing to replace the old
  // file with.
  r.stop();
  EXPECT_EQ(contents(dir_ / "keep.avi"), "old recording");
  EXPECT_EQ(doc_.lastVideoFile, L"(none)");
  EXPECT_TRUE(onlyFinalFiles());
}

TEST_F(RecorderTest, AFailedStartLeavesTheOldFileAndSaysSo) {
  std::ofstream(dir_ / "keep.avi") << "old recording";
  env_.store.writeString(L"LastUsed", L"AviFile", path("keep.avi"));
  doc_.startFails = true;
  CRecorder& r = recorder();
  EXPECT_FALSE(r.start());
  // The question comes before live video is started, so the user has already agreed to the
  // replacement when the start fails; the old content must survive all the same.
  EXPECT_EQ(env_.messages, (std::vector<int>{kMsgReplaceFile, kMsgLiveNotStarted}));
  EXPECT_FALSE(r.isRecording());
  EXPECT_EQ(contents(dir_ / "keep.avi"), "old recording");
  EXPECT_TRUE(onlyFinalFiles());
  EXPECT_TRUE(doc_.liveStack.empty()) << "the live state came back";
  // The start lock was released on that way out: the next start runs.
  doc_.startFails = false;
  EXPECT_TRUE(r.start());
  r.stop();
}

TEST_F(RecorderTest, StartRefusalsReleaseTheStartLock) {
  CRecorder& r = recorder();
  // Without a device the start is refused before any question about the file is asked.
  doc_.grabber.closeDev();
  EXPECT_FALSE(r.start());
  EXPECT_EQ(env_.messages, std::vector<int>{kMsgDeviceNotReady});
  ASSERT_TRUE(doc_.grabber.openDevByDisplayName(L"SimCam 640 (10000001)"));

  // A start re-entered from its own question is refused at once, not deadlocked.
  std::ofstream(dir_ / "x.avi") << "x";
  r.setFileName(path("x.avi"));
  // Starts as true, so the check below also fails if the question was never asked and the inner
  // start never ran.
  bool inner = true;
  env_.duringQuestion = [&] { inner = r.start(); };
  env_.answerYes = false;
  env_.chosenFile.reset();  // No, then cancel in the file dialog
  EXPECT_FALSE(r.start());
  EXPECT_FALSE(inner);
  // One dialog, from the outer start: the inner one was turned away before it got that far.
  EXPECT_EQ(env_.fileDialogs, 1);
  EXPECT_FALSE(r.autoNaming());
  // The hook captures inner and would start the recorder again during the next question.
  env_.duringQuestion = nullptr;
  // The answer is still No, but now the file dialog returns a name that does not exist yet, so the
  // start can go on.
  env_.chosenFile = path("y.avi");
  EXPECT_TRUE(r.start()) << "no start lock left behind";
  r.stop();
}

TEST_F(RecorderTest, AutomaticNamingUsesTheIndexAndCountsOn) {
  env_.store.writeInt(L"LastUsed", L"AviAutoNaming", 1);
  CRecorder& r = recorder();
  r.nameGenerator().directory = env_.folder;
  r.nameGenerator().prefix = L"video";
  r.nameGenerator().index = 7;
  // Asking for the next name does not use it up: the start below still gets 0007. The index is
  // padded to four digits.
  EXPECT_EQ(r.nextFileName(false), path("video0007.avi"));
  ASSERT_TRUE(r.start());
  EXPECT_EQ(r.fileName(), path("video0007.avi"));
  // The index moves on at the start, not at the stop.
  EXPECT_EQ(r.nameGenerator().index, 8);
  r.setPaused(false);
  ASSERT_TRUE(waiter_->waitPassed(3));
  r.stop();
  EXPECT_TRUE(fs::exists(dir_ / "video0007.avi"));
  EXPECT_EQ(r.nextFileName(false), path("video0008.avi"));
}

TEST_F(RecorderTest, AContainerWithoutCodecsAndBackRestoresTheRememberedCodec) {
  env_.store.writeString(L"LastUsed", L"VideoCodec", L"FFV1");
  CRecorder& r = recorder();
  EXPECT_EQ(r.codecName(), L"FFV1");
  bool haveWebM = false;
  const auto containers = r.containers();
  for (const auto& c : *containers) {
    // Whether such a container exists depends on the installed FFmpeg, so the test looks for one
    // and is skipped if there is none.
    haveWebM = haveWebM || !c->isCustomCodecSupported();
  }
  if (!haveWebM) {
    GTEST_SKIP() << "the installed FFmpeg has no container without codec choice";
  }
  ASSERT_TRUE(r.setContainer(L"WebM (VP8)", true));
  EXPECT_FALSE(r.containerSupportsCodecs());
  EXPECT_EQ(r.preferredExtension(), L"webm");
  ASSERT_TRUE(r.setContainer(L"AVI", true));
  // Passing through a container without codec choice must not overwrite the remembered codec, so
  // FFV1 is back and not a default.
  EXPECT_EQ(r.codecName(), L"FFV1");
  EXPECT_EQ(env_.store.getString(L"LastUsed", L"MediaStreamContainer", L""), L"AVI");
  // An unknown name is no failure: the call succeeds with AVI in its place.
  EXPECT_TRUE(r.setContainer(L"no such container", false)) << "falls back to AVI";
  EXPECT_EQ(r.containerName(), L"AVI");
}

TEST_F(RecorderTest, CodecListLeavesOutTheExcludedNames) {
  CRecorder& r = recorder();
  const auto list = r.codecList();
  // An assertion, because the range below reaches five entries back from the end.
  ASSERT_GE(list.size(), 7u);
  EXPECT_EQ(list.front(), L"MJPEG");
  EXPECT_EQ(list.back(), L"<text 202>");
  // The four uncompressed formats come last among the codecs, followed only by the extra text
  // entry.
  EXPECT_EQ(std::vector<std::wstring>(list.end() - 5, list.end() - 1),
            (std::vector<std::wstring>{L"Y800", L"RGB24", L"RGB32", L"UYVY"}));
  EXPECT_EQ(excludedCodecNames().size(), 12u);
  ASSERT_TRUE(r.setVideoCodec(L"Y800", false, true));
  EXPECT_EQ(r.codecName(), L"Y800");
  EXPECT_FALSE(r.codecHasDialog());
  EXPECT_EQ(env_.store.getString(L"LastUsed", L"VideoCodec", L""), L"Y800");
}

TEST_F(RecorderTest, StopByTimeCountsRecordedTimeOnly) {
  env_.store.writeString(L"LastUsed", L"AviFile", path("timed.avi"));
  CRecorder& r = recorder();
  CRecorder::StopRules rules;
  rules.stopByTime = true;
  // Three seconds: long enough that the early call below is early even on a slow,
  // sanitized run.
  rules.stopSecond = 3;
  r.setStopRules(rules);
  ASSERT_TRUE(r.start());
  // The period is set only when the pause is lifted; until then no time is recorded.
  EXPECT_EQ(env_.timerMs, -1) << "the prepared (paused) state does not count";
  r.setPaused(false);
  // The full three seconds are left at this point; the 100 ms below allow for the time between the
  // resume and the calculation.
  EXPECT_GT(env_.timerMs, 2900);
  EXPECT_LE(env_.timerMs, 3000);
  ASSERT_TRUE(waiter_->waitPassed(6));
  r.setPaused(true);
  EXPECT_EQ(env_.timerMs, -1);
  r.setPaused(false);
  // Six frames at 60 per second took about 0.1 s, so roughly 2.9 s should remain.
  EXPECT_LT(env_.timerMs, 3000) << "the time recorded before the pause counts";
  r.onStopTimer();  // early: the timer is set again for the rest
  EXPECT_TRUE(r.isRecording());
  EXPECT_GT(env_.timerMs, 0);
  // The count includes the frames before the pause. 200 frames at 60 per second are about 3.3 s,
  // and since the fake timer never fires, the recording runs on until the call below.
  ASSERT_TRUE(waiter_->waitPassed(200));  // more than three seconds at 60 frames per second
  r.onStopTimer();
  EXPECT_FALSE(r.isRecording());
  // 30'000'000 units of 100 ns are the three seconds of the limit.
  EXPECT_GE(r.recordedTime(), 30'000'000);

  rules.stopSecond = 0;
  r.setStopRules(rules);
  // Stopping by time is still on in these rules, and it is this combination with zero seconds that
  // is refused.
  EXPECT_FALSE(r.saveSettings()) << "a limit of 00:00:00 is refused";
  EXPECT_EQ(env_.messages.back(), kMsgTimeLimitZero);
}

TEST_F(RecorderTest, AWriteErrorStopsTheRecordingWithOneMessage) {
  // A file size limit stands for a full disk: the sink cannot write on, the
  // recording stops by itself and says so once; what was written stays playable.
  env_.store.writeString(L"LastUsed", L"AviFile", path("full.avi"));
  CRecorder& r = recorder();
  ASSERT_TRUE(r.start());
  r.setPaused(false);
  // Some frames must be in the file before the limit drops, or there would be nothing playable to
  // check at the end.
  ASSERT_TRUE(waiter_->waitPassed(3));
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error instead, much as on a full disk.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, to 262144 bytes; the hard limit stays, so the old value can be
  // set again without privileges.
  small.rlim_cur = 256 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  const bool posted = env_.runPosted();
  ::setrlimit(RLIMIT_FSIZE, &old);
  // Checked only after the old limit is back: a failed assertion leaves the test at once, and the
  // limit would otherwise hold for the rest of the process.
  ASSERT_TRUE(posted);
  EXPECT_FALSE(r.isRecording());
  ASSERT_EQ(env_.messages, std::vector<int>{kMsgWriteFailed});
  // The file did not exist before, so no question was asked and the first insert belongs to the
  // first message.
  EXPECT_EQ(env_.inserts[0][0], path("full.avi"));
  const auto facts = media_test::readVideoFile(Orbelin::toUtf8(path("full.avi")));
  ASSERT_TRUE(facts.opened) << facts.error;
  EXPECT_GT(facts.decodedFrames, 2);
  EXPECT_TRUE(onlyFinalFiles());
}

}  // namespace
}  // namespace zorvi::server
