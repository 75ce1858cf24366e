// The sequencer's core with real files: single images, snap first, hot keys, the series
// question, timed sequences on a clock the test sets, the end conditions, unique names,
// a folder that cannot be made and a disk that fills up in the middle of a sequence.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cwchar>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/sequencer/sequencer_fixture.h"

namespace zorvi::server::testing {
namespace {

// Each test drives one CSequencer against a scripted document and environment while the files land
// in a real temporary folder. A take or a tick saves the document's current image, whereas
// onSnap() and onFrame() are handed theirs. Taking an image only queues it, so tests call flush()
// before they look at the folder, the events or the write errors. Time stands still until tick()
// moves the clock and calls onTick(), which makes due times exact.
class SequencerTest : public ::testing::Test {
 protected:
  // Starts from the sequencer's own defaults and overrides what the tests depend on. Snap first is
  // on by default and would turn takeImage() into a mere request, and the default interval of 20 s
  // would need twenty ticks per image.
  void SetUp() override {
    SequencerSettings s = sequencer_.settings();
    s.names.directory = folder_.directory();
    s.names.prefix = L"Image";
    s.snapFirst = false;
    s.intervalSeconds = 1;
    sequencer_.applySettings(s);
    // The size matters to the file checks: 32 x 3 = 96 bytes per row is already a multiple of 4,
    // so a BMP has no padding and takes 54 + 96 x 16 = 1590 bytes.
    document_.setImage(plainImage(Orbelin::eRGB24, 32, 16, 90));
  }

  // settings() is edited as a copy, so an edit takes effect only through applySettings(); fields
  // the edit leaves alone keep their values.
  void change(const std::function<void(SequencerSettings&)>& edit) {
    SequencerSettings s = sequencer_.settings();
    edit(s);
    sequencer_.applySettings(s);
  }

  /// Advances the clock by one second and runs the document's tick.
  void tick() {
    // 1000 ms equals the interval from SetUp(), so one tick makes exactly one image due.
    env_.clockMs += 1000;
    sequencer_.onTick();
  }

  TemporaryFolder folder_;
  TestDocument document_;
  TestEnvironment env_;
  // Declared last because it refers to document_ and env_: it is built after them and destroyed
  // first, while both and the folder still exist.
  CSequencer sequencer_{document_, env_};
};

TEST_F(SequencerTest, TakeImageWritesTheNextNumberedFile) {
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::Queued);
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::Queued);
  sequencer_.flush();
  EXPECT_EQ(folder_.files(), (std::vector<std::string>{"Image0001.bmp", "Image0002.bmp"}));
  // The index moves on once per queued image: 1 to 2 to 3.
  EXPECT_EQ(sequencer_.settings().names.index, 3);
  EXPECT_EQ(env_.eventCount(SequenceProgress), 2);
  EXPECT_EQ(sequencer_.imagesTaken(), 0);  // single images are no part of a sequence
  // A standard 24-bit BMP of the image.
  EXPECT_EQ(fs::file_size(folder_.path() / "Image0001.bmp"), 54u + 32u * 16u * 3u);
}

