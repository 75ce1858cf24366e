// Media stream sinks on the simulated cameras: every file is read back with FFmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "media_reader.h"
#include "orbelin/media/media.h"
#include "orbelin/orbelin.h"

namespace {

using namespace Orbelin;

const wchar_t* kCam640 = L"SimCam 640 (10000001)";

class Environment : public ::testing::Environment {
 public:
  // The variables are set before InitLibrary so that they are in place when the library starts;
  // the final 1 replaces any value inherited from the shell.
  void SetUp() override {
    setenv("ZORVI_CAMERAS", "builtin", 1);
    setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ASSERT_TRUE(InitLibrary()) << getLastError().toString();
  }
  void TearDown() override { ExitLibrary(); }
};
// GoogleTest takes ownership of the environment and deletes it, so nothing here frees the pointer.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// Passes `limit` frames (0: all), records their numbers and tells the test when the
// limit is reached; later frames fail (are not written).
class RecordingGate : public FrameUpdateFilterImpl<RecordingGate> {
 public:
  static FilterInfo getStaticFilterInfo() { return FilterInfo(L"Test gate", eFC_INTERNAL); }
  explicit RecordingGate(int limit) : limit_(limit) {}
  void listInputTypes(std::vector<FrameTypeInfo>& types) override {
    for (auto s : {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_Y800, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32,
                   MEDIASUBTYPE_YUY2}) {
      types.emplace_back(s);
    }
  }
  bool modifiesData() const override { return false; }
  bool updateFrame(IFrame& frame) override {
    std::lock_guard lock(mutex_);
    // The check comes before the push, so numbers_ never grows past a nonzero limit. With a limit
    // of 24, the 25th frame returns false and leaves the list at 24 entries.
    if (limit_ > 0 && static_cast<int>(numbers_.size()) >= limit_) {
      return false;
    }
    numbers_.push_back(frame.getFrameNumber());
    if (limit_ > 0 && static_cast<int>(numbers_.size()) == limit_) {
      done_.notify_all();
    }
    seen_.notify_all();
    return true;
  }
  // Frames that passed before the call count too, because the predicate looks at the whole list.
  // Returns false if the count is not reached within 20 seconds.
  bool waitPassed(std::size_t count) {
    std::unique_lock lock(mutex_);
    return seen_.wait_for(lock, std::chrono::seconds(20), [&] { return numbers_.size() >= count; });
  }
  std::vector<std::uint32_t> numbers() {
    // Returns a copy made under the lock, so the caller can go through it while updateFrame keeps
    // adding numbers.
    std::lock_guard lock(mutex_);
    return numbers_;
  }

 private:
  int limit_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::condition_variable done_;
  std::vector<std::uint32_t> numbers_;
};

// Counts the frames of the live display (every frame of the stream, also while the
// sink is paused).
class FrameCounter : public IDisplayTarget {
 public:
  void displayFrame(const DisplayFrame&) override {
    std::lock_guard lock(mutex_);
    ++frames_;
    changed_.notify_all();
  }
  /// Waits until `count` more frames than now have arrived.
  bool waitMore(int count) {
    std::unique_lock lock(mutex_);
    // The target is relative to the count at the time of the call: with 200 frames seen,
    // waitMore(120) returns once 320 have arrived, or false after 20 seconds.
    const long target = frames_ + count;
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  long frames_ = 0;
};

class MediaSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this has to be a writable array rather than
    // a pointer to a literal. Each test gets its own new folder.
    char pattern[] = "/tmp/zorvi-media-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(grabber_.openDevByDisplayName(kCam640)) << grabber_.getLastError().toString();
    ASSERT_TRUE(grabber_.setVideoFormat(L"UYVY (640x480)"));
    ASSERT_TRUE(grabber_.setFPS(60.0));
  }
  void TearDown() override {
    // The stream is stopped and the device closed before the folder is deleted, so recording has
    // ended by then. The error_code overload keeps a failed removal from throwing out of the
    // teardown.
    grabber_.stopLive();
    grabber_.closeDev();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::wstring file(const std::string& name) const { return (dir_ / name).wstring(); }

  // Records `frames` frames through the sink; returns the gate's numbers.
  std::vector<std::uint32_t> record(const tMediaStreamSinkPtr& sink, const std::wstring& path,
                                    int frames) {
    smart_com<RecordingGate> gate = smart_com<RecordingGate>::attach(new RecordingGate(frames));
    EXPECT_TRUE(sink->setFilename(path));
    EXPECT_TRUE(sink->setFrameFilter(gate.get()));
    sink->setFrameRate(60.0);
    EXPECT_TRUE(grabber_.setSinkType(sink));
    EXPECT_TRUE(grabber_.startLive(false)) << grabber_.getLastError().toString();
    // Stopping earlier would cut the recording short. The camera may deliver more frames before
    // stopLive takes effect, but the gate refuses them, so the returned list holds exactly
    // `frames` numbers when the wait succeeds.
    EXPECT_TRUE(gate->waitPassed(static_cast<std::size_t>(frames)));
    EXPECT_TRUE(grabber_.stopLive());
    return gate->numbers();
  }

  Grabber grabber_;
  std::filesystem::path dir_;
};

struct FileCase {
  GUID container;
  const wchar_t* format;  // codec or uncompressed subtype
  // False marks a pairing the container cannot store; sink creation must then fail, and the
  // demuxer, decoder and fourcc fields are not looked at.
  bool holdable;
  const char* demuxer;  // libavformat's name for the file type
  const char* decoder;
  std::uint32_t fourcc;  // expected tag (AVI), 0 = not checked
};

// Packs the first character into the lowest byte, the order FFmpeg uses for codec_tag: 'M', 'J',
// 'P', 'G' gives 0x47504A4D.
constexpr std::uint32_t tag(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b) << 8 |
         static_cast<std::uint32_t>(c) << 16 | static_cast<std::uint32_t>(d) << 24;
}

