#pragma once
// The device backend boundary: what a source of cameras (the simulated cameras in
// orbelin/sim, V4L2 in orbelin/v4l2) implements so that the grabber can use its
// devices. Only the library itself uses these interfaces; programs use Grabber.
//
// Calls into a backend:
// - IBackend: start/stop and enumerate/open come from the library on any thread, one at
//   a time per backend.
// - IDevice: the library serialises all calls to one device (one mutex per device) and
//   never calls into a device from inside IDeviceEvents callbacks. Format, norm, input
//   channel and flip changes are made only while the device is not streaming (the
//   grabber stops and restarts the stream around them); frame rate, property and
//   transport calls may come while it streams. stopStreaming may be called on any
//   library thread.
// Calls out of a backend:
// - IDeviceEvents::onFrame and onDeviceLost may be called on any backend thread. They
//   return at once (the grabber queues the frame for its delivery thread; it drops the
//   older of two waiting frames). The frame's memory stays valid until the last
//   DeviceFramePtr is released, which may happen on any thread; a backend with a fixed
//   ring of buffers puts the buffer back in the deleter.
// - The devices-changed function given to IBackend::start may be called on any thread
//   whenever the set of connected devices changed (hot-plug).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/error.h"
#include "orbelin/frame.h"
#include "orbelin/types.h"

namespace Orbelin::Backend {

/// A connected device. key is the backend's own stable name of the device while it is
/// connected (for V4L2 e.g. the bus path); the library never interprets it.
struct DeviceInfo {
  std::wstring name;         ///< the model name, e.g. "Zorvi SimCam 640"
  std::wstring uniqueName;   ///< usually name + " " + serial number
  std::wstring displayName;  ///< unique among the backend's connected devices
  bool hasSerial = false;
  std::uint64_t serial = 0;
  std::string key;
};

/// One format family (see VideoFormatDesc): fixed sizes, or a ROI range.
struct FormatDesc {
  GUID subtype;
  int binning = 1;
  bool roi = false;
  std::vector<SIZE> sizes;  ///< fixed sizes (roi false)
  SIZE minSize;             ///< roi true
  SIZE maxSize;
  SIZE stepSize;
};

struct FormatRequest {
  GUID subtype;
  SIZE size;
  int binning = 1;
};

/// Property model. The library builds the IVCDPropertyItems objects from this.
enum class InterfaceKind {
  Range,          ///< IID_IVCDRangeProperty: long values
  Switch,         ///< IID_IVCDSwitchProperty: 0 off, 1 on (the interface reports -1 for on)
  Button,         ///< IID_IVCDButtonProperty: push
  MapStrings,     ///< IID_IVCDMapStringsProperty: index into strings
  AbsoluteValue,  ///< IID_IVCDAbsoluteValueProperty: double in physical units
};

struct InterfaceDesc {
  InterfaceKind kind = InterfaceKind::Range;
  std::vector<std::wstring> strings;  ///< MapStrings: the texts, index = value
  std::wstring unit;                  ///< AbsoluteValue: "s", "dB", ...
};

struct ElementDesc {
  GUID id;
  std::wstring name;
  std::vector<InterfaceDesc> interfaces;
};

struct ItemDesc {
  GUID id;
  std::wstring name;
  std::vector<ElementDesc> elements;
};

struct PropertyAddress {
  GUID item;
  GUID element;
  InterfaceKind kind = InterfaceKind::Range;
};

/// The current state of one interface (ranges may depend on the format, availability on
/// automatic modes).
struct PropertyState {
  bool available = true;
  bool readOnly = false;
  long min = 0;
  long max = 0;
  long delta = 1;
  long def = 0;
  double absMin = 0.0;
  double absMax = 0.0;
  double absDef = 0.0;
};

/// One frame from the device, in the device's current format. Every backend marks the
/// row order of its frames in the sign of type.height: positive for rows stored in the
/// subtype's order (isBottomUpFrameType: the RGB formats bottom line first, the FourCC
/// formats top line first), negative for the opposite order (e.g. RGB rows top line first
/// as many drivers fill them). The grabber brings frames of the opposite order into the
/// subtype's order before any filter, sink or display sees them.
struct DeviceFrame {
  const std::uint8_t* data = nullptr;
  FrameTypeInfo type;
  tsMediaSampleDesc desc;  ///< FrameNumber: the device's sequence number, see frame.h
};
using DeviceFramePtr = std::shared_ptr<const DeviceFrame>;

class IDeviceEvents {
 public:
  virtual void onFrame(DeviceFramePtr frame) = 0;
  /// The device is gone; called once. Streaming has stopped by itself; the library will
  /// still call stopStreaming and destroy the device.
  virtual void onDeviceLost() = 0;