TEST_F(SequencerTest, JpegAtTheChosenQuality) {
  change([](SequencerSettings& s) {
    s.fileType = SequenceFileType::Jpeg;
    s.jpegQuality = 90;
  });
  sequencer_.takeImage();
  sequencer_.flush();
  ASSERT_EQ(folder_.files(), std::vector<std::string>{"Image0001.jpg"});
  std::ifstream in(folder_.path() / "Image0001.jpg", std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  // FF D8 is the marker that opens a JPEG stream, so the content follows the file type and not
  // just the suffix. The cast is needed because a signed char would hold 0xFF as -1.
  EXPECT_EQ(static_cast<unsigned char>(magic[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(magic[1]), 0xD8);
}

TEST_F(SequencerTest, SnapFirstFreezesAndSavesTheFrozenFrame) {
  sequencer_.setSnapFirst(true);
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::SnapStarted);
  EXPECT_EQ(document_.snaps.load(), 1);
  EXPECT_TRUE(sequencer_.snapPending());
  // Flushing here shows that the request queued nothing: the file comes only from the frame passed
  // to onSnap().
  sequencer_.flush();
  EXPECT_TRUE(folder_.files().empty());
  // The frozen frame arrives on the frame thread.
  std::thread frame([&] { sequencer_.onSnap(plainImage(Orbelin::eY800, 32, 16, 7)); });
  // onSnap() must have returned before flush(), which could otherwise run before the frame is
  // queued.
  frame.join();
  sequencer_.flush();
  EXPECT_FALSE(sequencer_.snapPending());
  EXPECT_EQ(folder_.files(), std::vector<std::string>{"Image0001.bmp"});
  // Grey frames become 8-bit files (header, 256-entry palette, pixels).
  EXPECT_EQ(fs::file_size(folder_.path() / "Image0001.bmp"), 54u + 1024u + 32u * 16u);
  // A frozen frame nobody asked for is not saved.
  sequencer_.onSnap(plainImage(Orbelin::eY800, 32, 16, 7));
  // The first onSnap() cleared the pending request, so this frame finds none and is dropped.
  sequencer_.flush();
  EXPECT_EQ(folder_.files().size(), 1u);
}

TEST_F(SequencerTest, HotKeys) {
  struct Case {
    int setting;
    int key;
    bool snapFirst;
    bool frozen;
    bool takes;
  };
  // A key takes an image only if it equals the hot key setting. Even then it is ignored when snap
  // first is on and the image is already frozen; with snap first off, a frozen image is taken as
  // it is.
  for (const Case& c : std::vector<Case>{{0, 0, false, false, true},
                                         {0, 1, false, false, false},
                                         {1, 1, false, false, true},
                                         {1, 0, false, false, false},
                                         {1, 1, true, true, false},
                                         {1, 1, false, true, true}}) {
    change([&](SequencerSettings& s) {
      s.hotKey = c.setting;
      s.snapFirst = c.snapFirst;
    });
    document_.frozen = c.frozen;
    const CSequencer::TakeResult r = sequencer_.hotKey(c.key);
    // Only Ignored counts as not taken. No flush is needed, since the result alone is checked.
    EXPECT_EQ(r != CSequencer::TakeResult::Ignored, c.takes)
        << c.setting << c.key << c.snapFirst << c.frozen;
  }
}

TEST_F(SequencerTest, ExistingSeriesIsAskedAboutOnceAndNeverOverwritten) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // sequencer looks for it.
  std::ofstream(folder_.path() / "Image0001.bmp") << "theirs";
  env_.answerYes = false;
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::Declined);
  EXPECT_FALSE(sequencer_.startTimedSequence());
  // A refusal is not remembered: the single image and the timed sequence each ask, both about the
  // name for index 1.
  EXPECT_EQ(env_.asked, (std::vector<std::wstring>{L"Image0001.bmp", L"Image0001.bmp"}));
  EXPECT_EQ(sequencer_.settings().names.index, 1);  // a declined image is not counted
  EXPECT_EQ(env_.eventCount(SequenceProgress), 0);

  env_.answerYes = true;
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::Queued);
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::Queued);
  sequencer_.flush();
  // Two refusals and one consent. The consent covers the second take, which asks nothing; the
  // taken name 0001 gets the suffix _2 and the index still moves on to 0002.
  EXPECT_EQ(env_.asked.size(), 3u);  // not again for this document
  EXPECT_EQ(folder_.files(),
            (std::vector<std::string>{"Image0001.bmp", "Image0001_2.bmp", "Image0002.bmp"}));
  std::ifstream in(folder_.path() / "Image0001.bmp");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "theirs");
}

TEST_F(SequencerTest, TimeStampOnlyNamesStayUniqueWithinASecond) {
  // calendarNow() is fixed, so all four names carry the same time and only an added suffix can
  // keep them apart. An interval of 0 saves on each onFrame() instead of waiting for ticks.
  change([](SequencerSettings& s) {
    s.names.useIndex = false;
    s.names.useTimeStamp = true;
    s.intervalSeconds = 0;
  });
  ASSERT_TRUE(sequencer_.startTimedSequence());
  for (int i = 0; i < 4; ++i) {
    sequencer_.onFrame(plainImage(Orbelin::eRGB24, 32, 16, static_cast<std::uint8_t>(i)));
  }
  sequencer_.flush();
  const std::vector<std::string> files = folder_.files();
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(sequencer_.imagesTaken(), 4);
  for (const std::string& f : files) {
    // rfind() with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(f.rfind("Image ", 0), 0u) << f;  // "Image HH-MM-SS[_n].bmp"
  }
}

