// Enumeration, names, hot-plug and opening, over fake device nodes.
#include <errno.h>

#include <atomic>

#include "orbelin/properties.h"
#include "tests/v4l2/backend_fixture.h"

namespace Orbelin::V4l2 {
namespace {

// Keeps the webcam's name, serial number and formats and changes the capability bits alone. If
// such a node were listed, the capability check would be at fault and nothing else.
Fake::CameraSpec metadataNode() {
  Fake::CameraSpec s = Fake::webcamSpec();
  s.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  return s;
}

// Streams like a camera but in the other direction. Without V4L2_CAP_VIDEO_CAPTURE in deviceCaps
// it must stay out of the list.
Fake::CameraSpec outputNode() {
  Fake::CameraSpec s = Fake::webcamSpec();
  s.card = "Video Output";
  s.deviceCaps = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  return s;
}

// Capture and other nodes alternate, so skipping one must not end the scan. The two that remain
// are expected in node order, video0 before video2.
TEST_F(BackendTest, ListsCaptureNodesOnly) {
  plug("/dev/video0", Fake::webcamSpec());
  plug("/dev/video1", metadataNode());
  plug("/dev/video2", Fake::captureCardSpec());
  plug("/dev/video3", outputNode());
  auto devices = backend_->enumerate();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].name, L"USB Camera HD");
  EXPECT_EQ(devices[0].uniqueName, L"USB Camera HD 5A3C0F21");
  EXPECT_EQ(devices[0].displayName, L"USB Camera HD 5A3C0F21");
  EXPECT_TRUE(devices[0].hasSerial);
  // The serial text is read as a hexadecimal number: "5A3C0F21" at the end of the unique name
  // becomes 0x5A3C0F21.
  EXPECT_EQ(devices[0].serial, 0x5A3C0F21u);
  EXPECT_EQ(nodeOfKey(devices[0].key), "/dev/video0");
  EXPECT_EQ(devices[1].name, L"BT878 video (Generic)");
  // With no serial number the bus address takes its place as the last word of the unique name.
  EXPECT_EQ(devices[1].uniqueName, L"BT878 video (Generic) PCI:0000:05:00.0");
  EXPECT_FALSE(devices[1].hasSerial);
}

// Covers both reasons to fall back to the bus address. Cameras a and b have no serial number, and
// c and d share one. A unique name built from the serial alone would make c and d the same, "Cheap
// Cam 0001" twice.
TEST_F(BackendTest, IdenticalCamerasDifferInTheLastWordOfTheUniqueName) {
  auto a = Fake::webcamSpec();
  a.node.usbSerial = "";
  a.busInfo = "usb-0000:00:14.0-1";
  auto b = a;
  b.busInfo = "usb-0000:00:14.0-4";
  // Two more that report one and the same serial number.
  auto c = Fake::webcamSpec();
  c.card = "Cheap Cam";
  c.node.usbSerial = "0001";
  c.busInfo = "usb-0000:00:1d.0-1";
  auto d = c;
  d.busInfo = "usb-0000:00:1d.0-2";
  plug("/dev/video0", a);
  plug("/dev/video2", b);
  plug("/dev/video4", c);
  plug("/dev/video6", d);
  auto devices = backend_->enumerate();
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].uniqueName, L"USB Camera HD usb-0000:00:14.0-1");
  EXPECT_EQ(devices[1].uniqueName, L"USB Camera HD usb-0000:00:14.0-4");
  EXPECT_EQ(devices[2].uniqueName, L"Cheap Cam usb-0000:00:1d.0-1");
  EXPECT_EQ(devices[3].uniqueName, L"Cheap Cam usb-0000:00:1d.0-2");
  // The number is still reported although it was no good for the name: "0001" reads as 1.
  EXPECT_EQ(devices[2].serial, 1u);
}

// A saved unique name has to find the camera again after it was moved, so neither the node nor the
// port may enter it while the serial number is unique. The key does change, since it carries the
// node, and so a key from an earlier enumeration is of no use here.
TEST_F(BackendTest, UniqueNameStaysWhenTheCameraComesBackOnAnotherNodeAndPort) {
  plug("/dev/video0", Fake::webcamSpec());
  auto before = backend_->enumerate();
  system_->unplug("/dev/video0");
  EXPECT_TRUE(backend_->enumerate().empty());
  auto spec = Fake::webcamSpec();
  spec.busInfo = "usb-0000:00:14.0-7";  // another port
  plug("/dev/video3", spec);
  auto after = backend_->enumerate();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].uniqueName, before[0].uniqueName);
  EXPECT_EQ(after[0].serial, before[0].serial);
  EXPECT_NE(after[0].key, before[0].key);
}

// The counter is compared right after plug and unplug with no wait in between, so the listener
// must have run by the time these calls return. One event gives one call: 1 after plugging, 2
// after unplugging, and still 2 for a plug after stop.
TEST_F(BackendTest, HotPlugNoticesReachTheListenerUntilStopped) {
  std::atomic<int> changes{0};
  ASSERT_FALSE(backend_->start([&] { ++changes; }).isError());
  plug("/dev/video0", Fake::webcamSpec());
  EXPECT_EQ(changes, 1);
  system_->unplug("/dev/video0");
  EXPECT_EQ(changes, 2);
  backend_->stop();
  plug("/dev/video1", Fake::webcamSpec());
  EXPECT_EQ(changes, 2);
}

