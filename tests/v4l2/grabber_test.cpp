// A V4L2 camera through the whole camera library: the library's V4L2 backend runs over
// the fake device system, and everything is done through Orbelin::Grabber as a program
// does it (list, open, formats, rates, norms, inputs, properties, live video into a frame
// handler sink, unplug, a device another program holds).
#include <gtest/gtest.h>
#include <linux/v4l2-controls.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/orbelin.h"
#include "orbelin/v4l2/fake/fake_camera.h"
#include "orbelin/v4l2/v4l2_backend.h"

namespace {

using namespace Orbelin;
namespace Fake = Orbelin::V4l2::Fake;

// A unique name is the card name followed by one last word: the serial number in hex where the
// device has one, otherwise its bus information.
const wchar_t* kWebcamUnique = L"USB Camera HD 5A3C0F21";
const wchar_t* kCardUnique = L"BT878 video (Generic) PCI:0000:05:00.0";

// Polls because frames and device events arrive on other threads. The condition runs on the
// calling thread, so it must read shared state through locks or atomics. A timeout gives false and
// does not fail the test by itself. The last call after the loop catches a condition that became
// true during the final sleep.
bool waitFor(const std::function<bool()>& cond, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return cond();
}

/// Checks a delivered buffer against what the fake put into the frame of that number;
/// returns an empty text when it matches.
using PixelCheck = std::function<std::string(const MemBuffer&, std::uint32_t frameNumber)>;

/// Records frame-ready and device-lost calls, and checks every frame's pixels.
class Listener : public GrabberListener {
 public:
  void frameReady(Grabber&, smart_ptr<MemBuffer> buffer, std::uint32_t number) override {
    // The pixel check runs before the lock is taken, so a slow check does not hold up the test
    // thread's getters. That is also why the check function must not change while live. A bad
    // frame is still counted, so a test waiting for frames goes on and reports the first problem
    // afterwards.
    std::string problem = check ? check(*buffer, number) : std::string();
    std::lock_guard lock(mutex_);
    numbers_.push_back(number);
    if (!problem.empty() && firstProblem_.empty())
      firstProblem_ = "frame " + std::to_string(number) + ": " + problem;
  }
  void deviceLost(Grabber& g) override {
    std::lock_guard lock(mutex_);
    ++lost_;
    // Records what the grabber says during the call itself, since the device must already count as
    // invalid by then. The member starts as true, so a test expecting false also fails when the
    // call never came.
    validInCallback_ = g.isDevValid();
  }
  std::size_t frames() {
    std::lock_guard lock(mutex_);
    return numbers_.size();
  }
  // Returns a copy made under the lock, so the caller can search it while frames keep arriving.
  std::vector<std::uint32_t> numbers() {
    std::lock_guard lock(mutex_);
    return numbers_;
  }
  int lost() {
    std::lock_guard lock(mutex_);
    return lost_;
  }
  bool validInCallback() {
    std::lock_guard lock(mutex_);
    return validInCallback_;
  }
  std::string problem() {
    std::lock_guard lock(mutex_);
    return firstProblem_;
  }

