// A real V4L2 capture device, when the machine has one (a USB camera, a
// capture card, the kernel's virtual test driver): enumerate, open, stream
// and take frames through the backend over the kernel. Skipped without one.
#include <gtest/gtest.h>

#include <algorithm>

#include "orbelin/backend.h"
#include "orbelin/v4l2/device.h"
#include "tests/v4l2/backend_fixture.h"

namespace Orbelin::V4l2 {
namespace {

TEST(Hardware, StreamsFromARealCaptureDevice) {
  auto backend = Backend::createV4L2Backend();
  auto devices = backend->enumerate();
  if (devices.empty()) {
    GTEST_SKIP() << "no V4L2 capture device on this machine (" << kernelSystem()->listNodes().size()
                 << " video nodes); plug in a camera or load the vivid driver";
  }
  for (const auto& d : devices) {
    EXPECT_FALSE(d.name.empty());
    EXPECT_FALSE(d.uniqueName.empty());
    EXPECT_FALSE(d.key.empty());
  }
  Recorder recorder;
  Error error;
  std::unique_ptr<Backend::IDevice> device;
  for (const auto& d : devices) {
    device = backend->open(d.key, &recorder, error);
    if (device)
      break;
  }
  if (!device && error == eDEVICE_IN_USE)
    GTEST_SKIP() << "every capture device is in use: " << error.toString();
  ASSERT_TRUE(device) << error.toString();

  auto formats = device->formats();
  ASSERT_FALSE(formats.empty());
  // The smallest size of the first family, to keep the test light.
  const auto& family = formats.front();
  SIZE size = family.roi ? family.minSize : family.sizes.front();
  if (!family.roi) {
    for (const auto& s : family.sizes) {
      if (s.cx * s.cy < size.cx * size.cy)
        size = s;
    }
  } else {
    size = {std::max(family.minSize.cx, std::min(320L, family.maxSize.cx)),
            std::max(family.minSize.cy, std::min(240L, family.maxSize.cy))};
    size.cx -= (size.cx - family.minSize.cx) % std::max(1L, family.stepSize.cx);
    size.cy -= (size.cy - family.minSize.cy) % std::max(1L, family.stepSize.cy);
  }
  ASSERT_FALSE(device->setFormat({family.subtype, size, 1}).isError());
  auto rates = device->frameRates();
  if (!rates.empty()) {
    EXPECT_FALSE(device->setFrameRate(rates.back()).isError());
  }
  EXPECT_FALSE(device->properties().empty());

  ASSERT_FALSE(device->startStreaming().isError());
  ASSERT_TRUE(recorder.waitFrames(5)) << "no frames within 5 seconds";
  device->stopStreaming();
  auto frames = recorder.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i]->type.subtype, family.subtype);
    EXPECT_EQ(frames[i]->type.width, size.cx);
    EXPECT_EQ(frames[i]->type.height, size.cy);
    if (i > 0) {
      EXPECT_GT(frames[i]->desc.FrameNumber, frames[i - 1]->desc.FrameNumber);
      EXPECT_GE(frames[i]->desc.SampleStart, frames[i - 1]->desc.SampleStart);
    }
  }
  EXPECT_EQ(recorder.lost(), 0);
}

}  // namespace
}  // namespace Orbelin::V4l2
