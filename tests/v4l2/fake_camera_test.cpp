// The fake device answers like a kernel driver does; the backend's tests rely
// on that, so the parts that model driver rules are checked here.
#include "orbelin/v4l2/fake/fake_camera.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace Orbelin::V4l2::Fake {
namespace {

// Opening a handle claims nothing: both opens succeed, and the handle whose VIDIOC_REQBUFS
// succeeds first becomes the owner. From then on the other handle may read the format but not set
// it or request buffers. The fake's ioctl returns the errno value itself, so results are compared
// with 0 or a code, not with -1.
TEST(FakeCamera, SecondHandleIsBusyWhileTheFirstOwnsBuffers) {
  auto cam = std::make_shared<FakeCamera>(webcamSpec());
  int error = 0;
  auto a = cam->open(&error);
  auto b = cam->open(&error);
  ASSERT_TRUE(a && b);
  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(a->ioctl(VIDIOC_REQBUFS, &req), 0);
  v4l2_requestbuffers other = req;
  EXPECT_EQ(b->ioctl(VIDIOC_REQBUFS, &other), EBUSY);
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Setting back exactly the format just read rules out a bad format as the reason for EBUSY, and
  // the same call succeeds once the first handle is gone.
  ASSERT_EQ(b->ioctl(VIDIOC_G_FMT, &fmt), 0);
  EXPECT_EQ(b->ioctl(VIDIOC_S_FMT, &fmt), EBUSY);
  a.reset();  // closing releases the queue
  EXPECT_EQ(b->ioctl(VIDIOC_S_FMT, &fmt), 0);
}

TEST(FakeCamera, ExclusiveDeviceRefusesASecondOpen) {
  auto spec = webcamSpec();
  spec.exclusive = true;
  auto cam = std::make_shared<FakeCamera>(spec);
  int error = 0;
  auto a = cam->open(&error);
  ASSERT_TRUE(a);
  EXPECT_EQ(cam->open(&error), nullptr);
  EXPECT_EQ(error, EBUSY);
}

TEST(FakeCamera, MappedBuffersBlockFreeing) {
  auto cam = std::make_shared<FakeCamera>(webcamSpec());
  int error = 0;
  auto d = cam->open(&error);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(d->ioctl(VIDIOC_REQBUFS, &req), 0);
  // The index stays 0 from the value initialisation, so this asks for the first buffer; the length
  // and offset it returns are what mmap needs.
  v4l2_buffer buf{};
  buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buf.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(d->ioctl(VIDIOC_QUERYBUF, &buf), 0);
  void* p = d->mmap(buf.length, buf.m.offset, &error);
  ASSERT_NE(p, nullptr);
  // A count of 0 asks the driver to free the buffers, which it refuses as long as one of them is
  // still mapped.
  req.count = 0;
  EXPECT_EQ(d->ioctl(VIDIOC_REQBUFS, &req), EBUSY);
  d->munmap(p, buf.length);
  EXPECT_EQ(d->ioctl(VIDIOC_REQBUFS, &req), 0);
}

TEST(FakeCamera, ManualClockStreamsQueuedBuffersInOrder) {
  auto cam = std::make_shared<FakeCamera>(webcamSpec());
  // With the manual clock frames come from pushFrames alone, so poll(0) has one right answer at
  // each step and the test needs no waiting.
  cam->setManualClock(true);
  int error = 0;
  auto d = cam->open(&error);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  ASSERT_EQ(d->ioctl(VIDIOC_REQBUFS, &req), 0);
  for (std::uint32_t i = 0; i < 2; ++i) {
    v4l2_buffer b{};
    b.index = i;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(d->ioctl(VIDIOC_QBUF, &b), 0);
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  ASSERT_EQ(d->ioctl(VIDIOC_STREAMON, &type), 0);
  EXPECT_EQ(d->poll(0), PollResult::Timeout);
  cam->pushFrames(3);  // the third finds no buffer and is lost
  std::uint32_t seqs[2];
  for (auto& s : seqs) {
    ASSERT_EQ(d->poll(0), PollResult::Ready);
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    ASSERT_EQ(d->ioctl(VIDIOC_DQBUF, &b), 0);
    s = b.sequence;
    EXPECT_TRUE(b.flags & V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC);
  }
  EXPECT_EQ(seqs[0], 0u);
  EXPECT_EQ(seqs[1], 1u);
  // Both filled buffers were taken and none was queued again, so the next dequeue has nothing to
  // return and gives EAGAIN.
  v4l2_buffer b{};
  b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b.memory = V4L2_MEMORY_MMAP;
  EXPECT_EQ(d->ioctl(VIDIOC_DQBUF, &b), EAGAIN);
  cam->unplug();
  EXPECT_EQ(d->poll(100), PollResult::Error);
  EXPECT_EQ(d->ioctl(VIDIOC_DQBUF, &b), ENODEV);
}

TEST(FakeCamera, AutomaticModeMakesItsValueControlInactive) {
  auto cam = std::make_shared<FakeCamera>(webcamSpec());
  int error = 0;
  auto d = cam->open(&error);
  v4l2_query_ext_ctrl q{};
  q.id = V4L2_CID_EXPOSURE_ABSOLUTE;
  ASSERT_EQ(d->ioctl(VIDIOC_QUERY_EXT_CTRL, &q), 0);
  EXPECT_TRUE(q.flags & V4L2_CTRL_FLAG_INACTIVE);
  v4l2_control c{V4L2_CID_EXPOSURE_ABSOLUTE, 300};
  EXPECT_EQ(d->ioctl(VIDIOC_S_CTRL, &c), EACCES);
  c = {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_MANUAL};
  ASSERT_EQ(d->ioctl(VIDIOC_S_CTRL, &c), 0);
  // The flags are a snapshot from the first query, so the control is queried again after the
  // switch to manual mode.
  ASSERT_EQ(d->ioctl(VIDIOC_QUERY_EXT_CTRL, &q), 0);
  EXPECT_FALSE(q.flags & V4L2_CTRL_FLAG_INACTIVE);
  c = {V4L2_CID_EXPOSURE_AUTO, V4L2_EXPOSURE_SHUTTER_PRIORITY};  // in range, not offered
  EXPECT_EQ(d->ioctl(VIDIOC_S_CTRL, &c), EINVAL);
}

TEST(FakeCamera, NextCtrlWalksAllControlsInIdOrder) {
  auto cam = std::make_shared<FakeCamera>(webcamSpec());
  int error = 0;
  auto d = cam->open(&error);
  std::vector<std::uint32_t> ids;
  v4l2_query_ext_ctrl q{};
  // The flag asks for the first control with an id above the given one, here above 0. The answer
  // overwrites q.id with the plain id, so the loop must set the flag again; without it the same
  // control would be returned forever.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (d->ioctl(VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
    ids.push_back(q.id);
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  EXPECT_EQ(ids.size(), cam->spec().controls.size());
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

}  // namespace
}  // namespace Orbelin::V4l2::Fake