TEST_F(BackendTest, UnpluggingAnOpenDeviceThatDoesNotStreamReportsItLost) {
  ASSERT_FALSE(backend_->start([] {}).isError());
  plug("/dev/video0", Fake::webcamSpec());
  auto device = open("/dev/video0");
  ASSERT_TRUE(device);
  system_->unplug("/dev/video0");
  // The report may come from another thread, so the test waits for it before it reads the count.
  ASSERT_TRUE(recorder_.waitLost());
  EXPECT_EQ(recorder_.lost(), 1);
  Backend::PropertyState state;
  EXPECT_EQ(
      device->getState({VCDID_Brightness, VCDElement_Value, Backend::InterfaceKind::Range}, state),
      E_DEVICE_GONE);
  EXPECT_EQ(device->startStreaming(), eDEVICE_INVALID);
  // Closing a device that is already lost must not report the loss a second time.
  device.reset();
  EXPECT_EQ(recorder_.lost(), 1);
}

TEST_F(BackendTest, OpenOfAnUnknownOrReplacedDeviceFails) {
  plug("/dev/video0", Fake::webcamSpec());
  auto key = backend_->enumerate().at(0).key;
  Error error;
  EXPECT_EQ(backend_->open("nonsense", &recorder_, error), nullptr);
  EXPECT_EQ(error, eDEVICE_NOT_FOUND);
  // Formed like a real key, but nothing is plugged at that node. It gives the same error as a
  // string that is no key at all.
  EXPECT_EQ(backend_->open("/dev/video9|usb-1", &recorder_, error), nullptr);
  EXPECT_EQ(error, eDEVICE_NOT_FOUND);
  // Another camera on the same node: the old key does not open it.
  system_->unplug("/dev/video0");
  plug("/dev/video0", Fake::machineVisionSpec());
  // The node exists again and could be opened, so a check of the node path alone would hand out
  // the wrong camera.
  EXPECT_EQ(backend_->open(key, &recorder_, error), nullptr);
  EXPECT_EQ(error, eDEVICE_NOT_FOUND);
}

TEST_F(BackendTest, DeviceUsedByAnotherProgramIsAClearError) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto key = backend_->enumerate().at(0).key;
  // Another program streams from the camera.
  int e = 0;
  auto other = cam->open(&e);
  v4l2_requestbuffers req{};
  req.count = 2;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  // Asking for buffers is what makes the other handle the owner of the stream. V4L2 lets several
  // programs open one node, so the open handle alone would not be the conflict.
  ASSERT_EQ(other->ioctl(VIDIOC_REQBUFS, &req), 0);
  Error error;
  EXPECT_EQ(backend_->open(key, &recorder_, error), nullptr);
  EXPECT_EQ(error, eDEVICE_IN_USE);
  EXPECT_NE(error.toString().find("in use by another program"), std::string::npos)
      << error.toString();
  // Destroying the handle gives up its buffers, and the same key then opens without a new
  // enumeration.
  other.reset();
  auto device = backend_->open(key, &recorder_, error);
  EXPECT_NE(device, nullptr) << error.toString();
}

// The key is taken while the node is free. The second enumeration runs while another handle holds
// it and must still return the same entry, or a busy camera would vanish from the list instead of
// being shown as in use.
TEST_F(BackendTest, ExclusiveDeviceOpenElsewhereIsListedAndReportedInUse) {
  auto spec = Fake::webcamSpec();
  spec.exclusive = true;
  auto cam = plug("/dev/video0", spec);
  auto key = backend_->enumerate().at(0).key;
  int e = 0;
  auto other = cam->open(&e);
  ASSERT_TRUE(other);
  auto devices = backend_->enumerate();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].key, key);
  Error error;
  EXPECT_EQ(backend_->open(key, &recorder_, error), nullptr);
  EXPECT_EQ(error, eDEVICE_IN_USE);
}

TEST_F(BackendTest, DeviceThatFailsWhileBeingReadIsNotOpened) {
  auto cam = plug("/dev/video0", Fake::webcamSpec());
  auto key = backend_->enumerate().at(0).key;
  cam->failIoctl(VIDIOC_ENUM_FMT, EIO);
  Error error;
  EXPECT_EQ(backend_->open(key, &recorder_, error), nullptr);
  EXPECT_EQ(error, eBACKEND_ERROR);
  // An open that fails halfway has to close its handle. A leaked one would keep the node occupied
  // for the next attempt.
  EXPECT_EQ(cam->openHandles(), 0);
  auto device = backend_->open(key, &recorder_, error);  // the fault passed
  EXPECT_NE(device, nullptr);
}

// H.264 is the only format offered, and the backend has no mapping for it. The device is still
// listed, so the refusal comes at open and not in enumerate.
TEST_F(BackendTest, DeviceWithoutAShowableFormatIsRefusedWithAReason) {
  auto spec = Fake::webcamSpec();
  spec.formats = {{V4L2_PIX_FMT_H264, "H.264", {{1920, 1080}}, {}, false, {{1, 30}}, {}}};
  plug("/dev/video0", spec);
  auto key = backend_->enumerate().at(0).key;
  Error error;
  EXPECT_EQ(backend_->open(key, &recorder_, error), nullptr);
  EXPECT_EQ(error, eBACKEND_ERROR);
}

}  // namespace
}  // namespace Orbelin::V4l2