// Each row builds a sink for one container and format, records 24 frames and compares the file
// with what the gate let through. Rows that cannot be held only check that creation is refused
// with eNOT_AVAILABLE.
TEST_F(MediaSinkTest, EveryContainerAndFormatIsReadBackFrameByFrame) {
  const FileCase cases[] = {
      {MSC_AviContainer, L"MJPEG", true, "avi", "mjpeg", tag('M', 'J', 'P', 'G')},
      {MSC_AviContainer, L"FFV1", true, "avi", "ffv1", tag('F', 'F', 'V', '1')},
      {MSC_AviContainer, L"Y800", true, "avi", "rawvideo", tag('Y', '8', '0', '0')},
      {MSC_AviContainer, L"UYVY", true, "avi", "rawvideo", tag('U', 'Y', 'V', 'Y')},
      {MSC_AviContainer, L"RGB24", true, "avi", "rawvideo", 0},
      {MSC_AviContainer, L"RGB32", true, "avi", "rawvideo", 0},
      {MSC_MatroskaContainer, L"MJPEG", true, "matroska,webm", "mjpeg", 0},
      {MSC_MatroskaContainer, L"FFV1", true, "matroska,webm", "ffv1", 0},
      {MSC_MatroskaContainer, L"Y800", true, "matroska,webm", "rawvideo", 0},
      {MSC_MatroskaContainer, L"UYVY", true, "matroska,webm", "rawvideo", 0},
      {MSC_MatroskaContainer, L"RGB24", false, "", "", 0},
      {MSC_Mp4Container, L"MJPEG", true, "mov,mp4,m4a,3gp,3g2,mj2", "mjpeg", 0},
      {MSC_Mp4Container, L"FFV1", false, "", "", 0},
      {MSC_Mp4Container, L"Y800", false, "", "", 0},
  };
  constexpr int kFrames = 24;
  for (const FileCase& c : cases) {
    auto container = MediaStreamContainer::create(c.container);
    ASSERT_TRUE(container) << getLastError().toString();
    const std::string what = container->toString() + " / " + toUtf8(c.format);
    tMediaStreamSinkPtr sink;
    GUID subtype;
    // The format text is tried as an uncompressed subtype first, and only a name not found there
    // is taken as a codec. `subtype` is used only when the lookup succeeds.
    if (findUncompressedFormat(c.format, subtype)) {
      sink = MediaStreamSink::create(container, subtype);
    } else {
      auto codec = Codec::create(c.format);
      ASSERT_TRUE(codec) << what;
      sink = MediaStreamSink::create(container, codec);
    }
    if (!c.holdable) {
      EXPECT_FALSE(sink) << what;
      EXPECT_EQ(getLastError().getVal(), eNOT_AVAILABLE) << what;
      continue;
    }
    ASSERT_TRUE(sink) << what << ": " << getLastError().toString();
    // Rows with the same container share this path, so each file has to be read back before the
    // next row records.
    const std::wstring path = file("case." + container->getPreferredFileExtension());
    sink->setFrameTimeCorrection(false);
    // Room for every frame: a machine busy with other work must not make the
    // encoder fall behind and drop (dropping has its own test).
    sink->setQueueLength(kFrames + 8);
    const auto passed = record(sink, path, kFrames);
    // This is fatal because a short recording would make the frame comparisons below meaningless.
    ASSERT_EQ(passed.size(), static_cast<std::size_t>(kFrames)) << what;
    EXPECT_FALSE(sink->hasError()) << what << ": " << sink->getError().toString();
    EXPECT_EQ(sink->getFramesDropped(), 0u) << what;
    EXPECT_EQ(sink->getFramesWritten(), static_cast<std::uint64_t>(kFrames)) << what;

    const media_test::FileFacts facts = media_test::readVideoFile(toUtf8(path));
    ASSERT_TRUE(facts.opened) << what << ": " << facts.error;
    EXPECT_EQ(facts.formatName, c.demuxer) << what;
    EXPECT_EQ(facts.codecName, c.decoder) << what;
    if (c.fourcc != 0) {
      EXPECT_EQ(facts.fourcc, c.fourcc) << what;
    }
    EXPECT_EQ(facts.width, 640) << what;
    EXPECT_EQ(facts.height, 480) << what;
    EXPECT_NEAR(facts.frameRate, 60.0, 0.5) << what;
    EXPECT_EQ(facts.decodedFrames, kFrames) << what;
    // The picture of every decoded frame carries the number of the frame passed in
    // that place: nothing lost, nothing doubled, rows in the right order.
    EXPECT_EQ(facts.frameNumbers, passed) << what;
  }
}