// 5,000,000,000 ms lies above 2^32 = 4,294,967,296, so a due time or end time cut to 32 bits would
// be wrong.
TEST_F(SequencerTest, TimedSequenceOnA64BitClockEndsByTime) {
  env_.clockMs = 5'000'000'000;  // beyond what a 32-bit millisecond tick can hold
  change([](SequencerSettings& s) {
    s.endByTime = true;
    s.totalSeconds = 3;
  });
  ASSERT_TRUE(sequencer_.startTimedSequence());
  EXPECT_EQ(sequencer_.secondsToNext(), 1);
  EXPECT_EQ(sequencer_.remainingSeconds(), 3);
  tick();
  tick();
  EXPECT_TRUE(sequencer_.isRunning());
  EXPECT_EQ(sequencer_.remainingSeconds(), 1);
  // The tick that reaches the total still saves its image before the sequence ends: images at 1, 2
  // and 3 s make three.
  tick();
  EXPECT_FALSE(sequencer_.isRunning());
  sequencer_.flush();
  EXPECT_EQ(folder_.files().size(), 3u);
  EXPECT_EQ(sequencer_.imagesTaken(), 3);
  EXPECT_EQ(sequencer_.remainingSeconds(), 3);  // the total again once stopped
}

TEST_F(SequencerTest, CountLimitsAtOrBelowTheImagesTakenEndTheSequence) {
  // The limit is compared before an image is taken: with 0 taken, both 0 >= 0 and 0 >= -3 hold, so
  // the first tick stops without a file. Starting itself is not refused.
  for (int limit : {0, -3}) {
    change([&](SequencerSettings& s) {
      s.endByCount = true;
      s.countLimit = limit;
    });
    ASSERT_TRUE(sequencer_.startTimedSequence());
    tick();
    EXPECT_FALSE(sequencer_.isRunning()) << limit;
  }
  sequencer_.flush();
  EXPECT_TRUE(folder_.files().empty());
}

TEST_F(SequencerTest, TheTickWaitsForFrozenImagesAndRecordings) {
  ASSERT_TRUE(sequencer_.startTimedSequence());
  // Each flag is up for one tick alone, so either one must hold back the image by itself.
  document_.frozen = true;
  tick();
  document_.frozen = false;
  document_.recording = true;
  tick();
  document_.recording = false;
  sequencer_.flush();
  EXPECT_TRUE(folder_.files().empty());
  // Three seconds have passed by now, yet one file appears: images missed while waiting are not
  // made up for.
  tick();
  sequencer_.flush();
  EXPECT_EQ(folder_.files().size(), 1u);
  sequencer_.stopTimedSequence();
  tick();
  sequencer_.flush();
  EXPECT_EQ(folder_.files().size(), 1u);
}

TEST_F(SequencerTest, AFolderThatCannotBeMadeIsReportedOnceAndStopsTheSequence) {
  // A plain file stands where a parent folder would be needed, so creating "sub" below it fails
  // whatever the user's rights are.
  std::ofstream(folder_.path() / "plain-file") << "x";
  change([&](SequencerSettings& s) {
    s.names.directory = folder_.directory() + L"plain-file/sub/";
    s.intervalSeconds = 0;
  });
  EXPECT_EQ(sequencer_.takeImage(), CSequencer::TakeResult::FolderFailed);
  EXPECT_EQ(sequencer_.settings().names.index, 1);  // not advanced
  // The start succeeds because the folder failure shows up only at the first frame. That frame
  // stops the sequence, so the second one adds no further message.
  ASSERT_TRUE(sequencer_.startTimedSequence());
  sequencer_.onFrame(plainImage(Orbelin::eRGB24, 32, 16, 1));
  sequencer_.onFrame(plainImage(Orbelin::eRGB24, 32, 16, 2));
  EXPECT_FALSE(sequencer_.isRunning());
  // The single image reported once, the sequence once.
  EXPECT_EQ(env_.errorList(), (std::vector<SequencerError>{SequencerError::FolderNotCreated,
                                                           SequencerError::FolderNotCreated}));
}

