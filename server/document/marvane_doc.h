#pragma once
// The document of one camera window: one open camera, its live video, the
// frame sink that delivers images, the current image, and the window's title.
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "orbelin/grabber.h"
#include "orbelin/sink.h"
#include "server/camera/caching_grabber.h"
#include "server/camera/device_manager.h"
#include "server/camera/gui_handoff.h"
#include "server/camera/image.h"
#include "server/framework/doc_view.h"

namespace tinyxml2 {
class XMLElement;
}

namespace zorvi::server {

class CMarvaneView;

/// Threads: user-interface thread (asserted in debug builds), except the two library
/// callbacks, which hand their work over through the document's CGuiHandOff.
class CMarvaneDoc : public CDocument, public Orbelin::GrabberListener, public IDeviceDocument {
 public:
  CMarvaneDoc();
  ~CMarvaneDoc() override;

  void OnCloseDocument() override;
  virtual void pushLiveState();
  virtual void popLiveState();

  // ---- Device and live video -------------------------------------------------
  /// Closes the current device and opens `identity`; false when it cannot be
  /// opened (message 61229 unless silent).
  bool switchToDevice(const DeviceIdentity& identity, bool startLive, bool silent, bool notify);
  bool isDevValid() const { return grabber_.isDevValid(); }
  bool isLive() const { return grabber_.isLive(); }
  bool startLive(bool notify, bool silent);
  void stopLive(bool notify);
  bool isPaused() const { return grabber_.getPauseLive(); }
  void togglePause(bool notify);
  /// A new reference to the last frame received (empty when none).
  CImagePtr getCurrentImage() const;
  /// Installs the frame sink for the current video format.
  void prepareSink();
  const DeviceIdentity& identity() const { return identity_; }
  CCachingGrabber& grabber() { return grabber_; }
  const CCachingGrabber& grabber() const { return grabber_; }

  // ---- Idle processing and the periodic tick --------------------------------
  /// The library reported the device lost (set on its thread).
  bool isDeviceLost() const { return deviceLost_.load(); }
  /// Idle processing: runs the device-lost steps (once) when they have not run yet;
  /// true once they are done and the user has seen the box, i.e. the document may be
  /// closed now.
  bool reportDeviceLoss();
  bool deviceLossReported() const { return lossState_ == LossState::Reported; }
  void updateTitle();
  void tick();
  bool noImageWarned() const { return noImageWarned_.load(); }
  /// The no-image watchdog (the view's timer 1006, some seconds after a live
  /// start): live, no trigger and no frame since the start: message 61217 once,
  /// and the view shows its notice.
  void checkNoImages();
  int measuredFps() const { return measuredFps_; }

  // ---- View state ----------------------------------------------------------------
  int getZoom() const { return zoom_; }
  void setZoom(int percent);
  bool activeWindow() const { return activeWindow_; }
  void setActiveWindow(bool active) { activeWindow_ = active; }

  // ---- Device state text ------------------------------------------------------
  /// Writes the device's state into an empty "device" element.
  void saveDeviceState(tinyxml2::XMLElement* device) const;
  /// Opens the device that the element names (when it is not the one open) and
  /// restores its video format. False when the element is no device state or the
  /// device cannot be opened.
  bool restoreDeviceState(const tinyxml2::XMLElement* device, bool silent);

  // ---- What the device manager asks of the document ----------------------------
  // The document has no extensions yet: no filter data, no de-Bayer settings.
  std::map<std::string, std::string> collectFilterData() override { return {}; }
  void restoreFilterData(const std::map<std::string, std::string>&) override {}
  void readDeBayerProfile(const DeviceIdentity&) override {}
  void writeDeBayerProfile(const DeviceIdentity&) override {}

  // ---- Camera library callbacks (library thread) ------------------------------
  /// Sets the lost flag and hands the rest to the user-interface thread: close the
  /// device through the device manager (its settings are remembered), forget the
  /// identity and tell the user in a top-most box of the view (string 204 with the
  /// device name). The next idle processing after that closes the document.
  void deviceLost(Orbelin::Grabber& caller) override;
  void frameReady(Orbelin::Grabber& caller, Orbelin::smart_ptr<Orbelin::MemBuffer> buffer,
                  std::uint32_t frameNumber) override;

  CMarvaneView* view() const;

 private:
  void afterDeviceOpened(bool startLive, bool silent, bool notify);
  void ensureValidFormat();
  void dropCurrentImage();
  void fireChanged(bool deviceSwitch = false);
  void handleDeviceLost();
  void detachFromGrabber();

  bool activeWindow_ = false;
  std::timed_mutex frameLock_;
  std::atomic<bool> deviceLost_{false};
  std::atomic<bool> imageReceived_{false};
  std::atomic<bool> noImageWarned_{false};
  CCachingGrabber grabber_;
  std::deque<bool> liveStateStack_;
  enum class LossState { None, Reporting, Reported };
  LossState lossState_ = LossState::None;
  // Declared before everything the library threads hand over, closed first.
  CGuiHandOff handOff_;
  CLatestSlot<CImagePtr> currentImage_{handOff_};
  DeviceIdentity identity_;
  int zoom_ = 100;
  Orbelin::tFrameHandlerSinkPtr sink_;
  int tickCount_ = 0;
  std::uint32_t lastFrameCount_ = 0;
  int measuredFps_ = 0;
  std::uint32_t lastFrameNumber_ = 0;
  long lastVideoWidth_ = 0;
  long lastVideoHeight_ = 0;
  bool listening_ = false;
};

}  // namespace zorvi::server
