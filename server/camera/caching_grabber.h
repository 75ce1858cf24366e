#pragma once
// The grabber of one camera window. The camera library's list queries (formats,
// norms, frame rates, channels, compressors) are slow and are asked for again and
// again by combo boxes, menus and the document; this grabber answers them from a cache
// that is dropped whenever the device, its norm or its format changes, or the device
// is lost. On top of the library it adds binning selection, a camera-side region of
// interest with automatic centring, the trigger switch and frame-rate utilities.
//
// Threads: every operation on the user-interface thread; the device-lost listener on
// the library's delivery thread, where it only marks the caches stale (atomic flags; a
// query racing with it at worst fetches its list again).
#include <atomic>
#include <string>

#include "orbelin/grabber.h"
#include "orbelin/items.h"
#include "orbelin/properties.h"

namespace zorvi::server {

class CCachingGrabber;

/// Drops its grabber's caches when the library reports the device lost.
class CDevLostListener : public Orbelin::GrabberListener {
 public:
  explicit CDevLostListener(CCachingGrabber& owner) : owner_(owner) {}
  void deviceLost(Orbelin::Grabber& caller) override;

 private:
  CCachingGrabber& owner_;
};

class CCachingGrabber : public Orbelin::Grabber {
 public:
  CCachingGrabber();
  /// Detaches the device-lost listener (detachListener: a running call finishes first).
  ~CCachingGrabber() override;

  // ---- Opening (drop the caches first) ----------------------------------------------
  bool openDev(const std::wstring& name);
  bool openDev(const std::string& name);
  bool openDev(const Orbelin::VideoCaptureDeviceItem& device);
  bool openDevByUniqueName(const std::wstring& uniqueName);
  bool openDevByDisplayName(const std::wstring& displayName);

  /// Marks every cached value stale (the base format and offset are kept).
  void invalidateCaches();
  /// Marks the cached trigger value stale (the device state loader does so before it
  /// applies a saved trigger state).
  void invalidateTrigger() { triggerValid_ = false; }

  // ---- Cached lists and values ---------------------------------------------------------
  Orbelin::tVidNrmListPtr getAvailableVideoNorms() const;
  Orbelin::tInChnListPtr getAvailableInputChannels() const;
  Orbelin::tFilterInfoListPtr getAvailableVideoCompressors() const;
  Orbelin::tFPSListPtr getAvailableFPS() const;
  Orbelin::tVidFmtDescListPtr getAvailableVideoFormatDescs() const;
  /// The library's standard format list for the current binning factor.
  Orbelin::tVidFmtListPtr getStandardFormatList() const;
  bool isInputChannelAvailableWithCurDev() const;
  bool getFlipH() const;
  bool getFlipV() const;
  /// Cached only when the library reports no error for the query.
  bool hasExternalTransport() const;
  bool setFlipH(bool flip);
  bool setFlipV(bool flip);

  // ---- Norm, format, live ------------------------------------------------------------------
  bool setVideoNorm(const Orbelin::VideoNormItem& norm);
  bool setVideoNorm(const std::wstring& norm);
  bool setVideoNorm(const std::string& norm);
  /// Sets the format. Unless keepOffset, a format whose size or binning differs from
  /// the base format becomes the base format, and the camera's ROI offset is set so
  /// that the image lies in the middle of the sensor.
  bool setVideoFormat(const std::wstring& format, bool keepOffset);
  bool setVideoFormat(const Orbelin::VideoFormatItem& format, bool keepOffset);
  /// Starts live video with display.
  bool startLive();

  /// The description that makes the current format (first match in list order);
  /// empty when the current format is not valid or no description makes it.
  Orbelin::tVidFmtDescPtr getCurrentFormatDesc() const;
  /// Binning factor of the current description; 0 without one.
  int getCurrentBinning() const;
  /// Largest binning factor among the descriptions of the current colour format; 0
  /// when none.
  int getMaxBinning() const;
  /// Selects the description of the current colour format with that binning factor,
  /// at the current size if it has it, else at its maximum size.
  void setBinning(int factor);

  // ---- Camera-side region of interest --------------------------------------------------
  /// The current description is a ROI description and the camera has both offsets.
  bool isROICapable() const;
  /// Sets a ROI format of the rectangle's size (reduced to the description's steps) at
  /// its position; the rectangle (-1, -1, -1, -1) goes back to the base format.
  void setROI(const Orbelin::RECT& rect);
  /// The camera's ROI offset; (0, 0) when it cannot be read.
  Orbelin::POINT getROIOffset() const;
  /// Writes the camera's ROI offset and keeps it as the base offset.
  void setROIOffset(int x, int y);
  bool getROIAutoCenter() const;
  void setROIAutoCenter(bool on);
  const Orbelin::VideoFormatItem& getBaseFormat() const { return baseFormat_; }
  Orbelin::POINT getBaseOffset() const { return {baseOffsetX_, baseOffsetY_}; }

  // ---- Trigger and focus ----------------------------------------------------------------
  bool hasTrigger() const;
  bool getTrigger() const;
  /// False without a trigger or when the camera refuses the value.
  bool setTrigger(bool on);
  /// The device has a focus property.
  bool hasFocusItem() const;

  // ---- Frame rates -------------------------------------------------------------------------
  /// "%.2f" of the rate, always with a point ("15.00").
  static std::wstring formatFrameRate(double fps);
  /// Index of the last listed rate whose text is `text`; -1 when none (or no list).
  int getFrameRateIndex(const std::wstring& text) const;
  double getMaxFrameRate() const;
  double getMinFrameRate() const;
  /// True without a list, with an empty list, or when getFPS is one of the entries.
  bool isFrameRateListed() const;

 private:
  template <class T>
  struct Cached {
    T value{};
    std::atomic<bool> valid{false};
  };

  bool writeROIOffset(long x, long y);
  Orbelin::smart_com<Orbelin::IVCDRangeProperty> roiRange(const Orbelin::GUID& element) const;
  Orbelin::smart_com<Orbelin::IVCDSwitchProperty> roiAutoCenterSwitch() const;

  mutable Cached<Orbelin::tVidFmtListPtr> standardFormats_;
  mutable Cached<Orbelin::tVidNrmListPtr> norms_;
  mutable Cached<bool> inputChannelAvailable_;
  mutable Cached<Orbelin::tInChnListPtr> inputChannels_;
  mutable Cached<Orbelin::tFilterInfoListPtr> compressors_;
  mutable Cached<Orbelin::tFPSListPtr> frameRates_;
  mutable Cached<Orbelin::tVidFmtDescListPtr> formatDescs_;
  mutable Cached<bool> externalTransport_;
  mutable Cached<bool> flipV_;
  mutable Cached<bool> flipH_;
  mutable Orbelin::smart_com<Orbelin::IVCDSwitchProperty> triggerSwitch_;
  mutable bool hasTrigger_ = false;
  mutable std::atomic<bool> triggerQueried_{false};
  mutable bool triggerValue_ = false;
  mutable std::atomic<bool> triggerValid_{false};
  Orbelin::VideoFormatItem baseFormat_;
  int baseOffsetX_ = 0;
  int baseOffsetY_ = 0;
  CDevLostListener devLostListener_;
  bool listening_ = false;
};

}  // namespace zorvi::server