 protected:
  ~IDeviceEvents() = default;
};

class IDevice {
 public:
  /// Closes the device (streaming was stopped before).
  virtual ~IDevice() = default;

  virtual DeviceInfo info() const = 0;

  virtual std::vector<FormatDesc> formats() = 0;
  virtual FormatRequest currentFormat() = 0;
  virtual Error setFormat(const FormatRequest& format) = 0;

  /// Norms ("PAL_B", "NTSC_M", ...); empty when the device has none.
  virtual std::vector<std::string> norms() = 0;
  virtual std::string currentNorm() = 0;
  virtual Error setNorm(const std::string& norm) = 0;

  /// Input channels by index; empty when the device has none.
  virtual std::vector<std::string> inputChannels() = 0;
  virtual int currentInputChannel() = 0;
  virtual Error setInputChannel(int index) = 0;

  /// Rates offered for the current format and norm, ascending; empty for a fixed rate.
  virtual std::vector<double> frameRates() = 0;
  virtual double frameRate() = 0;
  virtual Error setFrameRate(double fps) = 0;

  virtual bool hasFlipH() = 0;
  virtual bool hasFlipV() = 0;
  virtual bool flipH() = 0;
  virtual bool flipV() = 0;
  virtual Error setFlipH(bool flip) = 0;
  virtual Error setFlipV(bool flip) = 0;

  /// The Bayer start pattern (tStartPattern value) of the current format when it is BY8
  /// and the device knows it (V4L2 reports the sensor's order); -1 otherwise. A default
  /// for the grabber's DeBayerTransform.
  virtual int bayerStartPattern() { return -1; }

  virtual bool hasExternalTransport() = 0;
  virtual long transportMode() = 0;
  virtual Error setTransportMode(long mode) = 0;

  /// The property items in the device's order. Trigger (VCDID_TriggerMode), ROI offsets
  /// (VCDID_PartialScanOffset) and focus are ordinary items.
  virtual std::vector<ItemDesc> properties() = 0;
  virtual HRESULT getState(const PropertyAddress& at, PropertyState& state) = 0;
  virtual HRESULT getValue(const PropertyAddress& at, long& value) = 0;
  virtual HRESULT setValue(const PropertyAddress& at, long value) = 0;
  virtual HRESULT getAbsValue(const PropertyAddress& at, double& value) = 0;
  virtual HRESULT setAbsValue(const PropertyAddress& at, double value) = 0;
  virtual HRESULT push(const PropertyAddress& at) = 0;

  /// Starts delivering frames of the current format through the events given to open.
  virtual Error startStreaming() = 0;
  /// After it returns, no onFrame call is running or starts until the next start.
  virtual void stopStreaming() = 0;
};

class IBackend {
 public:
  virtual ~IBackend() = default;
  /// "sim", "v4l2".
  virtual std::string name() const = 0;
  /// Starts the hot-plug watch; devicesChanged is called when devices come or go.
  virtual Error start(std::function<void()> devicesChanged) = 0;
  /// Ends the watch; devicesChanged is not called after it returns.
  virtual void stop() = 0;
  virtual std::vector<DeviceInfo> enumerate() = 0;
  /// Opens a device by key. Errors: eDEVICE_NOT_FOUND, eDEVICE_IN_USE, eBACKEND_ERROR.
  /// The events object outlives the device.
  virtual std::unique_ptr<IDevice> open(const std::string& key, IDeviceEvents* events,
                                        Error& error) = 0;
};

/// Made by orbelin/v4l2 when it is built into the library (ORBELIN_WITH_V4L2).
std::unique_ptr<IBackend> createV4L2Backend();
/// Test hook: while set, InitLibrary makes its real-camera backend with this function
/// instead of createV4L2Backend() (a test passes V4l2::createBackend over a fake device
/// system). Set it before InitLibrary; an empty function restores the kernel's backend.
void setRealCameraBackendFactory(std::function<std::unique_ptr<IBackend>()> factory);
/// The simulated cameras of orbelin/sim.
std::unique_ptr<IBackend> createSimBackend();

}  // namespace Orbelin::Backend
