// Streaming with memory-mapped buffers: frames, their numbers and times,
// conversions, rate changes while streaming, and a device that breaks.
#include <errno.h>

#include <thread>

#include "orbelin/colorformat.h"
#include "orbelin/v4l2/capture_device.h"
#include "tests/v4l2/backend_fixture.h"

namespace Orbelin::V4l2 {
namespace {

using Fake::FakeCamera;

TEST_F(BackendTest, FramesArriveNumberedFromOneWithTheirRows) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  // With the manual clock the camera sends a frame only when pushFrames asks for it, so the counts
  // and contents below are exact.
  cam->setManualClock(true);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  EXPECT_TRUE(cam->streaming());
  EXPECT_EQ(cam->mappedBuffers(), 4);
  // Taken before the first frame, as the lower end for the time stamps checked below.
  REFERENCE_TIME before = referenceTimeNow();
  cam->pushFrames(3);
  ASSERT_TRUE(recorder_.waitFrames(3));
  auto frames = recorder_.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& f = *frames[i];
    EXPECT_EQ(f.desc.FrameNumber, i + 1);
    EXPECT_EQ(f.type.subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(f.type.width, 640);
    EXPECT_EQ(f.type.height, 480);
    EXPECT_EQ(f.type.buffersize, 640u * 480u * 2u);
    // Row y of frame n holds (7 n + y) mod 256, top line first.
    EXPECT_EQ(f.data[0], static_cast<std::uint8_t>(7 * i));
    // YUY2 has two bytes per pixel, so row 5 starts at byte 640 * 2 * 5 = 6400. Driver padding
    // left in the frame would shift it.
    EXPECT_EQ(f.data[640 * 2 * 5], static_cast<std::uint8_t>(7 * i + 5));
    EXPECT_GT(f.desc.SampleEnd, f.desc.SampleStart);
    if (i > 0) {
      EXPECT_GT(f.desc.SampleStart, frames[i - 1]->desc.SampleStart);
    }
  }
  // The driver's stamps lie within the stream's life, on the library's clock.
  EXPECT_GT(frames[0]->desc.SampleStart, before - 10000000);
  // REFERENCE_TIME counts in units of 100 ns, so 10000000 allows one second of slack on either
  // side.
  EXPECT_LT(frames[2]->desc.SampleStart, referenceTimeNow() + 10000000);
  device->stopStreaming();
  EXPECT_FALSE(cam->streaming());
  // Stopping has to unmap the buffers and also give them back to the driver; the two counts check
  // each step on its own.
  EXPECT_EQ(cam->mappedBuffers(), 0);
  EXPECT_EQ(cam->bufferCount(), 0u);
}

TEST_F(BackendTest, FrameNumbersGoOnAcrossLiveStartsAndShowDroppedFrames) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  cam->setManualClock(true);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  cam->pushFrames(2);
  ASSERT_TRUE(recorder_.waitFrames(2));
  device->stopStreaming();
  // Clearing the recorder makes the waits and indexes below count from the second start, while the
  // device keeps its own frame counter.
  recorder_.clear();
  ASSERT_FALSE(device->startStreaming().isError());
  cam->corruptFrames(1);  // the driver marks one frame bad
  cam->pushFrames(3);
  // Four frames are sent at most, but the wait asks for two: the bad frame is never delivered and
  // only leaves a gap in the numbers.
  ASSERT_TRUE(recorder_.waitFrames(2));
  auto frames = recorder_.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]->desc.FrameNumber, 4u);  // 3 was the bad one
  EXPECT_EQ(frames[1]->desc.FrameNumber, 5u);
}

TEST_F(BackendTest, AutomaticClockStreamsUntilStopped) {
  auto spec = Fake::webcamSpec();
  // One frame each 1/200 s brings the ten frames in about 50 ms.
  spec.formats[0].intervals = {{1, 200}};
  auto cam = plug("/dev/video0", spec);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  ASSERT_TRUE(recorder_.waitFrames(10));
  device->stopStreaming();
  // Read after the stop has returned. The sleep that follows is long enough for about ten more
  // frames at this rate, so a stream still running would change the count.
  std::size_t n = recorder_.frameCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(recorder_.frameCount(), n);  // nothing after stopStreaming returned
}