  PixelCheck check;  // set before live starts

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> numbers_;
  int lost_ = 0;
  bool validInCallback_ = true;
  std::string firstProblem_;
};

/// A fresh library per test whose real cameras are the nodes of a fake device system.
class V4l2Grabber : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZORVI_CAMERAS", "none", 1);
    unsetenv("ZORVI_REAL_CAMERAS");
    // A lambda cannot capture a member by name, so a local copy of the shared pointer is captured.
    // The factory then shares ownership of the fake system and does not depend on the fixture
    // object.
    auto system = system_;
    Backend::setRealCameraBackendFactory([system] { return V4l2::createBackend(system); });
  }
  void TearDown() override {
    // The grabber is a library object and has to go before ExitLibrary. The factory is cleared
    // last so that the next test does not get this test's fake system.
    grabber_.reset();
    ExitLibrary();
    Backend::setRealCameraBackendFactory(nullptr);
  }
  /// Plugs cameras in, then starts the library.
  void start() {
    ASSERT_TRUE(InitLibrary()) << Orbelin::getLastError().toString();
    grabber_ = std::make_unique<Grabber>();
  }
  // Valid only after start(), because the grabber is created there, once the library is
  // initialised.
  Grabber& g() { return *grabber_; }
  void openWebcam() {
    // The camera is plugged in before the library starts, so it is there for the first
    // enumeration. The returned pointer lets a test compare what the grabber reports with what the
    // device was really told.
    webcam_ = system_->plug("/dev/video0", Fake::webcamSpec());
    start();
    ASSERT_TRUE(g().openDevByUniqueName(kWebcamUnique)) << g().getLastError().toString();
  }
  void openCard() {
    card_ = system_->plug("/dev/video2", Fake::captureCardSpec());
    start();
    ASSERT_TRUE(g().openDevByUniqueName(kCardUnique)) << g().getLastError().toString();
  }
  /// Starts live video into a new frame handler sink and waits for n frames.
  smart_ptr<FrameHandlerSink> live(tColorformatEnum colour, std::size_t n = 5) {
    // Uses EXPECT throughout because ASSERT needs a void function and this one returns the sink.
    // The listener is added before the start so that the first frames are counted too. Its count
    // runs over the whole test, so a second call in one test could be satisfied by frames of the
    // first run.
    auto sink = FrameHandlerSink::create(colour, 4);
    EXPECT_TRUE(g().setSinkType(sink));
    EXPECT_TRUE(
        g().addListener(&listener_, GrabberListener::eFRAMEREADY | GrabberListener::eDEVICELOST));
    EXPECT_TRUE(g().startLive(false)) << g().getLastError().toString();
    EXPECT_TRUE(waitFor([&] { return listener_.frames() >= n; }))
        << listener_.frames() << " frames";
    return sink;
  }

  std::shared_ptr<Fake::FakeSystem> system_ = std::make_shared<Fake::FakeSystem>();
  std::shared_ptr<Fake::FakeCamera> webcam_;
  std::shared_ptr<Fake::FakeCamera> card_;
  // Declared before the grabber and so destroyed after it, because the grabber keeps a pointer to
  // this listener.
  Listener listener_;
  std::unique_ptr<Grabber> grabber_;
};

std::vector<std::wstring> sizesOf(const VideoFormatDesc& d) {
  std::vector<std::wstring> out;
  for (const auto& s : d.getFixedSizes())
    out.push_back(std::to_wstring(s.cx) + L"x" + std::to_wstring(s.cy));
  return out;
}

TEST_F(V4l2Grabber, ListsTheWebcamWithNameUniqueNameAndSerial) {
  system_->plug("/dev/video0", Fake::webcamSpec());
  system_->plug("/dev/video2", Fake::captureCardSpec());
  start();
  auto devices = g().getAvailableVideoCaptureDevices();
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  const auto& cam = (*devices)[0];
  EXPECT_EQ(cam.toStringW(), L"USB Camera HD");
  EXPECT_EQ(cam.getUniqueNameW(), kWebcamUnique);
  EXPECT_EQ(cam.getDisplayNameW(), kWebcamUnique);
  EXPECT_EQ(cam.getBackend(), "v4l2");
  std::uint64_t serial = 0;
  ASSERT_TRUE(cam.getSerialNumber(serial));
  EXPECT_EQ(serial, 0x5A3C0F21u);
  // A card without a serial number: the bus information is the last word.
  const auto& card = (*devices)[1];
  EXPECT_EQ(card.toStringW(), L"BT878 video (Generic)");
  EXPECT_EQ(card.getUniqueNameW(), kCardUnique);
  EXPECT_FALSE(card.hasSerialNumber());

  ASSERT_TRUE(g().openDevByUniqueName(kWebcamUnique)) << g().getLastError().toString();
  EXPECT_TRUE(g().isDevValid());
  EXPECT_EQ(g().getDev().getUniqueNameW(), kWebcamUnique);
  // The right camera name with a different serial number must not match: the last word of the
  // unique name counts as well.
  EXPECT_FALSE(g().openDevByUniqueName(L"USB Camera HD 00000000"));
}

