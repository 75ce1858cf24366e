#pragma once
// One open V4L2 capture device behind the library's device boundary: formats,
// frame rates, norms, inputs, flips, controls as property items, the
// camera-side region of interest through crop selection, and streaming with
// memory-mapped buffers on a capture thread of its own.
#include <linux/videodev2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/v4l2/controls.h"
#include "orbelin/v4l2/convert.h"
#include "orbelin/v4l2/device.h"
#include "orbelin/v4l2/mapping.h"

namespace Orbelin::V4l2 {

class CaptureDevice;

/// The open devices of one backend, so that a node that disappears reaches
/// the device opened on it.
class DeviceRegistry {
 public:
  void add(CaptureDevice* device);
  void remove(CaptureDevice* device);
  /// Every open device of the node is lost.
  void nodeRemoved(const std::string& node);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CaptureDevice*> devices_;
};

/// The library's reference clock now (100-ns units).
REFERENCE_TIME referenceTimeNow();

/// A driver timestamp on the library's reference clock (100-ns units). Falls
/// back to the present time for buffers without a monotonic timestamp.
REFERENCE_TIME referenceTimeOf(const v4l2_buffer& buffer);

class CaptureDevice final : public Backend::IDevice {
 public:
  /// Takes an opened node: reads what the device offers and claims it (a
  /// device that another program uses fails here with eDEVICE_IN_USE).
  static std::unique_ptr<CaptureDevice> open(std::unique_ptr<Device> device, std::string node,
                                             Backend::DeviceInfo info,
                                             Backend::IDeviceEvents* events,
                                             const std::shared_ptr<DeviceRegistry>& registry,
                                             Error& error);
  ~CaptureDevice() override;

  const std::string& node() const { return node_; }
  /// The node disappeared (hot-plug): the device is lost.
  void nodeRemoved() { lose(); }
  bool isLost() const { return lost_.load(); }

  Backend::DeviceInfo info() const override { return info_; }

  std::vector<Backend::FormatDesc> formats() override;
  Backend::FormatRequest currentFormat() override;
  Error setFormat(const Backend::FormatRequest& request) override;

  std::vector<std::string> norms() override;
  std::string currentNorm() override;
  Error setNorm(const std::string& norm) override;

  std::vector<std::string> inputChannels() override;
  int currentInputChannel() override;
  Error setInputChannel(int index) override;

  std::vector<double> frameRates() override;
  double frameRate() override;
  Error setFrameRate(double fps) override;

  bool hasFlipH() override { return hasFlip(V4L2_CID_HFLIP); }
  bool hasFlipV() override { return hasFlip(V4L2_CID_VFLIP); }
  bool flipH() override { return flip(V4L2_CID_HFLIP); }
  bool flipV() override { return flip(V4L2_CID_VFLIP); }
  Error setFlipH(bool flip) override { return setFlip(V4L2_CID_HFLIP, flip); }
  Error setFlipV(bool flip) override { return setFlip(V4L2_CID_VFLIP, flip); }

  bool hasExternalTransport() override { return false; }
  long transportMode() override { return 0; }
  Error setTransportMode(long) override { return Error(eNOT_AVAILABLE); }

  /// The library's start pattern (tStartPattern) of the current Bayer format,
  /// -1 for other formats.
  int bayerStartPattern() override;

  std::vector<Backend::ItemDesc> properties() override;
  HRESULT getState(const Backend::PropertyAddress& at, Backend::PropertyState& state) override;
  HRESULT getValue(const Backend::PropertyAddress& at, long& value) override;
  HRESULT setValue(const Backend::PropertyAddress& at, long value) override;
  HRESULT getAbsValue(const Backend::PropertyAddress& at, double& value) override;
  HRESULT setAbsValue(const Backend::PropertyAddress& at, double value) override;
  HRESULT push(const Backend::PropertyAddress& at) override;

  Error startStreaming() override;
  void stopStreaming() override;

 private:
  struct Family {
    PixelMapping mapping;
    std::vector<SizeDesc> sizes;
  };
  struct Mapped {
    void* address = nullptr;
    std::size_t length = 0;
  };
  class FramePool;

  CaptureDevice(std::unique_ptr<Device> device, std::string node, Backend::DeviceInfo info,
                Backend::IDeviceEvents* events, std::shared_ptr<DeviceRegistry> registry);

  Error probe();
  int readFamilies();
  int readNorms();
  int readFormat();
  void readCrop();
  const Family* familyFor(const GUID& subtype, SIZE size) const;
  std::vector<v4l2_frmivalenum> intervals() const;
  bool hasTimePerFrame() const;

  bool hasFlip(std::uint32_t id) const;
  bool flip(std::uint32_t id);
  Error setFlip(std::uint32_t id, bool on);

  // The region of interest through crop selection.
  bool hasRoi() const { return cropBounds_.has_value(); }
  long roiDelta() const;
  long roiMaxX() const;
  long roiMaxY() const;
  int applyCrop(long x, long y);
  HRESULT roiState(const Backend::PropertyAddress& at, Backend::PropertyState& state) const;
  HRESULT roiGet(const Backend::PropertyAddress& at, long& value) const;
  HRESULT roiSet(const Backend::PropertyAddress& at, long value);

  Error errorOf(int e, const char* what);
  HRESULT checked(HRESULT hr);
  void lose();

  // Streaming.
  Error allocateBuffers();
  void releaseBuffers();
  int queueAll();
  void startThread();
  void stopThread();
  /// Runs a change that the driver refuses while streaming: stops the stream
  /// around it and starts it again.
  int whileStopped(const std::function<int()>& change);
  void captureLoop();
  void deliver(const v4l2_buffer& buffer);

  std::unique_ptr<Device> device_;
  std::string node_;
  Backend::DeviceInfo info_;
  Backend::IDeviceEvents* events_;
  std::shared_ptr<DeviceRegistry> registry_;

  std::vector<Family> families_;
  PixelMapping mapping_;
  v4l2_pix_format pix_{};
  std::vector<std::string> inputs_;
  std::vector<NormName> norms_;
  Controls controls_;
  std::optional<v4l2_rect> cropBounds_;
  v4l2_rect crop_{};
  bool autoCenter_ = false;

  std::atomic<bool> lost_{false};
  std::mutex lostMutex_;
  std::thread lostNotifier_;

  bool streaming_ = false;
  std::vector<Mapped> buffers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<FramePool> pool_;
  JpegDecoder jpeg_;
  std::uint32_t lastFrameNumber_ = 0;  // capture thread while streaming
  std::uint32_t streamBase_ = 0;
  std::optional<std::uint32_t> firstSequence_;
  REFERENCE_TIME frameDuration_ = 0;
};

}  // namespace Orbelin::V4l2