// Records, pauses the sink for about two seconds while the camera runs on, then resumes. The gap
// must show in the camera's frame numbers but not in the file's timestamps.
TEST_F(MediaSinkTest, APauseLeavesNoGapInTheFrameTimes) {
  auto sink = MediaStreamSink::create(MediaStreamContainer::create(MSC_MatroskaContainer),
                                      Codec::create(L"MJPEG"));
  ASSERT_TRUE(sink);
  // A limit of 0 means the gate refuses nothing, so a halt in its list comes from the pause and
  // not from the gate.
  smart_com<RecordingGate> gate = smart_com<RecordingGate>::attach(new RecordingGate(0));
  const std::wstring path = file("pause.mkv");
  ASSERT_TRUE(sink->setFilename(path));
  ASSERT_TRUE(sink->setFrameFilter(gate.get()));
  sink->setFrameRate(60.0);
  sink->setFrameTimeCorrection(true);
  FrameCounter counter;
  // The display still receives frames while the sink is paused, which gives the test a clock that
  // follows the camera instead of a fixed sleep.
  grabber_.setDisplayTarget(&counter);
  ASSERT_TRUE(grabber_.setSinkType(sink));
  ASSERT_TRUE(grabber_.startLive(true));
  ASSERT_TRUE(gate->waitPassed(30));
  sink->setSinkMode(ePAUSE);
  const std::size_t beforePause = gate->numbers().size();
  ASSERT_TRUE(counter.waitMore(120));  // 2 s of the camera's 60 frames per second
  // One extra frame is tolerated because it may already have been on its way to the gate when the
  // count was taken.
  EXPECT_LE(gate->numbers().size(), beforePause + 1) << "the paused sink took frames";
  sink->setSinkMode(eRUN);
  ASSERT_TRUE(gate->waitPassed(beforePause + 30));
  ASSERT_TRUE(grabber_.stopLive());
  // The counter is a local object while the grabber belongs to the fixture and outlives it, so the
  // pointer is taken back before the test ends.
  grabber_.setDisplayTarget(nullptr);
  const auto passed = gate->numbers();
  EXPECT_FALSE(sink->hasError()) << sink->getError().toString();

  const media_test::FileFacts facts = media_test::readVideoFile(toUtf8(path));
  ASSERT_TRUE(facts.opened) << facts.error;
  EXPECT_EQ(facts.frameNumbers, passed);
  ASSERT_EQ(facts.times.size(), passed.size());
  // The camera's frame numbers show the pause (about 120 frames skipped) ...
  bool numberGap = false;
  for (std::size_t i = 1; i < passed.size(); ++i) {
    // Neighbouring frames normally differ by 1, while the pause makes one step of about 120. A
    // threshold of 60 separates the two and still leaves room for a few skipped frames.
    numberGap = numberGap || passed[i] - passed[i - 1] > 60;
  }
  EXPECT_TRUE(numberGap);
  // ... the file's times do not: every step is about one frame period.
  for (std::size_t i = 1; i < facts.times.size(); ++i) {
    EXPECT_GT(facts.times[i], facts.times[i - 1]) << i;
    // A normal step is 1/60 s, about 0.017, and an uncorrected pause would show as about 2 s. The
    // bound of 0.25 accepts some jitter or a few missing frames but not the pause.
    EXPECT_LT(facts.times[i] - facts.times[i - 1], 0.25) << "gap before frame " << i;
  }
}

