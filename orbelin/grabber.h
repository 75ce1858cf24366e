#pragma once
// The grabber: opens one device and runs its live video through the pipeline
//
//   device -> device frame filters -> sink (frame handler sink: memory buffers)
//                                  \-> display frame filters -> display target
//
// Threads. Every operation is meant for one controlling thread (the program's
// user-interface thread), except that closeDev, stopLive, removeListener and the
// queries may also be called from inside a listener callback. Frames are processed and
// listeners are called on the grabber's own delivery thread; device loss is reported on
// that thread as well.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/debayer.h"
#include "orbelin/display.h"
#include "orbelin/error.h"
#include "orbelin/filter.h"
#include "orbelin/items.h"
#include "orbelin/membuffer.h"
#include "orbelin/overlay.h"
#include "orbelin/properties.h"
#include "orbelin/sink.h"
#include "orbelin/smart_ptr.h"

// The parent window of the device page. The library core never uses it; the property
// user interface (orbelin/velpane, Qt Widgets) that installs the page does.
class QWidget;

namespace Orbelin {

class Grabber;

/// Receives the grabber's notifications on the grabber's delivery thread.
class GrabberListener {
 public:
  enum tListenerEvents : std::uint32_t {
    eDEVICELOST = 1,
    eFRAMEREADY = 2,
    eOVERLAYCALLBACK = 4,
    eALL = 0xFFFFFFFFu,
  };

  virtual ~GrabberListener() = default;
  /// The open device was lost (unplugged, driver gone). The grabber stays open on the
  /// lost device (isDevOpen true, isDevValid false) until closeDev; closeDev may be
  /// called from here. Until then getVideoFormat, getVideoNorm, getInputChannel and
  /// getFPS still answer the settings the device had.
  virtual void deviceLost(Grabber& caller);
  /// A frame handler sink stored a frame. The buffer is not written while this runs;
  /// lock it to keep it beyond the call. frameNumber is the device's sequence number
  /// (tsMediaSampleDesc::FrameNumber).
  virtual void frameReady(Grabber& caller, smart_ptr<MemBuffer> buffer, std::uint32_t frameNumber);
  /// Before the overlay is drawn over a frame at its path position; the listener may draw
  /// into it for this frame.
  virtual void overlayCallback(Grabber& caller, smart_ptr<OverlayBitmap> overlay,
                               const tsMediaSampleDesc& desc);
};

class Grabber {
 public:
  Grabber();
  /// Stops live video, closes the device and ends the delivery thread. Must not run on
  /// the delivery thread (inside a callback).
  virtual ~Grabber();
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  /// The error of the last failing operation of this grabber (eNOERROR after success).
  Error getLastError() const;

  // ---- Devices --------------------------------------------------------------------------
  /// The connected devices, in the order the backends enumerate them.
  tVidCapDevListPtr getAvailableVideoCaptureDevices() const;
  /// Opens the first free connected device of that name (closing the current one first).
  bool openDev(const std::wstring& name);
  bool openDev(const std::string& name);
  bool openDev(const VideoCaptureDeviceItem& device);
  bool openDevByUniqueName(const std::wstring& uniqueName);
  bool openDevByDisplayName(const std::wstring& displayName);
  /// Stops live video and closes the device. True also when none was open.
  bool closeDev();
  /// A device is open (also after it was lost, until closeDev).
  bool isDevOpen() const;
  /// A device is open and usable (not lost).
  bool isDevValid() const;
  /// The open device; invalid when none.
  VideoCaptureDeviceItem getDev() const;

  // ---- Video formats ---------------------------------------------------------------------
  tVidFmtDescListPtr getAvailableVideoFormatDescs() const;
  /// Every format of every description (see VideoFormatUtils::getStandardFormatList).
  tVidFmtListPtr getAvailableVideoFormats() const;
  /// Sets a format of one of the device's descriptions (by item or by its text form).
  /// While live, the stream restarts with the new format.
  bool setVideoFormat(const VideoFormatItem& format);
  bool setVideoFormat(const std::wstring& format);
  bool setVideoFormat(const std::string& format);
  /// The current format; invalid without a device.
  VideoFormatItem getVideoFormat() const;
  /// Size of the frames behind the device chain (after filters that change the size,
  /// such as a region of interest or a rotation); the format's size when the chain
  /// cannot be connected.
  SIZE getVideoDataDimension() const;

  // ---- Video norms ------------------------------------------------------------------------
  tVidNrmListPtr getAvailableVideoNorms() const;
  bool isVideoNormAvailableWithCurDev() const;
  bool setVideoNorm(const VideoNormItem& norm);
  bool setVideoNorm(const std::wstring& norm);
  bool setVideoNorm(const std::string& norm);
  /// The current norm; invalid when the device has none.
  VideoNormItem getVideoNorm() const;

  // ---- Input channels ---------------------------------------------------------------------
  tInChnListPtr getAvailableInputChannels() const;
  bool isInputChannelAvailableWithCurDev() const;
  bool setInputChannel(int index);
  bool setInputChannel(const std::wstring& name);
  bool setInputChannel(const std::string& name);
  /// The current channel; invalid when the device has none.
  AnalogChannelItem getInputChannel() const;

  // ---- Frame rates -------------------------------------------------------------------------
  /// The rates of the current format, ascending. An empty list for a device that runs at
  /// a fixed rate (its norm's); an empty pointer without a device.
  tFPSListPtr getAvailableFPS() const;
  bool isFrameRateListAvailable() const;
  double getFPS() const;
  /// Sets a listed rate (within 0.001). While live, the delivery follows at once.
  bool setFPS(double fps);
  /// Sets the listed rate nearest to a whole number of frames per second.
  bool setFrameRate(long fps);