TEST_F(BackendTest, FramesOutliveTheDeviceAndItsStream) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  cam->setManualClock(true);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  cam->pushFrames(1);
  ASSERT_TRUE(recorder_.waitFrames(1));
  // The test keeps its own hold on the frame, so clearing the recorder does not release it.
  auto frame = recorder_.frames()[0];
  recorder_.clear();
  device.reset();  // closes while streaming
  EXPECT_EQ(cam->openHandles(), 0);
  // The driver's buffers are unmapped by now, so this read is valid only because the frame has
  // memory of its own. The last row holds 479 mod 256 = 223.
  EXPECT_EQ(frame->data[0], 0);
  EXPECT_EQ(frame->data[640 * 2 * 479], static_cast<std::uint8_t>(479 % 256));
}

struct ColourCase {
  // A function rather than a finished spec, so each test builds a fresh camera description when it
  // runs.
  Fake::CameraSpec (*spec)();
  GUID subtype;
  SIZE size;
  int bytesPerPixel;
};

class ColourStreamTest : public BackendTest, public ::testing::WithParamInterface<ColourCase> {};

// RGB frames come as B, G, R bytes, bottom line first, whatever order the
// driver sends them in; JPEG frames are decoded.
TEST_P(ColourStreamTest, RgbFramesAreBgrBottomUp) {
  const auto& c = GetParam();
  auto cam = plug("/dev/video0", c.spec());
  cam->setManualClock(true);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->setFormat({c.subtype, c.size, 1}).isError());
  ASSERT_FALSE(device->startStreaming().isError());
  cam->pushFrames(1);
  ASSERT_TRUE(recorder_.waitFrames(1));
  const auto& f = *recorder_.frames()[0];
  EXPECT_EQ(f.type.subtype, c.subtype);
  EXPECT_EQ(f.type.buffersize, static_cast<std::uint32_t>(c.size.cx * c.size.cy * c.bytesPerPixel));
  // The offset of the last pixel: for 640x480 at 3 bytes it is 921600 - 3 = 921597. Checking both
  // ends shows that the whole frame was filled.
  const std::size_t last = f.type.buffersize - static_cast<std::size_t>(c.bytesPerPixel);
  for (std::size_t at : {std::size_t{0}, last}) {
    // JPEG loses a little of each colour, so a difference of up to 4 is accepted.
    EXPECT_NEAR(f.data[at], FakeCamera::kBlue, 4);
    EXPECT_NEAR(f.data[at + 1], FakeCamera::kGreen, 4);
    EXPECT_NEAR(f.data[at + 2], FakeCamera::kRed, 4);
  }
}

// The names are picked by position, so they have to stay in the order of the list below, and a new
// case there needs a new name here.
std::string colourCaseName(const ::testing::TestParamInfo<ColourCase>& test) {
  static const char* const names[] = {"WebcamJpegRgb24", "WebcamJpegRgb32", "CaptureCardRgb3"};
  return names[test.index];
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ColourStreamTest,
    ::testing::Values(ColourCase{Fake::webcamSpec, MEDIASUBTYPE_RGB24, {640, 480}, 3},
                      ColourCase{Fake::webcamSpec, MEDIASUBTYPE_RGB32, {1280, 720}, 4},
                      ColourCase{Fake::captureCardSpec, MEDIASUBTYPE_RGB24, {320, 240}, 3}),
    colourCaseName);

TEST_F(BackendTest, PaddedDriverRowsArePackedAndBayerKeepsItsBytes) {
  auto cam = plug("/dev/video0", Fake::machineVisionSpec());
  cam->setManualClock(true);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->setFormat({MEDIASUBTYPE_BY8, {80, 64}, 1}).isError());
  // A row has 80 pixels of one byte, rounded up to the next multiple of 64, which is 128. The
  // delivered frame has to drop the 48 bytes of padding from each row.
  EXPECT_EQ(cam->format().bytesperline, 128u);  // rows padded to 64 bytes
  ASSERT_FALSE(device->startStreaming().isError());
  cam->pushFrames(1);
  ASSERT_TRUE(recorder_.waitFrames(1));
  const auto& f = *recorder_.frames()[0];
  ASSERT_EQ(f.type.buffersize, 80u * 64u);
  // In the first frame row y holds the value y, and 64 rows do not wrap at 256. The first and last
  // column of each row would show the wrong value if rows were copied with the driver's stride.
  for (int y = 0; y < 64; ++y) {
    for (int x : {0, 79})
      EXPECT_EQ(f.data[y * 80 + x], y) << x << "," << y;
  }
}

