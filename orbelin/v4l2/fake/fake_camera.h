#pragma once
// A fake V4L2 capture device for the tests of the backend. It answers the
// kernel's ioctls with the kernel's structures and error codes, the way the
// common drivers do: capabilities, formats, frame sizes and intervals,
// standards, inputs, controls (with NEXT_CTRL enumeration, menus, extended
// controls and the READ_ONLY, INACTIVE and UPDATE flags), crop selection,
// memory-mapped buffers and streaming with timestamps. Tests drive its faults:
// another program holding the device, failing ioctls, a stream error and
// unplugging.
#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orbelin/v4l2/device.h"

namespace Orbelin::V4l2::Fake {

struct FormatSpec {
  std::uint32_t fourcc = V4L2_PIX_FMT_YUYV;
  std::string description;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  ///< discrete sizes
  std::optional<v4l2_frmsize_stepwise> range;                  ///< stepwise sizes instead
  bool continuous = false;                                     ///< range is continuous
  std::vector<v4l2_fract> intervals;                   ///< discrete intervals, for every size
  std::optional<v4l2_frmival_stepwise> intervalRange;  ///< a continuous interval range instead
};

struct ControlSpec {
  std::uint32_t id = 0;
  std::uint32_t type = V4L2_CTRL_TYPE_INTEGER;
  std::string name;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t step = 1;
  std::int64_t defaultValue = 0;
  std::uint32_t flags = 0;
  /// Menu entries by index (names for MENU, values for INTEGER_MENU). Indices
  /// inside the range but missing here are refused by QUERYMENU, as drivers do.
  std::map<std::uint32_t, std::string> menu;
  std::map<std::uint32_t, std::int64_t> integerMenu;
  /// Controls that are INACTIVE while this control has one of inactiveValues.
  std::vector<std::uint32_t> governs;
  std::vector<std::int64_t> inactiveValues;
};

struct InputSpec {
  std::string name;
  std::uint32_t type = V4L2_INPUT_TYPE_CAMERA;
  v4l2_std_id standards = 0;  ///< 0: the input has no video standards
};

struct StandardSpec {
  v4l2_std_id id = 0;
  std::string name;
  v4l2_fract framePeriod{1, 25};
  std::uint32_t lines = 625;
};

struct CameraSpec {
  std::string driver = "fakecam";
  std::string card = "Fake Camera";
  std::string busInfo = "usb-0000:00:14.0-1";
  std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  NodeInfo node;  ///< what sysfs tells about the node (USB serial, ...)
  std::vector<FormatSpec> formats;
  std::vector<StandardSpec> standards;
  std::vector<InputSpec> inputs{{"Camera 1", V4L2_INPUT_TYPE_CAMERA, 0}};
  std::vector<ControlSpec> controls;
  /// The sensor area: present when the driver offers crop selection. The
  /// format size is then the crop size (no scaler).
  std::optional<v4l2_rect> cropBounds;
  std::uint32_t strideAlign = 1;  ///< bytesperline is rounded up to this
  std::uint32_t minBuffers = 2;
  std::uint32_t maxBuffers = 32;
  bool exclusive = false;  ///< a second open fails with EBUSY
};

/// Ready-made cameras: a USB web camera (YUYV and MJPEG at discrete sizes,
/// camera controls with automatic modes, a serial number), an analog capture
/// card (standards, inputs, stepwise sizes, UYVY, GREY and RGB24) and a
/// machine-vision camera (GREY and Bayer, stepwise sizes with crop, gain,
/// exposure, flips).
CameraSpec webcamSpec();
CameraSpec captureCardSpec();
CameraSpec machineVisionSpec();

class FakeDevice;

/// One fake device node; shared by the handles opened on it.
class FakeCamera : public std::enable_shared_from_this<FakeCamera> {
 public:
  explicit FakeCamera(CameraSpec spec);
  ~FakeCamera();

  const CameraSpec& spec() const { return spec_; }

  /// A new handle (what open() gives), nullptr with *error when the device is
  /// gone or exclusive and already open.
  std::unique_ptr<Device> open(int* error);

  // ---- faults ----
  /// The device disappears: every ioctl fails with ENODEV, waits wake up with
  /// an error, new opens fail.
  void unplug();
  bool unplugged() const;
  /// The next `times` calls of `request` fail with `error` (times < 0: all).
  void failIoctl(unsigned long request, int error, int times = 1);
  /// The stream breaks: waits report an error and DQBUF fails with EIO.
  void breakStream();
  /// The next n frames are delivered with V4L2_BUF_FLAG_ERROR.
  void corruptFrames(int n);

  // ---- frame clock ----
  /// Manual clock: frames come only from pushFrames(). Automatic (default):
  /// one frame per frame interval while streaming.
  void setManualClock(bool manual);
  /// Produces n frames now (dropped when no buffer is queued).
  void pushFrames(int n);