  // ---- Flips and external transport ------------------------------------------------------
  bool isFlipHAvailable() const;
  bool isFlipVAvailable() const;
  bool getFlipH() const;
  bool getFlipV() const;
  bool setFlipH(bool flip);
  bool setFlipV(bool flip);
  bool hasExternalTransport() const;
  /// External-device mode values: 4296 play, 4297 stop, 4298 freeze, 4299 thaw, 4300 fast
  /// forward, 4301 rewind, 4304 step forward, 4905 step back. 0 without transport.
  long getExternalTransportMode() const;
  bool setExternalTransportMode(long mode);

  // ---- Compressors, de-Bayering, properties -----------------------------------------------
  /// Video compressors for media stream sinks (empty list when none is installed).
  tFilterInfoListPtr getAvailableVideoCompressors() const;
  /// The grabber's de-Bayer transform; the same object for the grabber's whole life.
  smart_ptr<DeBayerTransform> getDeBayerTransform() const;
  /// The property items of the open device; empty without a device or properties.
  tVCDPropertyItemsPtr getAvailableVCDProperties() const;

  // ---- Sink and filters ------------------------------------------------------------------------
  /// Sets the sink for the next live start (while live: the stream reconnects at once).
  bool setSinkType(const tSinkTypePtr& sink);
  tSinkTypePtr getSinkType() const;
  /// Sets the device chain (the grabber keeps a reference to each filter). An empty list
  /// or a null filter clears it. While live, the stream reconnects before the next frame.
  bool setDeviceFrameFilters(const tFrameFilterList& filters);
  bool setDeviceFrameFilters(IFrameFilter* filter);
  tFrameFilterList getDeviceFrameFilters() const;
  bool setDisplayFrameFilters(const tFrameFilterList& filters);
  bool setDisplayFrameFilters(IFrameFilter* filter);
  tFrameFilterList getDisplayFrameFilters() const;

  // ---- Live video ----------------------------------------------------------------------------
  /// Connects the pipeline (type negotiation) without starting; false when it cannot be
  /// connected (getLastError tells why).
  bool prepareLive(bool useDisplay = true);
  bool isLivePrepared() const;
  bool startLive(bool useDisplay = true);
  /// Stops delivery: no frame-ready or overlay callback starts after it returns (one in
  /// progress on the delivery thread may still finish).
  bool stopLive();
  bool isLive() const;
  /// Freezes (true) or resumes the live display. Sinks and listeners keep receiving
  /// frames while the display is frozen.
  bool setPauseLive(bool pause);
  bool getPauseLive() const;
  /// The library's reference clock in 100-ns units (monotonic).
  REFERENCE_TIME getCurReferenceTime() const;

  // ---- Display ---------------------------------------------------------------------------------
  /// Where display frames go (not owned; null for none). After it returns no call into a
  /// previous target is in progress or starts.
  void setDisplayTarget(IDisplayTarget* target);
  IDisplayTarget* getDisplayTarget() const;
  bool setWindowPosition(long x, long y);
  bool getWindowPosition(long& x, long& y) const;
  bool setWindowSize(long width, long height);
  bool getWindowSize(long& width, long& height) const;
  /// With the default position (the initial state) the video window is at (0, 0) in the
  /// frame's size; otherwise the position and size set above are used.
  bool setDefaultWindowPosition(bool useDefault);
  bool getDefaultWindowPosition() const;

  // ---- Overlay ----------------------------------------------------------------------------------
  smart_ptr<OverlayBitmap> getOverlay() const;
  /// Path position bits (tPathPosition) where the overlay is drawn; 0 switches it off.
  bool setOverlayBitmapPathPosition(int positions);
  int getOverlayBitmapPathPosition() const;

  // ---- Device page -------------------------------------------------------------------------
  /// The device page: device, video format, frame rate, norm and input channel in one
  /// modal dialog over `parent`, applied to this grabber. Devices whose unique names are
  /// listed in `excludedUniqueNames` (held by other windows) are not offered, except this
  /// grabber's own device (two devices may share a unique name). True when
  /// the user accepted the page; false when cancelled (the settings the page changed are
  /// restored) or when no page is installed (eNOT_AVAILABLE). The page itself lives in the
  /// property user interface, which installs it (setDevicePage) when it is first used;
  /// the library core has no windows. User-interface thread only.
  bool showDevicePage(QWidget* parent, const std::vector<std::wstring>& excludedUniqueNames = {});
  using DevicePageFunction = bool (*)(Grabber& grabber, QWidget* parent,
                                      const std::vector<std::wstring>& excludedUniqueNames);
  /// Installs the device page (null removes it).
  static void setDevicePage(DevicePageFunction page);

  // ---- Listeners -------------------------------------------------------------------------------
  /// Registers for the events of the mask (tListenerEvents bits; adding again adds bits).
  bool addListener(GrabberListener* listener, std::uint32_t mask = GrabberListener::eALL);
  /// Unregisters the events of the mask. When a callback of the listener is running
  /// right now, the result is false: the running call finishes, no new call starts, and
  /// isListenerRegistered turns false when it has returned.
  bool removeListener(GrabberListener* listener, std::uint32_t mask = GrabberListener::eALL);
  /// True while the listener is registered for an event of the mask, or while one of its
  /// callbacks is still running after a removal.
  bool isListenerRegistered(GrabberListener* listener,
                            std::uint32_t mask = GrabberListener::eALL) const;

  /// Internal state (defined in orbelin/src).
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace Orbelin
