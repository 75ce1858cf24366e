// Device loss on simulated cameras: the caching grabber drops its caches, and a
// document that follows the device-lost steps closes the device through the manager
// with its settings remembered, so that it comes back with them when it is plugged in
// again. The callbacks run on the library's thread (run these under the thread
// sanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "orbelin/sim.h"
#include "orbelin/sink.h"
#include "server/camera/caching_grabber.h"
#include "server/camera/device_manager.h"
#include "server/camera/image.h"
#include "tests/camera/camera_fixture.h"

namespace zorvi::server::test {
namespace {

// What a capture document does on device loss, without its window: close the device
// through the manager with its settings remembered, forget the identity, set the lost
// flag and build the message naming the device.
class LosingDocument : public FakeDocument, public Orbelin::GrabberListener {
 public:
  explicit LosingDocument(CDeviceManager& manager) : manager_(manager) {
    grabber.addListener(this, eDEVICELOST);
  }
  ~LosingDocument() override {
    if (!grabber.removeListener(this)) {
      while (grabber.isListenerRegistered(this)) {
        std::this_thread::yield();
      }
    }
  }

  bool open(const DeviceIdentity& device) {
    if (!manager_.openDevice(grabber, device, this)) {
      return false;
    }
    std::lock_guard lock(stateMutex);
    identity = DeviceIdentity::fromItem(grabber.getDev());
    return true;
  }

  void deviceLost(Orbelin::Grabber&) override {
    DeviceIdentity lostDevice;
    {
      std::lock_guard lock(stateMutex);
      lostDevice = identity;
    }
    manager_.closeDevice(grabber, lostDevice, this);
    {
      std::lock_guard lock(stateMutex);
      identity.clear();
      message = L"The device " + lostDevice.name + L" is lost.";
      ++messages;
    }
    lost = true;
  }

  CCachingGrabber grabber;
  std::mutex stateMutex;
  DeviceIdentity identity;
  std::wstring message;
  int messages = 0;
  std::atomic<bool> lost{false};

 private:
  CDeviceManager& manager_;
};

class DeviceLoss : public ::testing::Test {
 protected:
  void TearDown() override {
    // Every device back for the next test of the program.
    for (const DeviceIdentity& d : kAllDevices) {
      Orbelin::Sim::plugDevice(d.displayName);
    }
  }
  CDeviceManager manager;
};

TEST_F(DeviceLoss, LostDeviceStillTellsItsSettingsUntilClosed) {
  // What the device-lost steps remember comes from here.
  CCachingGrabber grabber;
  ASSERT_TRUE(grabber.openDevByDisplayName(kAnalog.displayName));
  ASSERT_TRUE(grabber.setVideoFormat(L"UYVY (720x576)", false));
  ASSERT_TRUE(grabber.setVideoNorm(std::wstring(L"PAL_B")));
  ASSERT_TRUE(grabber.setInputChannel(1));
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kAnalog.displayName));
  ASSERT_TRUE(waitFor([&] { return !grabber.isDevValid(); }));
  EXPECT_TRUE(grabber.isDevOpen());
  EXPECT_EQ(grabber.getVideoFormat().toStringW(), L"UYVY (720x576)");
  EXPECT_EQ(grabber.getVideoNorm().toStringW(), L"PAL_B");
  EXPECT_EQ(grabber.getInputChannel().getIndex(), 1);
  EXPECT_DOUBLE_EQ(grabber.getFPS(), 25.0);
  EXPECT_FALSE(grabber.setVideoFormat(L"UYVY (640x480)", false));  // but nothing changes
  grabber.closeDev();
  EXPECT_FALSE(grabber.getVideoFormat().isValid());
}

TEST_F(DeviceLoss, UnpluggedLiveCameraIsClosedWithItsSettingsRemembered) {
  LosingDocument doc(manager);
  doc.filterData = {{"debayer", "1 2 0 0 "}};
  ASSERT_TRUE(doc.open(kCam1));
  ASSERT_TRUE(doc.grabber.setVideoFormat(L"Y800 (1280x960)", false));
  ASSERT_TRUE(doc.grabber.setFPS(15.0));
  ASSERT_TRUE(doc.grabber.setSinkType(Orbelin::FrameHandlerSink::create(Orbelin::eRGB8, 3)));
  ASSERT_TRUE(doc.grabber.startLive());
  ASSERT_FALSE(doc.grabber.getAvailableFPS()->empty());  // cached now

  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam1.displayName));
  ASSERT_TRUE(waitFor([&] { return doc.lost.load(); }));

  EXPECT_FALSE(doc.grabber.isDevOpen());
  EXPECT_TRUE(manager.getOpenDevices().empty());
  {
    std::lock_guard lock(doc.stateMutex);
    EXPECT_TRUE(doc.identity.empty());
    EXPECT_EQ(doc.messages, 1);
    EXPECT_EQ(doc.message, L"The device Test Cam is lost.");
  }
  // The caches went with the device.
  EXPECT_FALSE(doc.grabber.getAvailableFPS());
  EXPECT_FALSE(doc.grabber.getStandardFormatList());
  EXPECT_EQ(doc.profileWrites, (std::vector<DeviceIdentity>{kCam1}));
  const auto settings = manager.getRememberedSettings(kCam1);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->videoFormat, "Y800 (1280x960)");
  EXPECT_DOUBLE_EQ(settings->frameRate, 15.0);
  EXPECT_EQ(settings->filterData, doc.filterData);

  // Not connected any more; plugged in again it shows up in the next list and opens
  // with what it had.
  manager.refreshDeviceList();
  auto free = manager.getFreeDevices();
  EXPECT_EQ(std::count(free.begin(), free.end(), kCam1), 0);
  ASSERT_TRUE(Orbelin::Sim::plugDevice(kCam1.displayName));
  manager.refreshDeviceList();
  free = manager.getFreeDevices();
  EXPECT_EQ(std::count(free.begin(), free.end(), kCam1), 1);
  LosingDocument again(manager);
  ASSERT_TRUE(again.open(kCam1));
  EXPECT_EQ(again.grabber.getVideoFormat().toStringW(), L"Y800 (1280x960)");
  EXPECT_DOUBLE_EQ(again.grabber.getFPS(), 15.0);
  ASSERT_EQ(again.restored.size(), 1u);
  EXPECT_EQ(again.restored[0], doc.filterData);
}

