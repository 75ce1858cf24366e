// The device layer over real files: node listing, sysfs and inotify run on a
// temporary folder laid out like /dev and /sys.
#include <errno.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "orbelin/v4l2/device.h"

namespace Orbelin::V4l2 {
namespace {

namespace fs = std::filesystem;

// Every test gets a private folder that stands for the file system root, and system() points the
// code at the dev and sys folders below it, so no test depends on the real devices of the machine.
class KernelSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the pattern has to be
    // a writable array and not a pointer to a literal.
    char pattern[] = "/tmp/v4l2-system-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // inotify can only watch a folder that exists, so dev is made here, before a test starts a
    // watch.
    fs::create_directories(root_ / "dev");
    fs::create_directories(root_ / "sys" / "class" / "video4linux");
  }
  void TearDown() override { fs::remove_all(root_); }

  void touch(const fs::path& p, const std::string& text = "") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  // A node whose device hangs on a USB interface below a USB device.
  void usbNode(const std::string& name, const std::string& serial) {
    // The ids and the serial lie in the USB device folder, while the device link of the node leads
    // to the interface folder one level below. A reader has to climb from the link's target to
    // find them.
    fs::path usb = root_ / "sys" / "devices" / "pci0000:00" / "usb1" / ("1-" + name);
    fs::path intf = usb / ("1-" + name + ":1.0");
    fs::create_directories(intf);
    touch(usb / "idVendor", "046d\n");
    touch(usb / "idProduct", "0825\n");
    // A device without a serial has no serial file at all, rather than an empty one.
    if (!serial.empty())
      touch(usb / "serial", serial + "\n");
    fs::path cls = root_ / "sys" / "class" / "video4linux" / name;
    fs::create_directories(cls);
    fs::create_directory_symlink(intf, cls / "device");
    touch(root_ / "dev" / name);
  }

  std::shared_ptr<System> system() {
    return kernelSystem((root_ / "dev").string(), (root_ / "sys").string());
  }

  fs::path root_;
};

TEST_F(KernelSystemTest, ListsVideoNodesInNumberOrder) {
  // Three names are no video nodes and must be left out. The other three are created out of order,
  // and sorting them as text would put video10 before video2.
  for (const char* n : {"video10", "video2", "video", "videoX", "vbi0", "video0"})
    touch(root_ / "dev" / n);
  auto nodes = system()->listNodes();
  std::vector<std::string> names;
  for (const auto& n : nodes)
    names.push_back(fs::path(n).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"video0", "video2", "video10"}));
}

TEST_F(KernelSystemTest, ReadsTheUsbSerialOfTheDeviceAboveTheInterface) {
  usbNode("video0", "5A3C0F21");
  usbNode("video1", "");
  auto sys = system();
  NodeInfo a = sys->nodeInfo((root_ / "dev" / "video0").string());
  EXPECT_EQ(a.usbSerial, "5A3C0F21");
  EXPECT_EQ(a.usbVendorId, "046d");
  EXPECT_EQ(a.usbProductId, "0825");
  // This folder name occurs only in the link's target, so finding it shows that the device link
  // was resolved.
  EXPECT_NE(a.devicePath.find("1-video0:1.0"), std::string::npos);
  NodeInfo b = sys->nodeInfo((root_ / "dev" / "video1").string());
  EXPECT_EQ(b.usbSerial, "");
  EXPECT_EQ(b.usbVendorId, "046d");
  // Without a sysfs entry the result is an empty NodeInfo, not an error.
  NodeInfo none = sys->nodeInfo((root_ / "dev" / "video9").string());
  EXPECT_TRUE(none.devicePath.empty());
}

TEST_F(KernelSystemTest, NodeOfAPciCardHasNoUsbData) {
  fs::path pci = root_ / "sys" / "devices" / "pci0000:00" / "0000:05:00.0";
  fs::create_directories(pci);
  fs::path cls = root_ / "sys" / "class" / "video4linux" / "video0";
  fs::create_directories(cls);
  fs::create_directory_symlink(pci, cls / "device");
  // No file dev/video0 is created here: the data comes from sysfs by the node's name alone. The
  // climb from the PCI folder finds no USB ids and has to end with empty strings.
  NodeInfo info = system()->nodeInfo((root_ / "dev" / "video0").string());
  EXPECT_FALSE(info.devicePath.empty());
  EXPECT_TRUE(info.usbVendorId.empty());
  EXPECT_TRUE(info.usbSerial.empty());
}

TEST_F(KernelSystemTest, OpeningAFileThatIsNoDeviceGivesIoctlErrors) {
  touch(root_ / "dev" / "video0");
  int error = 0;
  auto device = system()->open((root_ / "dev" / "video0").string(), &error);
  ASSERT_NE(device, nullptr) << error;
  v4l2_capability cap{};
  // ioctl hands back the errno value itself, where the system call would return -1. ENOTTY is what
  // the kernel gives for a request that a regular file does not know.
  EXPECT_EQ(device->ioctl(VIDIOC_QUERYCAP, &cap), ENOTTY);
  EXPECT_EQ(system()->open((root_ / "dev" / "video5").string(), &error), nullptr);
  EXPECT_EQ(error, ENOENT);
}

TEST_F(KernelSystemTest, InterruptWakesAPoll) {
  touch(root_ / "dev" / "video0");
  int error = 0;
  auto device = system()->open((root_ / "dev" / "video0").string(), &error);
  ASSERT_NE(device, nullptr);
  // The interrupt comes before the poll, so it has to stay pending until the next poll picks it
  // up; otherwise a stop sent just before the wait would be lost.
  device->interrupt();
  // A regular file is always readable; the wake-up is seen first.
  EXPECT_EQ(device->poll(1000), PollResult::Interrupted);
}

TEST_F(KernelSystemTest, WatchReportsNodesAppearingAndDisappearing) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<NodeEvent> events;
  // The callback may run on a thread of the watch, so the mutex guards the event list.
  auto watch = system()->watch([&](const NodeEvent& e) {
    std::lock_guard lock(m);
    events.push_back(e);
    cv.notify_all();
  });
  ASSERT_NE(watch, nullptr);
  touch(root_ / "dev" / "ttyS0");  // not a video node: not reported
  touch(root_ / "dev" / "video3");
  fs::remove(root_ / "dev" / "video3");
  // Declared after the watch, the lock is released before the watch is destroyed, so a callback
  // waiting for the mutex can still finish.
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= 2; }));
  EXPECT_EQ(events[0].kind, NodeEvent::Kind::Added);
  EXPECT_EQ(events[0].node, (root_ / "dev" / "video3").string());
  EXPECT_EQ(events[1].kind, NodeEvent::Kind::Removed);
  // The ttyS0 file was created first, so a missing name filter would show up as events[0] and as a
  // third event.
  EXPECT_EQ(events.size(), 2u);
}

TEST(VideoNodeNames, Recognised) {
  EXPECT_TRUE(isVideoNodeName("video0"));
  EXPECT_TRUE(isVideoNodeName("video63"));
  EXPECT_FALSE(isVideoNodeName("video"));
  EXPECT_FALSE(isVideoNodeName("video0a"));
  EXPECT_FALSE(isVideoNodeName("v4l-subdev0"));
  EXPECT_EQ(videoNodeNumber("/dev/video12"), 12);
  EXPECT_EQ(videoNodeNumber("/dev/media0"), -1);
  // A number too large for an int gives -1 like a foreign name, not a wrapped value.
  EXPECT_EQ(videoNodeNumber("/dev/video99999999999999"), -1);
}

}  // namespace
}  // namespace Orbelin::V4l2
