#pragma once
// The thin device layer of the V4L2 backend: one open video device node
// (ioctl, mmap, poll) and the system around it (which nodes exist, the USB
// data behind a node, device nodes appearing and disappearing). The backend
// talks to cameras only through these interfaces, so that it runs against the
// kernel or against a fake camera that answers the same ioctls.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orbelin::V4l2 {

/// What a wait on a device node found.
enum class PollResult {
  Ready,        ///< a filled buffer can be dequeued
  Timeout,      ///< nothing within the time
  Interrupted,  ///< interrupt() was called
  Error,        ///< the node reports an error or hang-up (device gone)
};

/// One open file handle of a video device node.
class Device {
 public:
  virtual ~Device() = default;

  /// Performs one ioctl with the kernel's request codes and structures.
  /// Returns 0 on success, else the errno value (EINVAL, EBUSY, ENODEV, ...).
  virtual int ioctl(unsigned long request, void* arg) = 0;

  /// Maps a driver buffer (offset from QUERYBUF). Returns nullptr and sets
  /// *error on failure.
  virtual void* mmap(std::size_t length, off_t offset, int* error) = 0;
  virtual void munmap(void* address, std::size_t length) = 0;

  /// Waits up to timeoutMs (negative: forever) for a filled buffer.
  virtual PollResult poll(int timeoutMs) = 0;

  /// Wakes a poll() that runs on another thread (it returns Interrupted).
  /// Safe to call from any thread; a wake-up with no waiter is kept for the
  /// next poll().
  virtual void interrupt() = 0;
};

/// USB and bus data of a device node, read from sysfs.
struct NodeInfo {
  std::string usbSerial;    ///< the USB device's serial number string; empty when none
  std::string usbVendorId;  ///< "046d" etc.; empty for non-USB devices
  std::string usbProductId;
  std::string devicePath;  ///< resolved sysfs path of the device (bus topology)
};

/// Reports device nodes that appear or disappear ("/dev/video3").
struct NodeEvent {
  enum class Kind { Added, Removed };
  Kind kind;
  std::string node;
};
using NodeEventCallback = std::function<void(const NodeEvent&)>;

/// A running watch on the device folder; events stop when it is destroyed.
class NodeWatch {
 public:
  virtual ~NodeWatch() = default;
};

/// The machine's video device nodes.
class System {
 public:
  virtual ~System() = default;

  /// Paths of the video device nodes ("/dev/video0", ...), sorted by number.
  virtual std::vector<std::string> listNodes() = 0;

  /// Opens a node for reading and writing, never blocking. Returns nullptr and
  /// sets *error (an errno value) on failure.
  virtual std::unique_ptr<Device> open(const std::string& node, int* error) = 0;

  /// sysfs data of a node; empty fields when unknown.
  virtual NodeInfo nodeInfo(const std::string& node) = 0;

  /// Starts watching for nodes that appear or disappear. The callback runs on
  /// a thread of the watch. Returns nullptr when watching is not possible.
  virtual std::unique_ptr<NodeWatch> watch(NodeEventCallback callback) = 0;
};

/// The kernel's device nodes under /dev, with sysfs under /sys.
std::shared_ptr<System> kernelSystem();

/// Like kernelSystem(), with other folders (used by tests to run the sysfs
/// and hot-plug code over real files in a temporary folder).
std::shared_ptr<System> kernelSystem(std::string devDir, std::string sysDir);

/// True for a device node name of a video node ("video0", "video12").
bool isVideoNodeName(const std::string& name);

/// The number of a video node path ("/dev/video12" -> 12), -1 when none.
int videoNodeNumber(const std::string& path);

}  // namespace Orbelin::V4l2