// A file size limit stands for a full disk.
class FileSizeLimit {
 public:
  // The limit applies to the whole process, so any file written while this object lives is held to
  // it. Without ignoring SIGXFSZ, the first write past the limit would end the test program by
  // default.
  explicit FileSizeLimit(rlim_t bytes) {
    ::signal(SIGXFSZ, SIG_IGN);  // writes fail with EFBIG instead
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can raise
    // the soft one again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  // A copy would put the old limit back when it was destroyed, possibly while the original was
  // still meant to hold.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

// Lets the sink run into a file size limit, once for AVI and once for Matroska. It must report
// exactly one eFILE_ERROR, and the file must still open and hold the first frames that passed the
// gate, in order.
TEST_F(MediaSinkTest, AFullDiskStopsTheSinkReportsOnceAndKeepsWhatWasWritten) {
  struct Case {
    GUID container;
    const char* name;
  } const cases[] = {{MSC_AviContainer, "full.avi"}, {MSC_MatroskaContainer, "full.mkv"}};
  for (const Case& c : cases) {
    auto sink =
        MediaStreamSink::create(MediaStreamContainer::create(c.container), Codec::create(L"MJPEG"));
    ASSERT_TRUE(sink);
    std::mutex m;
    std::condition_variable reported;
    std::vector<Error> errors;
    // The lock guards `errors` between the callback and the waiting test, and the notification
    // ends the wait below as soon as the first error arrives.
    sink->setErrorCallback([&](const Error& e) {
      std::lock_guard lock(m);
      errors.push_back(e);
      reported.notify_all();
    });
    // With no frame limit, the stream keeps going until the file reaches its size limit.
    smart_com<RecordingGate> gate = smart_com<RecordingGate>::attach(new RecordingGate(0));
    const std::wstring path = file(c.name);
    ASSERT_TRUE(sink->setFilename(path));
    ASSERT_TRUE(sink->setFrameFilter(gate.get()));
    sink->setFrameTimeCorrection(false);
    {
      // The limit is 409600 bytes. The scope includes stopLive, so whatever is written while the
      // file is being finished meets the limit as well; it is lifted before the file is read back.
      // A failed assertion inside also restores it through the destructor.
      FileSizeLimit limit(400 * 1024);
      ASSERT_TRUE(grabber_.setSinkType(sink));
      ASSERT_TRUE(grabber_.startLive(false));
      {
        std::unique_lock lock(m);
        ASSERT_TRUE(
            reported.wait_for(lock, std::chrono::seconds(30), [&] { return !errors.empty(); }))
            << c.name << ": no error reported";
      }
      ASSERT_TRUE(grabber_.stopLive());
    }
    std::lock_guard lock(m);
    // Counted after stopLive, so a second report made while stopping would fail here too.
    ASSERT_EQ(errors.size(), 1u) << c.name;
    EXPECT_EQ(errors[0].getVal(), eFILE_ERROR) << errors[0].toString();
    EXPECT_TRUE(sink->hasError());
    EXPECT_EQ(sink->getError().getVal(), eFILE_ERROR);
    EXPECT_LE(std::filesystem::file_size(dir_ / c.name), 400u * 1024u);

    const media_test::FileFacts facts = media_test::readVideoFile(toUtf8(path));
    ASSERT_TRUE(facts.opened) << c.name << ": " << facts.error;
    EXPECT_GT(facts.decodedFrames, 3) << c.name;
    const auto passed = gate->numbers();
    // The range passed to std::equal below is bounded by the file's list alone, so this must hold
    // first or the comparison would read past the end of `passed`. If frames 1 to 10 passed and
    // the file kept 1 to 7, the test succeeds; a file with 1, 2, 4 fails.
    ASSERT_LE(facts.frameNumbers.size(), passed.size());
    EXPECT_TRUE(std::equal(facts.frameNumbers.begin(), facts.frameNumbers.end(), passed.begin()))
        << c.name << ": the frames kept are the first ones written";
  }
}

// Starting must fail both with no file name at all and with a path in a folder that does not
// exist. The sink stays set on the grabber, so only the name changes between the two attempts.
TEST_F(MediaSinkTest, ASinkWithoutFileNameOrWithAnUnwritableOneRefusesTheStream) {
  auto sink = MediaStreamSink::create(MediaStreamContainer::create(MSC_AviContainer),
                                      Codec::create(L"MJPEG"));
  ASSERT_TRUE(sink);
  ASSERT_TRUE(grabber_.setSinkType(sink));
  EXPECT_FALSE(grabber_.startLive(false));
  ASSERT_TRUE(sink->setFilename(file("no/such/folder/x.avi")));
  EXPECT_FALSE(grabber_.startLive(false));
  EXPECT_NE(grabber_.getLastError().toString().find("refused"), std::string::npos);
  // Checks that the failed start did not create the missing folders.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

// Fixes the order of the lists as well as their content: AVI comes first among the containers, and
// MJPEG comes before FFV1. Code that picks entries by index depends on that order.
TEST(MediaFormats, ContainersCodecsAndSettings) {
  auto containers = MediaStreamContainer::getAvailableMediaStreamContainers();
  ASSERT_GE(containers->size(), 3u);
  EXPECT_EQ((*containers)[0]->getId(), MSC_AviContainer);
  EXPECT_EQ((*containers)[0]->getPreferredFileExtensionW(), L"avi");
  EXPECT_TRUE((*containers)[0]->isCustomCodecSupported());

  auto codecs = Codec::getAvailableCodecs();
  ASSERT_GE(codecs->size(), 2u);
  EXPECT_EQ((*codecs)[0]->toStringW(), L"MJPEG");
  EXPECT_EQ((*codecs)[1]->toStringW(), L"FFV1");
  EXPECT_FALSE(Codec::create(L"mjpeg")) << "names compare exactly";

  auto mjpeg = Codec::create(L"MJPEG");
  EXPECT_TRUE(mjpeg->hasDialog());
  EXPECT_FALSE(mjpeg->callDialog()) << "no dialog installed";
  // 3 is the value before any settings text is applied; the next lines change it to 8 and read the
  // same text back.
  EXPECT_EQ(mjpeg->getOption("qscale"), "3");
  EXPECT_TRUE(mjpeg->setCodecData("qscale=8\n"));
  EXPECT_EQ(mjpeg->getCodecData(), "qscale=8\n");
  // In turn: a value of 1, a value that is not a number, an unknown key, a key without a value,
  // and a number too large for 32 bits.
  const char* bad[] = {"qscale=1\n", "qscale=x\n", "nothing=3\n", "qscale\n",
                       "qscale=99999999999\n"};
  for (const char* data : bad) {
    EXPECT_FALSE(mjpeg->setCodecData(data)) << data;
  }
  // Still 8 and not the initial 3, so a refused text neither applies in part nor resets the
  // option.
  EXPECT_EQ(mjpeg->getOption("qscale"), "8") << "refused texts change nothing";

  GUID subtype;
  ASSERT_TRUE(findUncompressedFormat(L"UYVY", subtype));
  EXPECT_EQ(subtype, MEDIASUBTYPE_UYVY);
  EXPECT_FALSE(findUncompressedFormat(L"uyvy", subtype));

  Grabber grabber;
  auto compressors = grabber.getAvailableVideoCompressors();
  // The grabber's compressor list must match the codec list in length and begin with the same
  // entry.
  ASSERT_EQ(compressors->size(), codecs->size());
  EXPECT_EQ((*compressors)[0].toStringW(), L"MJPEG");
}

}  // namespace
