#pragma once
// The document of one camera window: one open camera, its live video, the frame sink
// that delivers images, the device and display filter chains, pause, snap, flips,
// rotation, noise reduction, the region-of-interest history, the current image and the
// window's title.
#include <QPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orbelin/grabber.h"
#include "orbelin/sink.h"
#include "orbelin/velpane/velpane.h"
#include "server/camera/caching_grabber.h"
#include "server/camera/device_manager.h"
#include "server/camera/gui_handoff.h"
#include "server/camera/image.h"
#include "server/document/roi_logic.h"
#include "server/frames/debayer_control.h"
#include "server/frames/doc_extension.h"
#include "server/frames/fix_filter.h"
#include "server/frames/transforms.h"
#include "server/framework/doc_view.h"
#include "server/framework/profile_store_qt.h"
#include "server/recording/default_folders.h"
#include "server/recording/recorder.h"
#include "server/recording/recorder_controls.h"
#include "server/recording/recorder_qt.h"
#include "server/recording/sequencer_ui.h"

class QWidget;

namespace tinyxml2 {
class XMLElement;
}

namespace zorvi::server {

class CMarvaneView;

/// Threads: user-interface thread (asserted in debug builds), except the two library
/// callbacks (frameReady, deviceLost), which hand their work over through the
/// document's CGuiHandOff.
class CMarvaneDoc : public CDocument,
                    public Orbelin::GrabberListener,
                    public Velpane::ITriggerController,
                    public IDeviceDocument,
                    public IDeBayerDocument,
                    public IRecorderDocument,
                    public IRecorderOwner {
 public:
  CMarvaneDoc();
  ~CMarvaneDoc() override;

  /// Stops recording and sequencing, waits for a frame callback in progress, takes the
  /// document off the grabber, closes the device and writes the profile values.
  void OnCloseDocument() override;
  /// Remembers whether live video runs and stops it; popLiveState starts it again.
  void pushLiveState() override;
  void popLiveState() override;

  // ---- Device and live video -------------------------------------------------
  /// Closes the current device and opens `identity`; false when it cannot be
  /// opened (message 61229 unless silent; the document is left without a device).
  bool switchToDevice(const DeviceIdentity& identity, bool startLive, bool silent, bool notify);
  bool isDevValid() const { return grabber_.isDevValid(); }
  bool isLive() const { return grabber_.isLive(); }
  /// False when live video does not run afterwards (message 61235 unless silent).
  bool startLive(bool notify, bool silent);
  void stopLive(bool notify);
  /// While recording: the recording sink is paused; otherwise the grabber's pause.
  bool isPaused() const;
  void togglePause(bool notify);
  /// Command 32768: starts live video when stopped, else toggles the pause.
  void liveCommand();
  /// Starts live video (or resumes it), shows the next frame and freezes on it.
  void snap();
  bool snapPending() const { return snapPending_.load(); }
  /// A new reference to the last frame received (empty when none). Any thread.
  CImagePtr getCurrentImage() const;
  const DeviceIdentity& identity() const { return identity_; }
  CCachingGrabber& grabber() { return grabber_; }
  const CCachingGrabber& grabber() const { return grabber_; }

  // ---- Frame chain -------------------------------------------------------------
  /// Chooses the sink colour format for the current video format and installs the sink.
  void prepareSink();
  void buildDeviceFilterChain();
  void buildDisplayFilterChain();
  /// Rebuilds the device chain with live video stopped and started again.
  void applyFilterChange() override;
  void toggleFlipH();
  void toggleFlipV();
  bool getFlipH() const { return softFlipH_; }
  bool getFlipV() const { return softFlipV_; }
  void rotateLeft();
  void rotateRight();
  void setRotation(int degrees);
  int getRotation() const { return rotation_; }
  /// 0 (off), 2, 4, 8, 16 or 32.
  void setDenoise(int value);
  int getDenoise() const { return denoise_; }
  /// The video data size after the device chain (turned, cut).
  Orbelin::SIZE getVideoDataDimension() const { return grabber_.getVideoDataDimension(); }
  /// The sink colour format in use (for tests and the status bar).
  std::optional<Orbelin::tColorformatEnum> sinkColorformat() const;
  /// The fix-format filter closing the device chain, or null.
  const CFixFormatFilter* fixFormatFilter() const { return fixFormatFilter_.get(); }
  /// The library filters in the device chain now.
  const Orbelin::tFrameFilterPtr& denoiseFilter() const { return denoiseFilter_; }
  const Orbelin::tFrameFilterPtr& rotateFlipFilter() const { return rotateFlipFilter_; }
  bool roiTransformInChain() const { return roiInChain_; }
  CDeBayer& deBayer() { return *deBayer_; }
  /// The screen's bits per pixel for the sink choice (32 on every current desktop;
  /// tests set 24 to reach the other case).
  static void setScreenBitsPerPixel(int bits);

  // ---- Region of interest ------------------------------------------------------
  /// A rectangle on the displayed image becomes the region in force.
  void selectROI(const Orbelin::RECT& displayed);
  /// Pans the region by a displacement on the displayed image; with commit the new
  /// place joins the history.
  void moveROI(long dx, long dy, bool commit);
  void centerROI();
  void roiBack();
  void roiForward();
  void clearROI();
  bool hasROI() const { return roiHistory_.hasROI(); }
  /// The region in force now (moved by pans), camera pixels; (-1,-1,-1,-1) when none.
  Orbelin::RECT getROIRect() const;
  const CROIHistory& roiHistory() const { return roiHistory_; }

  // ---- Camera settings ---------------------------------------------------------
  bool setVideoNorm(const std::wstring& norm, bool notify);
  bool setVideoFormat(const std::wstring& format, bool notify);
  void setFrameRateIndex(int index, bool notify);
  void setBinning(int factor);
  bool setInputChannel(const std::wstring& channel);
  bool setExternalTransportMode(long mode);
  void setPropertiesToDefault();
  bool getShowAllFormats() const { return showAllFormats_; }
  void setShowAllFormats(bool show);
  std::vector<std::wstring> getVideoNormNames() const;
  /// Switches the trigger (asking first to switch automatic modes off when switching
  /// on while some are on); true when it is in the requested state afterwards.
  bool switchTrigger(bool on);
  // The property sheet's trigger (Velpane::ITriggerController).
  bool getTrigger(Orbelin::smart_com<Orbelin::IVCDSwitchProperty> trigger) override;
  bool switchTrigger(Orbelin::smart_com<Orbelin::IVCDSwitchProperty> trigger, bool on) override;
  /// Command 32905: the library's device page, without the devices other windows hold.
  void showDeviceDialog(QWidget* parent);
  Velpane::IVCDUpdateManager* updateManager() const { return updateManager_; }
  /// Command 32782: writes the frame the window holds to a file chosen in the save
  /// dialog (BMP, JPEG or PNG). Nothing happens without a frame.
  void saveImage(QWidget* parent);
  /// The frame to save: the current image's buffer, else the sink's last buffer.
  Orbelin::tMemBufferPtr getSnapshotBuffer() const;
  int getJpegQuality() const { return jpegQuality_; }
  void setJpegQuality(int quality) { jpegQuality_ = quality; }

  // ---- Idle processing and the periodic work --------------------------------------
  /// The library reported the device lost (set on its thread).
  bool isDeviceLost() const { return deviceLost_.load(); }
  /// Idle processing: runs the device-lost steps (once) when they have not run yet;
  /// true once they are done and the user has seen the box, i.e. the document may be
  /// closed now.
  bool reportDeviceLoss();
  bool deviceLossReported() const { return lossState_ == LossState::Reported; }
  void updateTitle();
  /// Once a second: extensions' tick, the frame rate every 3 s, the title.
  void tick();
  bool noImageWarned() const { return noImageWarned_.load(); }
  /// The no-image watchdog (the view's timer 1006, 8 s after a live start): live, no
  /// trigger, not recording and no frame since the start: message 61217 once, and the
  /// view shows its notice.
  void checkNoImages();
  /// The view's timer 1004: follows the external transport's mode.
  void pollTransport();
  long transportMode() const { return transportMode_; }
  int measuredFps() const { return measuredFps_; }
  /// The last recorded video: its duration, frames, size and codec in a small window.
  void checkLastVideo();
  void setLastVideoFile(const std::wstring& path) override { lastVideoFile_ = path; }
  const std::wstring& lastVideoFile() const { return lastVideoFile_; }

  // ---- Recording and sequencing ------------------------------------------------------
  CRecorder* recorder() override { return recorder_.get(); }
  CSequencer& sequencer() { return seq_.sequencer(); }
  /// A video recording runs (user-interface thread).
  bool isRecording() const { return recorder_ && recorder_->isRecording(); }
  /// Recordings correct the frame times of the sink (off unless set).
  bool frameTimeCorrection() const override { return frameTimeCorrection_; }
  void setFrameTimeCorrection(bool on) { frameTimeCorrection_ = on; }
  // What the recorder asks of the document (IRecorderDocument).
  Orbelin::Grabber& recorderGrabber() override { return grabber_; }
  bool isDeviceReady() const override { return isDevValid(); }
  void restoreSink() override { prepareSink(); }
  void attachFrameFilters() override { buildDeviceFilterChain(); }
  bool startLiveVideo() override { return grabber_.startLive(); }
  void documentChanged() override { fireChanged(); }

  // ---- View state ----------------------------------------------------------------
  int getZoom() const { return zoom_; }
  void setZoom(int percent);
  bool canZoomIn() const;
  bool canZoomOut() const;
  Orbelin::SIZE getScaledSize() const;
  bool activeWindow() const { return activeWindow_; }
  void setActiveWindow(bool active) { activeWindow_ = active; }

  // ---- Device state (device_state.cpp) -------------------------------------------
  /// Writes the device's state into an empty "device" element.
  void saveDeviceState(tinyxml2::XMLElement* device) const;
  /// Opens the device that the element names (when it is not the one open, else
  /// another camera of the same model) and applies every saved setting, then starts
  /// live video. False when the element names no device or no device could be opened
  /// (the document is then without a device).
  bool restoreDeviceState(const tinyxml2::XMLElement* device, bool silent);

  // ---- What the device manager asks of the document ----------------------------
  std::map<std::string, std::string> collectFilterData() override;
  void restoreFilterData(const std::map<std::string, std::string>& data) override;
  void readDeBayerProfile(const DeviceIdentity& device) override;
  void writeDeBayerProfile(const DeviceIdentity& device) override;
  // The de-Bayer control's side.
  Orbelin::GUID currentColorSubtype() const override;

  // ---- Camera library callbacks (library thread) ------------------------------
  /// Sets the lost flag and hands the rest to the user-interface thread: close the
  /// device through the device manager (its settings are remembered), forget the
  /// identity and tell the user in a top-most box of the view (string 204 with the
  /// device name). The next idle processing after that closes the document.
  void deviceLost(Orbelin::Grabber& caller) override;
  /// Keeps the frame as the current image (unless paused, the frame lock is busy for
  /// 1 ms, or the frame number repeats the last one of this document) and completes a
  /// pending snap; the view, the histogram and the event bus hear of it on the
  /// user-interface thread.
  void frameReady(Orbelin::Grabber& caller, Orbelin::smart_ptr<Orbelin::MemBuffer> buffer,
                  std::uint32_t frameNumber) override;

  CMarvaneView* view() const;
  /// Frames kept as the current image since the document was made, and frames the
  /// sink stored since live video last started (for tests and the benchmark).
  std::uint64_t framesAccepted() const { return framesAccepted_.load(); }
  std::uint64_t sinkFrameCount() const { return sink_ ? sink_->getFrameCount() : 0; }

  /// The histogram's feed: called on the user-interface thread with each new frame of
  /// the active document (the histogram window sets it while it is open).
  static void setHistogramFeed(std::function<void(const CImagePtr&)> feed);
  /// The device settings dialog of the live-failure path (true when it ended with OK).
  static void setDeviceDialog(std::function<bool(CMarvaneDoc&)> dialog);

 private:
  enum class LossState { None, Reporting, Reported };

  void afterDeviceOpened(bool startLive, bool silent, bool notify);
  void ensureValidFormat();
  void afterFormatChange();
  void liveFailure();
  void dropCurrentImage();
  void fireChanged(bool deviceSwitch = false);
  void handleDeviceLost();
  void detachFromGrabber();
  void onNewImage();
  void finishSnap();
  DisplayGeometry displayGeometry() const;
  Orbelin::SIZE fullFrameSize() const;
  /// Moves the region in force by a camera-pixel displacement while streaming.
  void shiftROI(long dx, long dy);
  void applyROIStep(const CROIHistory::Step& step);
  bool softFlipNeededH() const;
  bool softFlipNeededV() const;
  // Closing: a running recording and a timed or continuous sequence stop first.
  void stopRecordingAndSequence();

  bool activeWindow_ = false;
  // Taken by the frame callback for at most 1 ms and by closing (a plain mutex tried in
  // a loop: the sanitizers see every lock and unlock of it).
  std::mutex frameLock_;
  std::atomic<bool> deviceLost_{false};
  std::atomic<bool> imageReceived_{false};
  std::atomic<bool> noImageWarned_{false};
  std::atomic<bool> snapDone_{false};
  CCachingGrabber grabber_;
  Velpane::IVCDUpdateManager* updateManager_ = nullptr;
  std::deque<bool> liveStateStack_;
  std::int64_t referenceTime_ = 0;
  LossState lossState_ = LossState::None;
  // Declared before everything the library threads hand over, closed first.
  CGuiHandOff handOff_;
  CLatestSlot<CImagePtr> currentImage_;
  DeviceIdentity identity_;
  std::wstring lastVideoFile_;
  QPointer<QWidget> videoCheckWindow_;
  std::atomic<bool> snapPending_{false};
  // Set by the frame that completed a snap until the display is frozen on it.
  std::atomic<bool> snapHeld_{false};
  int jpegQuality_ = 100;
  int zoom_ = 100;
  long transportMode_ = 0;
  bool showAllFormats_ = false;
  Orbelin::SIZE lastVideoSize_{};
  // Frame chain and region of interest.
  bool softFlipV_ = false;
  bool softFlipH_ = false;
  int rotation_ = 0;
  int denoise_ = 0;
  tROITransformPtr roiTransform_;
  bool roiInChain_ = false;
  // A pan of a camera that cuts the region itself (the transform's rectangle otherwise).
  std::optional<Orbelin::RECT> cameraROI_;
  Orbelin::tFrameFilterPtr denoiseFilter_;
  Orbelin::tFrameFilterPtr rotateFlipFilter_;
  CROIHistory roiHistory_;
  tDeviceFixFilterPtr displayFixFilter_;
  tFixFormatFilterPtr fixFormatFilter_;
  Orbelin::SIZE formatSize_{};
  Orbelin::tFrameHandlerSinkPtr sink_;
  int tickCount_ = 0;
  std::uint32_t lastFrameCount_ = 0;
  int measuredFps_ = 0;
  // Each device numbers its frames from 1: the last number is kept per document.
  std::uint32_t lastFrameNumber_ = 0;
  std::atomic<bool> triggerOn_{false};
  std::atomic<std::uint64_t> framesAccepted_{0};
  std::unique_ptr<CDeBayer> deBayer_;
  std::vector<IDocExtension*> extensions_;
  bool listening_ = false;
  bool frameTimeCorrection_ = false;
  // Declared after the grabber and the hand-off: both go before them. The recorder's
  // dialogs have no parent here (the view comes after the document); they take the
  // active window.
  QtRecorderEnvironment recEnv_{nullptr, [this] { recorder_->onStopTimer(); }};
  std::unique_ptr<CRecorder> recorder_ = std::make_unique<CRecorder>(*this, recEnv_);
  CDocumentSequencer seq_{
      this,
      {[this] { snap(); }, [this] { return grabber_.getPauseLive() || snapHeld_.load(); },
       [this] { return getCurrentImage(); }, [this] { return isRecording(); }},
      applicationProfile(),
      defaultFolder(DefaultFolder::Pictures)};
};

}  // namespace zorvi::server