TEST_F(V4l2Grabber, WebcamFormatsAndFrameRates) {
  openWebcam();
  auto descs = g().getAvailableVideoFormatDescs();
  ASSERT_TRUE(descs);
  std::vector<std::wstring> names;
  for (const auto& d : *descs)
    names.push_back(d->toStringW());
  // YUYV as YUY2; MJPEG decoded, offered as RGB24 and RGB32.
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  std::vector<std::wstring> colours;
  for (const auto& d : *descs) {
    // A description has no colour text of its own here, so a format is made from its first size.
    // With an empty size list at(0) throws, which fails the test.
    colours.push_back(d->createVideoFormat(d->getFixedSizes().at(0)).getColorformatString());
    EXPECT_FALSE(d->isROIFormat());
  }
  EXPECT_EQ(colours, (std::vector<std::wstring>{L"YUY2", L"RGB24", L"RGB32"}));
  EXPECT_EQ(sizesOf(*(*descs)[0]),
            (std::vector<std::wstring>{L"640x480", L"320x240", L"1280x720"}));
  EXPECT_EQ(sizesOf(*(*descs)[1]), (std::vector<std::wstring>{L"1280x720", L"640x480"}));

  ASSERT_TRUE(g().setVideoFormat(L"YUY2 (320x240)")) << g().getLastError().toString();
  EXPECT_EQ(g().getVideoFormat().toStringW(), L"YUY2 (320x240)");
  EXPECT_EQ(webcam_->format().pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(webcam_->format().width, 320u);
  // The device has no RGB24 of its own in this case: the grabber's format says RGB24 while the
  // driver is set to MJPEG, so both sides are checked.
  ASSERT_TRUE(g().setVideoFormat(L"RGB24 (1280x720)")) << g().getLastError().toString();
  EXPECT_EQ(g().getVideoFormat().toStringW(), L"RGB24 (1280x720)");
  EXPECT_EQ(webcam_->format().pixelformat, V4L2_PIX_FMT_MJPEG);
  EXPECT_EQ(webcam_->format().height, 720u);
  // The camera does not list 800x600. The refused call must leave the format set before it in
  // place.
  EXPECT_FALSE(g().setVideoFormat(L"RGB24 (800x600)"));
  EXPECT_EQ(g().getVideoFormat().toStringW(), L"RGB24 (1280x720)");

  auto fps = g().getAvailableFPS();
  ASSERT_TRUE(fps);
  ASSERT_EQ(fps->size(), 3u);
  EXPECT_NEAR((*fps)[0], 5.0, 0.01);
  EXPECT_NEAR((*fps)[1], 15.0, 0.01);
  EXPECT_NEAR((*fps)[2], 30.0, 0.01);
  // The interval is counted in units of 1/10000000 second: 10000000 / 15 = 666666.67, cut to
  // 666666. Turned back into a rate that is 15.00001, well inside the tolerance of 0.01.
  ASSERT_TRUE(g().setFrameRate(15)) << g().getLastError().toString();
  EXPECT_NEAR(g().getFPS(), 15.0, 0.01);
  EXPECT_EQ(webcam_->interval().numerator, 666666u);
  EXPECT_EQ(webcam_->interval().denominator, 10000000u);
  // A single-input webcam has neither norms nor input channels.
  EXPECT_FALSE(g().isVideoNormAvailableWithCurDev());
  EXPECT_FALSE(g().isInputChannelAvailableWithCurDev());
}

TEST_F(V4l2Grabber, CaptureCardNormsAndInputChannels) {
  openCard();
  auto inputs = g().getAvailableInputChannels();
  ASSERT_TRUE(inputs);
  std::vector<std::string> inputNames;
  for (const auto& i : *inputs)
    inputNames.push_back(i.toString());
  EXPECT_EQ(inputNames, (std::vector<std::string>{"Television", "Composite1", "S-Video"}));
  // The channel is chosen by name, and its position in the list must be the input number the
  // driver ends up with, here 1.
  ASSERT_TRUE(g().setInputChannel("Composite1")) << g().getLastError().toString();
  EXPECT_EQ(g().getInputChannel().getIndex(), 1);
  EXPECT_EQ(card_->input(), 1u);

  ASSERT_TRUE(g().isVideoNormAvailableWithCurDev());
  auto norms = g().getAvailableVideoNorms();
  ASSERT_TRUE(norms);
  std::vector<std::string> normNames;
  for (const auto& n : *norms)
    normNames.push_back(n.toString());
  for (const char* expected : {"PAL_B", "PAL_I", "PAL_M", "NTSC_M", "NTSC_M_J", "SECAM_L"})
    EXPECT_NE(std::find(normNames.begin(), normNames.end(), expected), normNames.end())
        << expected << " missing in " << ::testing::PrintToString(normNames);
  ASSERT_TRUE(g().setVideoNorm("NTSC_M")) << g().getLastError().toString();
  EXPECT_EQ(g().getVideoNorm().toString(), "NTSC_M");
  EXPECT_EQ(card_->standard(), V4L2_STD_NTSC_M);
  // The rate follows the norm; the card offers no list.
  EXPECT_NEAR(g().getFPS(), 29.97, 0.01);
  EXPECT_FALSE(g().setVideoNorm("NOT_A_NORM"));

  // Stepwise sizes: a ROI family per format.
  auto descs = g().getAvailableVideoFormatDescs();
  ASSERT_TRUE(descs);
  ASSERT_FALSE(descs->empty());
  EXPECT_TRUE((*descs)[0]->isROIFormat());
  EXPECT_EQ((*descs)[0]->getMaxSize().cx, 768);
  // The format list a user interface shows follows the norm's line count.
  auto textsOf = [](const tVidFmtListPtr& list) {
    std::vector<std::string> texts;
    for (const auto& f : *list)
      texts.push_back(f.toString());
    return texts;
  };
  auto has = [](const std::vector<std::string>& texts, const char* text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  };
  // The list depends on the norm in force when it is requested, so it is fetched again after each
  // change: 480 lines for NTSC, 576 for PAL.
  auto ntsc = textsOf(VideoFormatUtils::getStandardFormatList(g(), 1));
  EXPECT_TRUE(has(ntsc, "UYVY (768x480)")) << ::testing::PrintToString(ntsc);
  EXPECT_FALSE(has(ntsc, "UYVY (768x576)")) << ::testing::PrintToString(ntsc);
  ASSERT_TRUE(g().setVideoNorm("PAL_B")) << g().getLastError().toString();
  EXPECT_NEAR(g().getFPS(), 25.0, 0.01);
  auto list = VideoFormatUtils::getStandardFormatList(g(), 1);
  ASSERT_TRUE(list);
  auto pal = textsOf(list);
  for (const char* expected :
       {"UYVY (320x240)", "UYVY (640x480)", "UYVY (768x576)", "Y800 (768x576)", "RGB24 (768x576)"})
    EXPECT_TRUE(has(pal, expected)) << expected << " missing in " << ::testing::PrintToString(pal);
  // Every entry can be set.
  for (const auto& f : *list) {
    // Each entry is compared on both sides, as the grabber's text and as the driver's width and
    // height. A size the driver had adjusted to its step width would show up as a difference here.
    ASSERT_TRUE(g().setVideoFormat(f)) << f.toString() << ": " << g().getLastError().toString();
    EXPECT_EQ(g().getVideoFormat().toString(), f.toString());
    EXPECT_EQ(static_cast<long>(card_->format().width), f.getSize().cx) << f.toString();
    EXPECT_EQ(static_cast<long>(card_->format().height), f.getSize().cy) << f.toString();
  }
  ASSERT_TRUE(g().setVideoFormat(L"UYVY (640x480)")) << g().getLastError().toString();
  EXPECT_EQ(card_->format().pixelformat, V4L2_PIX_FMT_UYVY);
  EXPECT_EQ(card_->format().width, 640u);
}

// ---- live video -------------------------------------------------------------------------

int clamp8(double v) {
  // Limits first and rounds afterwards: -18.6 gives 0, 135.49 gives 135, 254.6 gives 255 and 300
  // gives 255.
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(std::lround(v));
}

/// The byte the fake writes into every byte of row y of the frame with this number (the
/// first frame of the device's first stream has number 1 and driver sequence 0).
int fakeRowByte(std::uint32_t frameNumber, long y) {
  // Frame 1 row 0 holds 0, frame 3 row 5 holds 2 * 7 + 5 = 19, and frame 40 row 0 holds 273 & 0xFF
  // = 17. Neighbouring rows differ by 1 and neighbouring frames by 7, so a shifted row or a wrong
  // frame number is noticed.
  return static_cast<int>(((frameNumber - 1) * 7 + y) & 0xFF);
}

/// Byte offset of pixel (x, y) of the picture (y from the top) in a buffer.
std::size_t offsetOf(const MemBuffer& b, long x, long y) {
  const long h = b.getSize().cy;
  // Bottom-up formats store the last picture row first: with a height of 480, row 0 of the picture
  // is row 479 of the buffer.
  const long row = isBottomUpColorformat(b.getColorformat()) ? h - 1 - y : y;
  // The size of a picture one row high is taken as the stride, which leaves the row size rule to
  // the library. Within the row, pixel 10 of an RGB24 picture starts at byte 10 * 24 / 8 = 30.
  const std::size_t stride = calcBufferSize({b.getSize().cx, 1}, b.getColorformat());
  return static_cast<std::size_t>(row) * stride +
         static_cast<std::size_t>(x) * b.getBitsPerPixel() / 8;
}

/// MJPEG frames: one colour everywhere (JPEG leaves a little error).
std::string checkSolidColour(const MemBuffer& b, std::uint32_t) {
  const int bytes = b.getBitsPerPixel() / 8;
  const SIZE s = b.getSize();
  // Nine samples reach the corners, the edges and the inside. Swapped colour channels, a wrong
  // stride or an unfilled last row would each move some sample off the expected colour.
  for (long y : {0L, s.cy / 2, s.cy - 1}) {
    for (long x : {0L, s.cx / 3, s.cx - 1}) {
      const std::uint8_t* p = b.getPtr() + offsetOf(b, x, y);
      // Stored blue, green, red.
      if (std::abs(p[0] - Fake::FakeCamera::kBlue) > 4 ||
          std::abs(p[1] - Fake::FakeCamera::kGreen) > 4 ||
          std::abs(p[2] - Fake::FakeCamera::kRed) > 4)
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
               std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
      // Either a full or a zero fourth byte is accepted. With three bytes per pixel p[3] is no
      // longer part of this pixel, hence the test of the size first.
      if (bytes == 4 && p[3] != 0xFF && p[3] != 0)
        return "alpha " + std::to_string(p[3]);
    }
  }
  return {};
}

/// YUYV frames into a YUY2 sink: the driver's bytes as they were.
std::string checkRawRows(const MemBuffer& b, std::uint32_t number) {
  const SIZE s = b.getSize();
  // One byte per sampled pixel is enough because a whole row holds one value. Rows 0 and 1 show a
  // shift by one row, and the first and last pixel show a wrong stride.
  for (long y : {0L, 1L, s.cy / 2, s.cy - 1}) {
    for (long x : {0L, s.cx - 1}) {
      int got = b.getPtr()[offsetOf(b, x, y)];
      if (got != fakeRowByte(number, y))
        return "row " + std::to_string(y) + " holds " + std::to_string(got) + ", expected " +
               std::to_string(fakeRowByte(number, y));
    }
  }
  return {};
}

/// YUYV frames into an RGB32 sink: Y = U = V = the row byte, converted with BT.601.
std::string checkConvertedRows(const MemBuffer& b, std::uint32_t number) {
  const SIZE s = b.getSize();
  for (long y : {0L, 1L, s.cy / 3, s.cy - 1}) {
    const double v = fakeRowByte(number, y);
    // For a row byte of 128 the colour terms vanish and all three channels are 1.164 * 112 = 130.
    // For 0, as in row 0 of frame 1, red and blue fall below zero and are clamped to 0, while
    // green is -18.6 + 154.1 = 135. The limits are therefore tested along with the factors.
    const double l = 1.164 * (v - 16);
    const int r = clamp8(l + 1.596 * (v - 128));
    const int gr = clamp8(l - 0.813 * (v - 128) - 0.391 * (v - 128));
    const int bl = clamp8(l + 2.018 * (v - 128));
    const std::uint8_t* p = b.getPtr() + offsetOf(b, s.cx / 2, y);
    if (std::abs(p[2] - r) > 4 || std::abs(p[1] - gr) > 4 || std::abs(p[0] - bl) > 4)
      return "row " + std::to_string(y) + " is " + std::to_string(p[2]) + "," +
             std::to_string(p[1]) + "," + std::to_string(p[0]) + ", expected " + std::to_string(r) +
             "," + std::to_string(gr) + "," + std::to_string(bl);
  }
  return {};
}

// The format is what the grabber is set to, and the sink colour is what the frames must arrive as;
// where they differ the library converts. The name becomes part of the test's name, so it must be
// unique and use only letters, digits and underscores.
struct LiveCase {
  const char* name;
  const wchar_t* format;
  tColorformatEnum sink;
  PixelCheck check;
  bool card = false;  ///< the analog capture card instead of the webcam
};

class V4l2GrabberLive : public V4l2Grabber, public ::testing::WithParamInterface<LiveCase> {};

TEST_P(V4l2GrabberLive, FramesReachTheSinkAndTheListener) {
  const LiveCase& c = GetParam();
  if (c.card)
    openCard();
  else
    openWebcam();
  ASSERT_TRUE(g().setVideoFormat(c.format)) << g().getLastError().toString();
  // Has to be set before live() starts the stream, because the listener reads it without a lock.
  listener_.check = c.check;
  auto sink = live(c.sink);
  EXPECT_TRUE(g().isLive());
  EXPECT_TRUE(g().stopLive());
  // Stopping must reach the driver, so the device itself is asked whether it still streams.
  EXPECT_FALSE((c.card ? card_ : webcam_)->streaming());

  EXPECT_EQ(listener_.problem(), "");
  auto numbers = listener_.numbers();
  ASSERT_GE(numbers.size(), 5u);
  // The numbers must rise strictly. Gaps are allowed, since a frame may be dropped when the reader
  // is slow.
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()) &&
              std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end())
      << ::testing::PrintToString(numbers);
  EXPECT_GE(sink->getFrameCount(), numbers.size());

  auto last = sink->getLastAcqMemBuffer();
  ASSERT_TRUE(last);
  // The case's text is parsed to get the expected size, while the expected colour comes from the
  // sink and not from this format.
  const VideoFormatItem format = VideoFormatItem::fromString(std::wstring(c.format));
  EXPECT_EQ(last->getColorformat(), c.sink);
  EXPECT_EQ(last->getSize().cx, format.getSize().cx);
  EXPECT_EQ(last->getSize().cy, format.getSize().cy);
  // Live may stop between storing a frame and calling the listener for it.
  EXPECT_GE(last->getFrameNumber(), numbers.back());
  // The newest buffer may be one the listener was never told about, so it is checked here on its
  // own.
  EXPECT_EQ(c.check(*last, last->getFrameNumber()), "");
}