// Files may grow to `bytes` while it lives (writes beyond fail with EFBIG).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // an error the sequencer can report.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit drops. The hard limit stays, so the destructor may raise the soft one
    // again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the signal handler, so the signal stays ignored for as long as the
  // low limit applies.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_ = nullptr;
};

TEST_F(SequencerTest, DiskFullMidSequenceIsOneMessageStopsAndLeavesNoPartialFile) {
  document_.setImage(plainImage(Orbelin::eRGB24, 320, 240, 50));  // 230 KB files
  ASSERT_TRUE(sequencer_.startTimedSequence());
  tick();
  tick();
  sequencer_.flush();
  ASSERT_EQ(folder_.files().size(), 2u);
  {
    // One file needs 54 + 320 x 240 x 3 = 230,454 bytes and the limit is 65,536, so the write
    // breaks off part way. The flushes stay inside this scope, or the write could happen after the
    // limit is lifted.
    const FileSizeLimit full(64 * 1024);
    tick();
    sequencer_.flush();
    // The sequence has stopped by now, so this tick must neither write nor report a second time.
    tick();
    sequencer_.flush();
  }
  EXPECT_FALSE(sequencer_.isRunning());
  EXPECT_EQ(env_.errorList(), std::vector<SequencerError>{SequencerError::WriteFailed});
  EXPECT_EQ(folder_.files(), (std::vector<std::string>{"Image0001.bmp", "Image0002.bmp"}));
  // Only images that reached the disk count; the failed third one does not.
  EXPECT_EQ(sequencer_.imagesTaken(), 2);
}

TEST_F(SequencerTest, ProfileValuesRoundTrip) {
  MemoryProfileStore profile;
  change([](SequencerSettings& s) {
    s.fileType = SequenceFileType::Jpeg;
    s.jpegQuality = 75;
    s.hotKey = 1;
    s.snapFirst = true;
    // 0 is a valid interval and must come back as 0, not as the default of 20.
    s.intervalSeconds = 0;
    s.endByTime = true;
    s.totalSeconds = 125;
    s.endByCount = true;
    s.countLimit = 42;
  });
  sequencer_.saveToProfile(profile);
  // Stored profiles are read by these names, so the test pins the names as well as the values.
  for (const wchar_t* name :
       {L"ImageSequenceFileType", L"JPGQuality", L"SeqSnap", L"ImageSequenceHotkey",
        L"AutoSeqInterval", L"SeqAutoEndByTime", L"SeqAutoTotalTime", L"SeqAutoEndByFrameCount",
        L"SeqAutoFrameCount", L"seq_directory", L"seq_prefix"}) {
    EXPECT_TRUE(profile.has(L"LastUsed", name)) << std::string(name, name + wcslen(name));
  }
  TestDocument other;
  CSequencer loaded(other, env_);
  // The folder passed here is only a fallback; the stored seq_directory must win over it.
  loaded.loadFromProfile(profile, L"/nowhere/");
  const SequencerSettings s = loaded.settings();
  EXPECT_EQ(s.fileType, SequenceFileType::Jpeg);
  EXPECT_EQ(s.jpegQuality, 75);
  EXPECT_EQ(s.hotKey, 1);
  EXPECT_TRUE(s.snapFirst);
  EXPECT_EQ(s.intervalSeconds, 0);
  EXPECT_TRUE(s.endByTime);
  EXPECT_EQ(s.totalSeconds, 125);
  EXPECT_TRUE(s.endByCount);
  EXPECT_EQ(s.countLimit, 42);
  EXPECT_EQ(s.names.directory, folder_.directory());
  // A stored flag of 2 reads as false; defaults when nothing is stored.
  MemoryProfileStore odd;
  // Snap first defaults to true, so a false result below comes from the stored 2 and not from the
  // default.
  odd.writeInt(L"LastUsed", L"SeqSnap", 2);
  CSequencer fresh(other, env_);
  fresh.loadFromProfile(odd, L"/pictures/");
  EXPECT_FALSE(fresh.settings().snapFirst);
  EXPECT_EQ(fresh.settings().intervalSeconds, 20);
  EXPECT_EQ(fresh.settings().names.prefix, L"Image");
  EXPECT_EQ(fresh.settings().names.directory, L"/pictures/");
}

}  // namespace
}  // namespace zorvi::server::testing