  // ---- inspection ----
  int openHandles() const;
  bool streaming() const;
  std::uint32_t bufferCount() const;
  int mappedBuffers() const;
  std::uint32_t framesProduced() const;
  v4l2_pix_format format() const;
  v4l2_fract interval() const;
  v4l2_std_id standard() const;
  std::uint32_t input() const;
  v4l2_rect crop() const;
  std::int64_t controlValue(std::uint32_t id) const;
  std::uint32_t controlFlags(std::uint32_t id) const;
  /// A change made by the device itself (an automatic mode adjusting).
  void setControlValue(std::uint32_t id, std::int64_t value);
  /// How many times an ioctl was called (for tests of caching).
  int callCount(unsigned long request) const;
  /// Colour written into RGB frames and encoded into JPEG frames (R, G, B).
  static constexpr std::uint8_t kRed = 200, kGreen = 100, kBlue = 50;

 private:
  friend class FakeDevice;
  struct Buffer {
    std::vector<std::uint8_t> memory;
    std::uint32_t offset = 0;
    enum class State { Dequeued, Queued, Done } state = State::Dequeued;
    v4l2_buffer info{};
    int maps = 0;
    std::uint64_t order = 0;  ///< when it was queued or filled
  };
  struct Control {
    ControlSpec spec;
    std::int64_t value = 0;
  };

  int ioctl(FakeDevice* handle, unsigned long request, void* arg);
  void* mmap(FakeDevice* handle, std::size_t length, off_t offset, int* error);
  void munmap(void* address, std::size_t length);
  PollResult poll(FakeDevice* handle, int timeoutMs);
  void interrupt(FakeDevice* handle);
  void closed(FakeDevice* handle);

  // All below run with mutex_ held.
  int dispatch(FakeDevice* handle, unsigned long request, void* arg);
  bool busyFor(FakeDevice* handle) const;  // another handle owns the buffers
  std::optional<v4l2_fract> standardPeriod() const;
  const FormatSpec* findFormat(std::uint32_t fourcc) const;
  v4l2_pix_format fitFormat(const v4l2_pix_format& wanted) const;
  void fillSizes(v4l2_pix_format& pix) const;
  Control* findControl(std::uint32_t id);
  const Control* findControl(std::uint32_t id) const;
  std::uint32_t flagsOf(const Control& c) const;
  int setControl(std::uint32_t id, std::int64_t value, bool apply);
  int queryControl(std::uint32_t id, v4l2_query_ext_ctrl* out) const;
  int extControls(unsigned long request, v4l2_ext_controls* c);
  int reqbufs(FakeDevice* handle, v4l2_requestbuffers* r);
  void fillBufferInfo(std::uint32_t index, v4l2_buffer* b) const;
  void produceFrame();
  void fillFrame(Buffer& b);
  void catchUpClock();
  const std::vector<std::uint8_t>& jpegFrame(std::uint32_t w, std::uint32_t h);

  CameraSpec spec_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FakeDevice*> handles_;
  bool unplugged_ = false;
  bool broken_ = false;
  int corrupt_ = 0;
  std::map<unsigned long, std::pair<int, int>> failures_;  // request -> (error, times)
  std::map<unsigned long, int> calls_;

  v4l2_pix_format format_{};
  v4l2_fract interval_{1, 30};
  v4l2_std_id standard_ = 0;
  std::uint32_t input_ = 0;
  v4l2_rect crop_{};
  std::vector<Control> controls_;

  FakeDevice* owner_ = nullptr;
  std::vector<Buffer> buffers_;
  bool streaming_ = false;
  bool manual_ = false;
  std::uint32_t sequence_ = 0;
  std::uint32_t produced_ = 0;
  std::uint64_t order_ = 0;
  std::chrono::steady_clock::time_point streamStart_;
  std::chrono::steady_clock::time_point nextFrame_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<std::uint8_t>> jpegs_;
};

/// A machine of fake device nodes, with the hot-plug notices of the real one.
class FakeSystem : public System {
 public:
  FakeSystem();
  ~FakeSystem() override;

  /// Adds a node ("/dev/video0") and reports it as added to the watches.
  std::shared_ptr<FakeCamera> plug(const std::string& node, CameraSpec spec);
  /// Unplugs the camera of a node, removes the node and reports it.
  void unplug(const std::string& node);
  std::shared_ptr<FakeCamera> camera(const std::string& node) const;

  std::vector<std::string> listNodes() override;
  std::unique_ptr<Device> open(const std::string& node, int* error) override;
  NodeInfo nodeInfo(const std::string& node) override;
  std::unique_ptr<NodeWatch> watch(NodeEventCallback callback) override;

 private:
  class Watch;
  void notify(const NodeEvent& event);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeCamera>> cameras_;
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace Orbelin::V4l2::Fake