// The check follows from the bytes: raw rows where the sink keeps the driver's bytes, converted
// rows where YUV becomes RGB, one solid colour for the RGB formats. UYVY and YUYV can share a
// check because Y, U and V are equal within a row.
INSTANTIATE_TEST_SUITE_P(
    Formats, V4l2GrabberLive,
    ::testing::Values(LiveCase{"MjpegToRgb24", L"RGB24 (640x480)", eRGB24, checkSolidColour},
                      LiveCase{"MjpegToRgb32", L"RGB32 (640x480)", eRGB32, checkSolidColour},
                      LiveCase{"MjpegRgb24ToRgb32", L"RGB24 (1280x720)", eRGB32, checkSolidColour},
                      LiveCase{"YuyvToYuy2", L"YUY2 (320x240)", eYUY2, checkRawRows},
                      LiveCase{"YuyvToRgb32", L"YUY2 (640x480)", eRGB32, checkConvertedRows},
                      LiveCase{"YuyvToRgb24", L"YUY2 (320x240)", eRGB24, checkConvertedRows},
                      LiveCase{"CardRgb24", L"RGB24 (384x288)", eRGB24, checkSolidColour, true},
                      LiveCase{"CardUyvyToRgb32", L"UYVY (640x480)", eRGB32, checkConvertedRows,
                               true},
                      LiveCase{"CardGreyToY800", L"Y800 (724x576)", eY800, checkRawRows, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(V4l2Grabber, BrightnessChangesThroughThePropertyItems) {
  openWebcam();
  auto props = g().getAvailableVCDProperties();
  ASSERT_TRUE(props);
  auto brightness = props->findInterfaceT<IVCDRangeProperty>(VCDID_Brightness, VCDElement_Value,
                                                             IID_IVCDRangeProperty);
  ASSERT_TRUE(brightness);
  // The default is expected to be 0, so its variable starts at 1; a getter that returns S_OK
  // without writing anything is then noticed.
  long min = 0, max = 0, def = 1, value = 1;
  EXPECT_EQ(brightness->getRangeMin(&min), S_OK);
  EXPECT_EQ(brightness->getRangeMax(&max), S_OK);
  EXPECT_EQ(brightness->getDefault(&def), S_OK);
  EXPECT_EQ(min, -64);
  EXPECT_EQ(max, 64);
  EXPECT_EQ(def, 0);
  EXPECT_EQ(brightness->setValue(23), S_OK);
  EXPECT_EQ(webcam_->controlValue(V4L2_CID_BRIGHTNESS), 23);
  // A change the device makes itself is read back.
  webcam_->setControlValue(V4L2_CID_BRIGHTNESS, -7);
  EXPECT_EQ(brightness->getValue(&value), S_OK);
  EXPECT_EQ(value, -7);
  // Also while live.
  live(eRGB32, 2);
  EXPECT_EQ(brightness->setValue(40), S_OK);
  EXPECT_EQ(webcam_->controlValue(V4L2_CID_BRIGHTNESS), 40);
  // One above the maximum of 64. The value must be refused and not limited to 64, so the device
  // keeps 40.
  EXPECT_NE(brightness->setValue(65), S_OK);
  EXPECT_EQ(webcam_->controlValue(V4L2_CID_BRIGHTNESS), 40);
  g().stopLive();
}

TEST_F(V4l2Grabber, ChangesWhileLiveKeepTheFramesComing) {
  openWebcam();
  ASSERT_TRUE(g().setVideoFormat(L"YUY2 (320x240)"));
  auto sink = live(eRGB32, 3);
  // A new format restarts the stream; the numbers go on rising.
  ASSERT_TRUE(g().setVideoFormat(L"RGB24 (640x480)")) << g().getLastError().toString();
  EXPECT_EQ(webcam_->format().pixelformat, V4L2_PIX_FMT_MJPEG);
  std::size_t seen = listener_.frames();
  ASSERT_TRUE(waitFor([&] { return listener_.frames() >= seen + 3; }));
  // Makes sure the buffer examined next has the new format; a 320 pixel wide YUYV picture would
  // fail the solid colour check. That check ignores the frame number, so 0 is passed.
  ASSERT_TRUE(waitFor([&] { return sink->getLastAcqMemBuffer()->getSize().cx == 640; }));
  EXPECT_EQ(checkSolidColour(*sink->getLastAcqMemBuffer(), 0), "");
  // A rate change while streaming.
  ASSERT_TRUE(g().setFrameRate(15)) << g().getLastError().toString();
  EXPECT_EQ(webcam_->interval().numerator, 666666u);
  EXPECT_TRUE(webcam_->streaming());
  seen = listener_.frames();
  ASSERT_TRUE(waitFor([&] { return listener_.frames() >= seen + 2; }));
  // Stop and start again.
  ASSERT_TRUE(g().stopLive());
  ASSERT_TRUE(g().startLive(false)) << g().getLastError().toString();
  seen = listener_.frames();
  ASSERT_TRUE(waitFor([&] { return listener_.frames() >= seen + 2; }));
  g().stopLive();
  auto numbers = listener_.numbers();
  // Searches for a neighbouring pair whose first number is not below the second, such as 8, 8 or
  // 9, 1. Finding none proves that the numbers rose through the format change, the rate change and
  // the restart.
  EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) ==
              numbers.end())
      << ::testing::PrintToString(numbers);
}

TEST_F(V4l2Grabber, PluggingInACameraCallsTheDeviceChangeListeners) {
  start();
  // Atomic because the callback may run on another thread while this one polls the value.
  std::atomic<int> changes{0};
  int id = addDeviceChangeListener([&] { ++changes; });
  EXPECT_TRUE(g().getAvailableVideoCaptureDevices()->empty());
  system_->plug("/dev/video4", Fake::webcamSpec());
  EXPECT_TRUE(waitFor([&] { return changes.load() > 0; }));
  EXPECT_EQ(g().getAvailableVideoCaptureDevices()->size(), 1u);
  // How many calls one event causes is left open, so the test remembers the count and only waits
  // for it to rise.
  const int before = changes.load();
  system_->unplug("/dev/video4");
  EXPECT_TRUE(waitFor([&] { return changes.load() > before; }));
  EXPECT_TRUE(g().getAvailableVideoCaptureDevices()->empty());
  // The callback refers to a local variable, so it has to be removed before the function returns.
  removeDeviceChangeListener(id);
}

// ---- device loss ------------------------------------------------------------------------

struct LossCase {
  const char* name;
  // Takes both the system and the camera because the ways act at different levels: one removes the
  // node from the system, the others act on the camera object alone.
  std::function<void(Fake::FakeSystem&, Fake::FakeCamera&)> lose;
};

class V4l2GrabberLoss : public V4l2Grabber, public ::testing::WithParamInterface<LossCase> {};

TEST_P(V4l2GrabberLoss, OneDeviceLostCallWhileStreaming) {
  openWebcam();
  ASSERT_TRUE(g().setVideoFormat(L"YUY2 (320x240)"));
  live(eRGB32, 3);
  GetParam().lose(*system_, *webcam_);
  ASSERT_TRUE(waitFor([&] { return listener_.lost() > 0; })) << "no device-lost call";
  EXPECT_FALSE(listener_.validInCallback());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second call would come now
  EXPECT_EQ(listener_.lost(), 1);
  // A lost device is no longer valid but stays open, and its format can still be read, until
  // closeDev() is called.
  EXPECT_FALSE(g().isDevValid());
  EXPECT_TRUE(g().isDevOpen());
  EXPECT_EQ(g().getVideoFormat().toStringW(), L"YUY2 (320x240)");
  const std::size_t frames = listener_.frames();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(listener_.frames(), frames);
  // The lost device cannot be started again. Closing it must still succeed, and must not produce a
  // second device-lost call.
  EXPECT_FALSE(g().startLive(false));
  EXPECT_TRUE(g().closeDev());
  EXPECT_EQ(listener_.lost(), 1);
  EXPECT_FALSE(g().isDevOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, V4l2GrabberLoss,
    ::testing::Values(LossCase{"NodeRemoved", [](Fake::FakeSystem& s,
                                                 Fake::FakeCamera&) { s.unplug("/dev/video0"); }},
                      LossCase{"DeviceStopsAnswering",
                               [](Fake::FakeSystem&, Fake::FakeCamera& c) { c.unplug(); }},
                      LossCase{"StreamError",
                               [](Fake::FakeSystem&, Fake::FakeCamera& c) { c.breakStream(); }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(V4l2Grabber, UnpluggedCameraLeavesTheListAndComesBack) {
  openWebcam();
  system_->unplug("/dev/video0");
  // No stream is running here, so the loss has to be noticed without any frame being read.
  ASSERT_TRUE(waitFor([&] { return !g().isDevValid(); }));
  EXPECT_TRUE(g().getAvailableVideoCaptureDevices()->empty());
  g().closeDev();
  // This creates a new fake camera and webcam_ still points to the old one, so webcam_ must not be
  // used for checks from here on.
  system_->plug("/dev/video1", Fake::webcamSpec());
  // The same camera on another node keeps its unique name.
  ASSERT_TRUE(g().openDevByUniqueName(kWebcamUnique)) << g().getLastError().toString();
  EXPECT_TRUE(g().isDevValid());
}

// ---- a device another program holds -------------------------------------------------------

struct BusyCase {
  const char* name;
  bool exclusive;  ///< the driver refuses a second open; else the holder streams
};

class V4l2GrabberBusy : public V4l2Grabber, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(V4l2GrabberBusy, OpeningFailsWithAClearError) {
  auto spec = Fake::webcamSpec();
  spec.exclusive = GetParam().exclusive;
  webcam_ = system_->plug("/dev/video0", spec);
  start();
  ASSERT_EQ(g().getAvailableVideoCaptureDevices()->size(), 1u);  // seen while free

  int error = 0;
  // Opens the fake device directly, past the library, as another program would.
  auto holder = webcam_->open(&error);
  ASSERT_TRUE(holder) << error;
  // Without an exclusive driver an open handle alone blocks nobody. The holder must request
  // buffers to become the owner, and only then does the driver answer others with EBUSY.
  if (!GetParam().exclusive) {
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(holder->ioctl(VIDIOC_REQBUFS, &req), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(holder->ioctl(VIDIOC_STREAMON, &type), 0);
  }
  // Still listed while the other program has it.
  auto devices = g().getAvailableVideoCaptureDevices();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].getUniqueNameW(), kWebcamUnique);

  EXPECT_FALSE(g().openDevByUniqueName(kWebcamUnique));
  EXPECT_FALSE(g().isDevOpen());
  EXPECT_EQ(g().getLastError().getVal(), eDEVICE_IN_USE) << g().getLastError().toString();
  EXPECT_NE(g().getLastError().toString().find("in use by another program"), std::string::npos)
      << g().getLastError().toString();

  // Free again: it opens.
  holder.reset();
  ASSERT_TRUE(g().openDevByUniqueName(kWebcamUnique)) << g().getLastError().toString();
  live(eRGB24, 2);
  g().stopLive();
}

INSTANTIATE_TEST_SUITE_P(Holders, V4l2GrabberBusy,
                         ::testing::Values(BusyCase{"ExclusiveDriver", true},
                                           BusyCase{"AnotherProgramStreams", false}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