TEST_F(BackendTest, FrameRateChangesWhileStreaming) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  cam->setManualClock(true);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  cam->pushFrames(2);
  ASSERT_TRUE(recorder_.waitFrames(2));
  // The driver refuses while streaming; the stream is stopped around it.
  ASSERT_FALSE(device->setFrameRate(5.0).isError());
  // The driver took the new interval, and the stream runs again without a call to startStreaming.
  EXPECT_EQ(cam->interval().denominator, 5u);
  EXPECT_TRUE(cam->streaming());
  cam->pushFrames(1);
  ASSERT_TRUE(recorder_.waitFrames(3));
  // The restart inside setFrameRate must not begin the numbering again: two frames came before it,
  // so this one is number 3.
  EXPECT_EQ(recorder_.frames()[2]->desc.FrameNumber, 3u);
  const auto& f = *recorder_.frames()[2];
  EXPECT_EQ(f.desc.SampleEnd - f.desc.SampleStart, 2000000);  // 1/5 s
}

TEST_F(BackendTest, UnplugWhileStreamingIsDeviceLossOnce) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  // Waiting for one frame makes sure the stream is really running before the device goes away.
  ASSERT_TRUE(recorder_.waitFrames(1));
  system_->unplug("/dev/video0");  // no watch started: the stream notices
  ASSERT_TRUE(recorder_.waitLost());
  std::size_t n = recorder_.frameCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(recorder_.frameCount(), n);
  // Stopping and closing have to work on a device that is already gone. The loss count is read
  // only after both, so a second report from either would be seen.
  device->stopStreaming();
  device.reset();
  EXPECT_EQ(recorder_.lost(), 1);
  EXPECT_EQ(cam->openHandles(), 0);
}

TEST_F(BackendTest, BrokenStreamIsDeviceLoss) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  ASSERT_FALSE(device->startStreaming().isError());
  ASSERT_TRUE(recorder_.waitFrames(1));
  // The stream itself fails here, without an unplug call, and has to end in the same single loss
  // report.
  cam->breakStream();
  ASSERT_TRUE(recorder_.waitLost());
  device->stopStreaming();
  EXPECT_EQ(recorder_.lost(), 1);
}

TEST_F(BackendTest, FailedStartLeavesNoBuffersAndCanBeRetried) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  // An injected failure hits one call only, which is why the later starts get past it. STREAMON
  // comes last, when the buffers are already mapped, so the failed start has to undo all of that.
  cam->failIoctl(VIDIOC_STREAMON, EIO);
  EXPECT_EQ(device->startStreaming(), eBACKEND_ERROR);
  EXPECT_EQ(cam->bufferCount(), 0u);
  EXPECT_EQ(cam->mappedBuffers(), 0);
  // This failure comes earlier, after the buffers are requested but before they are mapped.
  cam->failIoctl(VIDIOC_QUERYBUF, EIO);
  EXPECT_EQ(device->startStreaming(), eBACKEND_ERROR);
  EXPECT_EQ(cam->mappedBuffers(), 0);
  ASSERT_FALSE(device->startStreaming().isError());
  ASSERT_TRUE(recorder_.waitFrames(1));
  // A failed start is told by its return value alone; the listener hears of no device loss.
  EXPECT_EQ(recorder_.lost(), 0);
}

TEST_F(BackendTest, AnotherProgramTakingTheQueueFirstIsReportedAtStart) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  int e = 0;
  // A second handle stands for the other program. In V4L2 the handle that requests buffers owns
  // the queue, and others are refused until it gives them back, so opening the device still works
  // and only the start fails.
  auto other = cam->open(&e);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(other->ioctl(VIDIOC_REQBUFS, &req), 0);
  Error error = device->startStreaming();
  EXPECT_EQ(error, eDEVICE_IN_USE);
  EXPECT_EQ(recorder_.lost(), 0);
}

TEST_F(BackendTest, StopFromAnotherThreadWhileFramesFlow) {
  auto spec = Fake::webcamSpec();
  // A frame each millisecond makes it likely that the stop falls in the middle of a delivery.
  spec.formats[0].intervals = {{1, 1000}};
  plug("/dev/video0", spec);
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  for (int round = 0; round < 5; ++round) {
    ASSERT_FALSE(device->startStreaming().isError());
    // The recorder is not cleared between rounds, so the wait asks for three frames more than it
    // has already.
    ASSERT_TRUE(recorder_.waitFrames(recorder_.frameCount() + 3));
    // The stop comes from a thread that did not start the stream. The join makes sure it is
    // complete before the next round starts the device again.
    std::thread stopper([&] { device->stopStreaming(); });
    stopper.join();
  }
  // The list spans all five rounds, so this also checks that the numbers keep rising over the
  // restarts. Gaps are allowed, repeats are not.
  auto frames = recorder_.frames();
  for (std::size_t i = 1; i < frames.size(); ++i)
    EXPECT_GT(frames[i]->desc.FrameNumber, frames[i - 1]->desc.FrameNumber);
}

}  // namespace
}  // namespace Orbelin::V4l2