TEST_F(DeviceLoss, OtherDocumentsKeepTheirDevices) {
  LosingDocument first(manager), second(manager);
  ASSERT_TRUE(first.open(kCam1));
  ASSERT_TRUE(second.open(kCam2));
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kCam2.displayName));
  ASSERT_TRUE(waitFor([&] { return second.lost.load(); }));
  EXPECT_FALSE(first.lost);
  EXPECT_TRUE(first.grabber.isDevValid());
  EXPECT_EQ(manager.getOpenDevices(), (std::vector<DeviceIdentity>{kCam1}));
}

TEST_F(DeviceLoss, LossOfADeviceNotInTheListChangesNothingInTheManager) {
  LosingDocument doc(manager);
  ASSERT_TRUE(doc.grabber.openDevByDisplayName(kRgb.displayName));  // not through the manager
  {
    std::lock_guard lock(doc.stateMutex);
    doc.identity = kRgb;
  }
  ASSERT_TRUE(Orbelin::Sim::unplugDevice(kRgb.displayName));
  ASSERT_TRUE(waitFor([&] { return doc.lost.load(); }));
  // Nothing remembered, nothing closed, but the document's own steps ran.
  EXPECT_FALSE(manager.getRememberedSettings(kRgb));
  EXPECT_TRUE(doc.profileWrites.empty());
  EXPECT_TRUE(doc.grabber.isDevOpen());
  EXPECT_FALSE(doc.grabber.isDevValid());
  std::lock_guard lock(doc.stateMutex);
  EXPECT_EQ(doc.messages, 1);
  EXPECT_TRUE(doc.identity.empty());
}

TEST_F(DeviceLoss, GrabberGoesSafelyRightAfterItsDeviceIsLost) {
  // The grabber's destructor waits for a device-lost callback still in progress.
  for (int i = 0; i < 10; ++i) {
    {
      CCachingGrabber grabber;
      ASSERT_TRUE(grabber.openDevByDisplayName(kMono.displayName));
      ASSERT_TRUE(Orbelin::Sim::unplugDevice(kMono.displayName));
    }
    ASSERT_TRUE(Orbelin::Sim::plugDevice(kMono.displayName));
  }
}

TEST_F(DeviceLoss, QueriesRacingTheLossRefetchAtWorst) {
  CCachingGrabber grabber;
  ASSERT_TRUE(grabber.openDevByDisplayName(kCam2.displayName));
  std::atomic<bool> stop{false};
  std::thread unplug([&] {
    Orbelin::Sim::unplugDevice(kCam2.displayName);
    stop = true;
  });
  while (!stop) {
    grabber.getStandardFormatList();
    grabber.getAvailableFPS();
    grabber.getTrigger();
  }
  unplug.join();
  ASSERT_TRUE(waitFor([&] { return !grabber.isDevValid(); }));
  ASSERT_TRUE(waitFor([&] { return !grabber.getAvailableFPS(); }));
}

// Frames wrapped on the delivery thread and released on a worker thread, as the
// histogram does: the library buffers are unlocked once the last holder lets go.
TEST_F(DeviceLoss, FramesReleasedOnAnotherThreadUnlockTheirBuffers) {
  struct Collector : Orbelin::GrabberListener {
    void frameReady(Orbelin::Grabber&, Orbelin::smart_ptr<Orbelin::MemBuffer> buffer,
                    std::uint32_t) override {
      CImagePtr image = makeBufferImage(buffer);
      if (!image) {
        return;
      }
      std::lock_guard lock(mutex);
      queue.push_back(image);
      ++frames;
    }
    std::mutex mutex;
    std::vector<CImagePtr> queue;
    std::atomic<int> frames{0};
  } collector;

  CCachingGrabber grabber;
  ASSERT_TRUE(grabber.openDevByDisplayName(kRgb.displayName));
  auto sink = Orbelin::FrameHandlerSink::create(Orbelin::eRGB24, 4);
  ASSERT_TRUE(grabber.setSinkType(Orbelin::tSinkTypePtr(sink)));
  grabber.addListener(&collector, Orbelin::GrabberListener::eFRAMEREADY);
  ASSERT_TRUE(grabber.startLive());

  std::atomic<bool> done{false};
  std::thread histogram([&] {
    while (!done) {
      std::vector<CImagePtr> taken;
      {
        std::lock_guard lock(collector.mutex);
        taken.swap(collector.queue);
      }
      taken.clear();  // the last references go here
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  EXPECT_TRUE(waitFor([&] { return collector.frames >= 8; }));
  grabber.stopLive();
  grabber.removeListener(&collector);
  while (grabber.isListenerRegistered(&collector)) {
    std::this_thread::yield();
  }
  done = true;
  histogram.join();
  {
    std::lock_guard lock(collector.mutex);
    collector.queue.clear();
  }
  const auto buffers = sink->getMemBufferCollection();
  ASSERT_TRUE(buffers);
  for (std::uint32_t i = 0; i < buffers->getBufferCount(); ++i) {
    EXPECT_EQ(buffers->getBuffer(i)->getLockCount(), 0) << "buffer " << i;
  }
}

}  // namespace
}  // namespace zorvi::server::test
