/*
 * Answers repeated camera queries from caches and adds binning, region of interest, trigger and
 * frame-rate helpers to the library's grabber. A cached query goes to the base class only while
 * its valid flag is down; opening a device and changing its norm or format lower the flags of the
 * values they affect, and the device-lost listener lowers them from the library's thread. Format
 * changes made here meet in one setVideoFormat, which also maintains a base format and base
 * offset. Region-of-interest rectangles are placed relative to that offset, and the reset
 * rectangle returns to that format.
 */
#include "server/camera/caching_grabber.h"

#include <charconv>

#include "server/camera/listener.h"

namespace zorvi::server {
namespace {

using Orbelin::GrabberListener;

// A switch reads -1 when on; writing takes -1 for on and 0 for off.
constexpr long kSwitchOn = -1;
constexpr long kSwitchOff = 0;

// Fills a cache from the library on first use and hands out a copy of the pointer.
template <class C, class F>
auto cached(C& cache, F fetch) {
  // The value is written before the flag is raised with release order, so a thread that sees the
  // flag through this acquire load also sees the value. The fetch functions passed in name the
  // Grabber:: version explicitly; an unqualified call would come back here through the caching
  // method.
  if (!cache.valid.load(std::memory_order_acquire)) {
    cache.value = fetch();
    cache.valid.store(true, std::memory_order_release);
  }
  return cache.value;
}

}  // namespace

void CDevLostListener::deviceLost(Orbelin::Grabber& caller) {
  // The caches dropped are those of the grabber that reports the loss; the owner is the fallback
  // when the caller is some other kind of grabber.
  if (auto* grabber = dynamic_cast<CCachingGrabber*>(&caller)) {
    grabber->invalidateCaches();
  } else {
    owner_.invalidateCaches();
  }
}

CCachingGrabber::CCachingGrabber() : devLostListener_(*this) {
  // The result is kept so that the destructor detaches only a listener that was really added.
  listening_ = addListener(&devLostListener_, GrabberListener::eDEVICELOST);
}

CCachingGrabber::~CCachingGrabber() {
  if (listening_) {
    // Done in the destructor's body, while the listener and the cache flags it writes still exist;
    // members are destroyed only afterwards.
    detachListener(*this, &devLostListener_);
  }
}

// ---- Opening ---------------------------------------------------------------------------

bool CCachingGrabber::openDev(const std::wstring& name) {
  // The flags go down before the open call, so even a failed open leaves no list of the former
  // device marked valid. The other open methods follow the same order.
  invalidateCaches();
  return Grabber::openDev(name);
}

bool CCachingGrabber::openDev(const std::string& name) {
  invalidateCaches();
  return Grabber::openDev(name);
}

bool CCachingGrabber::openDev(const Orbelin::VideoCaptureDeviceItem& device) {
  invalidateCaches();
  return Grabber::openDev(device);
}

bool CCachingGrabber::openDevByUniqueName(const std::wstring& uniqueName) {
  invalidateCaches();
  return Grabber::openDevByUniqueName(uniqueName);
}

bool CCachingGrabber::openDevByDisplayName(const std::wstring& displayName) {
  invalidateCaches();
  return Grabber::openDevByDisplayName(displayName);
}

// Only flags are touched, because this also runs on the delivery thread. Old values and the
// trigger switch pointer stay in place until the next query replaces them.
void CCachingGrabber::invalidateCaches() {
  standardFormats_.valid = false;
  norms_.valid = false;
  inputChannelAvailable_.valid = false;
  inputChannels_.valid = false;
  compressors_.valid = false;
  frameRates_.valid = false;
  formatDescs_.valid = false;
  externalTransport_.valid = false;
  flipV_.valid = false;
  flipH_.valid = false;
  triggerValid_ = false;
  triggerQueried_ = false;
}

// ---- Cached lists and values ----------------------------------------------------------------

Orbelin::tVidNrmListPtr CCachingGrabber::getAvailableVideoNorms() const {
  return cached(norms_, [this] { return Grabber::getAvailableVideoNorms(); });
}

Orbelin::tInChnListPtr CCachingGrabber::getAvailableInputChannels() const {
  return cached(inputChannels_, [this] { return Grabber::getAvailableInputChannels(); });
}

Orbelin::tFilterInfoListPtr CCachingGrabber::getAvailableVideoCompressors() const {
  return cached(compressors_, [this] { return Grabber::getAvailableVideoCompressors(); });
}

Orbelin::tFPSListPtr CCachingGrabber::getAvailableFPS() const {
  return cached(frameRates_, [this] { return Grabber::getAvailableFPS(); });
}

Orbelin::tVidFmtDescListPtr CCachingGrabber::getAvailableVideoFormatDescs() const {
  return cached(formatDescs_, [this] { return Grabber::getAvailableVideoFormatDescs(); });
}

Orbelin::tVidFmtListPtr CCachingGrabber::getStandardFormatList() const {
  return cached(standardFormats_, [this] {
    // This depends on the current binning, which is why setVideoFormat drops the list. The binning
    // lookup fills the description cache on the way, a different cache from the one being filled
    // here.
    return Orbelin::VideoFormatUtils::getStandardFormatList(*this, getCurrentBinning(), true, true,
                                                            true);
  });
}

bool CCachingGrabber::isInputChannelAvailableWithCurDev() const {
  return cached(inputChannelAvailable_,
                [this] { return Grabber::isInputChannelAvailableWithCurDev(); });
}

bool CCachingGrabber::getFlipH() const {
  return cached(flipH_, [this] { return Grabber::getFlipH(); });
}

bool CCachingGrabber::getFlipV() const {
  return cached(flipV_, [this] { return Grabber::getFlipV(); });
}

bool CCachingGrabber::hasExternalTransport() const {
  if (externalTransport_.valid) {
    return externalTransport_.value;
  }
  const bool result = Grabber::hasExternalTransport();
  // The error state has to be read straight after the query, before another library call can
  // change it. With an error the result is returned but not stored, so the next call asks the
  // device again; cached() has no such check.
  if (!getLastError().isError()) {
    externalTransport_.value = result;
    externalTransport_.valid = true;
  }
  return result;
}

bool CCachingGrabber::setFlipH(bool flip) {
  if (!Grabber::setFlipH(flip)) {
    return false;
  }
  // The accepted value goes straight into the cache, which saves a read back. A refused one leaves
  // the cache as it was.
  flipH_.value = flip;
  flipH_.valid = true;
  return true;
}

bool CCachingGrabber::setFlipV(bool flip) {
  if (!Grabber::setFlipV(flip)) {
    return false;
  }
  flipV_.value = flip;
  flipV_.valid = true;
  return true;
}

// ---- Norm, format, live -------------------------------------------------------------------

bool CCachingGrabber::setVideoNorm(const Orbelin::VideoNormItem& norm) {
  // Formats, their descriptions and frame rates are dropped for a new norm, before the call and
  // whatever its result. The lists of norms, channels and compressors stay valid.
  standardFormats_.valid = false;
  formatDescs_.valid = false;
  frameRates_.valid = false;
  return Grabber::setVideoNorm(norm);
}

bool CCachingGrabber::setVideoNorm(const std::wstring& norm) {
  standardFormats_.valid = false;
  formatDescs_.valid = false;
  frameRates_.valid = false;
  return Grabber::setVideoNorm(norm);
}

bool CCachingGrabber::setVideoNorm(const std::string& norm) {
  standardFormats_.valid = false;
  formatDescs_.valid = false;
  frameRates_.valid = false;
  return Grabber::setVideoNorm(norm);
}

bool CCachingGrabber::setVideoFormat(const std::wstring& format, bool keepOffset) {
  // The description list survives a format change; the standard formats, which follow the binning,
  // and the frame rates do not.
  standardFormats_.valid = false;
  frameRates_.valid = false;
  const bool result = Grabber::setVideoFormat(format);
  if (!result || keepOffset) {
    return result;
  }
  const Orbelin::VideoFormatItem current = getVideoFormat();
  // Only a new size or binning moves the base. Setting a format that matches it in both leaves the
  // base offset and the camera's offset alone, so an offset chosen with setROIOffset survives.
  if (current.getSize() != baseFormat_.getSize() ||
      current.getBinningFactor() != baseFormat_.getBinningFactor()) {
    baseFormat_ = current;
    if (Orbelin::tVidFmtDescPtr desc = getCurrentFormatDesc()) {
      // Centre the image in the sensor.
      const Orbelin::SIZE max = desc->getMaxSize();
      const Orbelin::SIZE size = current.getSize();
      // Half of the unused sensor area goes on each side: a 640x480 image on a 1280x960 maximum
      // gets the offset (320, 240). The offset is remembered even if the camera then refuses it,
      // and the return value speaks only for the format.
      baseOffsetX_ = static_cast<int>((max.cx - size.cx) / 2);
      baseOffsetY_ = static_cast<int>((max.cy - size.cy) / 2);
      writeROIOffset(baseOffsetX_, baseOffsetY_);
    }
  }
  return true;
}

bool CCachingGrabber::setVideoFormat(const Orbelin::VideoFormatItem& format, bool keepOffset) {
  // Going through the text form sends both overloads through the same base format handling.
  return setVideoFormat(format.toStringW(), keepOffset);
}

bool CCachingGrabber::startLive() {
  if (!Grabber::startLive(true)) {
    return false;
  }
  // The rate list is fetched anew once live video runs; a failed start keeps the cached one.
  frameRates_.valid = false;
  return true;
}

Orbelin::tVidFmtDescPtr CCachingGrabber::getCurrentFormatDesc() const {
  const Orbelin::VideoFormatItem current = getVideoFormat();
  if (!current.isValid()) {
    return {};
  }
  const Orbelin::tVidFmtDescListPtr descs = getAvailableVideoFormatDescs();
  if (descs) {
    for (const Orbelin::tVidFmtDescPtr& desc : *descs) {
      // A description has no direct link to the current format, so each one builds a format of the
      // current size and the result is compared. Empty entries are skipped.
      if (desc && desc->createVideoFormat(current.getSize()) == current) {
        return desc;
      }
    }
  }
  return {};
}

int CCachingGrabber::getCurrentBinning() const {
  const Orbelin::tVidFmtDescPtr desc = getCurrentFormatDesc();
  return desc ? desc->getBinningFactor() : 0;
}

int CCachingGrabber::getMaxBinning() const {
  const Orbelin::GUID subtype = getVideoFormat().getSubtype();
  const Orbelin::tVidFmtDescListPtr descs = getAvailableVideoFormatDescs();
  int max = 0;
  if (descs) {
    for (const Orbelin::tVidFmtDescPtr& desc : *descs) {
      if (desc && desc->getSubtype() == subtype && desc->getBinningFactor() > max) {
        max = desc->getBinningFactor();
      }
    }
  }
  return max;
}

void CCachingGrabber::setBinning(int factor) {
  const Orbelin::VideoFormatItem current = getVideoFormat();
  const Orbelin::tVidFmtDescListPtr descs = getAvailableVideoFormatDescs();
  if (!descs) {
    return;
  }
  for (const Orbelin::tVidFmtDescPtr& desc : *descs) {
    if (desc && desc->getSubtype() == current.getSubtype() && desc->getBinningFactor() == factor) {
      Orbelin::VideoFormatItem format = desc->createVideoFormat(current.getSize());
      // An invalid format means that this description cannot make the current size. If no
      // description matches the factor, the loop ends and the format stays unchanged.
      if (!format.isValid()) {
        format = desc->createVideoFormat(desc->getMaxSize());
      }
      // With keepOffset false, the changed binning makes this the new base format and centres it
      // again.
      setVideoFormat(format, false);
      return;
    }
  }
}

// ---- Region of interest --------------------------------------------------------------------

Orbelin::smart_com<Orbelin::IVCDRangeProperty> CCachingGrabber::roiRange(
    const Orbelin::GUID& element) const {
  const Orbelin::tVCDPropertyItemsPtr items = getAvailableVCDProperties();
  if (!items) {
    return {};
  }
  return items->findInterfaceT<Orbelin::IVCDRangeProperty>(Orbelin::VCDID_PartialScanOffset,
                                                           element, Orbelin::IID_IVCDRangeProperty);
}

Orbelin::smart_com<Orbelin::IVCDSwitchProperty> CCachingGrabber::roiAutoCenterSwitch() const {
  const Orbelin::tVCDPropertyItemsPtr items = getAvailableVCDProperties();
  if (!items) {
    return {};
  }
  return items->findInterfaceT<Orbelin::IVCDSwitchProperty>(
      Orbelin::VCDID_PartialScanOffset, Orbelin::VCDElement_PartialScanAutoCenter,
      Orbelin::IID_IVCDSwitchProperty);
}

bool CCachingGrabber::writeROIOffset(long x, long y) {
  // Both properties are looked up before either is written. X goes first, and a missing or refused
  // X means Y is not tried.
  const auto offsetX = roiRange(Orbelin::VCDElement_PartialScanOffsetX);
  const auto offsetY = roiRange(Orbelin::VCDElement_PartialScanOffsetY);
  // A refused value abandons the writes.
  if (!offsetX || Orbelin::failed(offsetX->setValue(x))) {
    return false;
  }
  if (!offsetY || Orbelin::failed(offsetY->setValue(y))) {
    return false;
  }
  return true;
}

bool CCachingGrabber::isROICapable() const {
  const Orbelin::tVidFmtDescPtr desc = getCurrentFormatDesc();
  return desc && desc->isROIFormat() && roiRange(Orbelin::VCDElement_PartialScanOffsetX) &&
         roiRange(Orbelin::VCDElement_PartialScanOffsetY);
}

void CCachingGrabber::setROI(const Orbelin::RECT& rect) {
  const Orbelin::tVidFmtDescPtr desc = getCurrentFormatDesc();
  if (!desc) {
    return;
  }
  if (rect == Orbelin::RECT{-1, -1, -1, -1}) {
    // Before a base format has been recorded, the description's maximum size stands in for it.
    const Orbelin::SIZE size = baseFormat_.isValid() ? baseFormat_.getSize() : desc->getMaxSize();
    setVideoFormat(desc->createVideoFormat(size), false);
    // Needed besides the format change: when the size and binning already equal the base,
    // setVideoFormat does no centring, and the camera would keep the offset of the last rectangle.
    writeROIOffset(baseOffsetX_, baseOffsetY_);
    return;
  }
  long width = rect.right - rect.left;
  long height = rect.bottom - rect.top;
  const Orbelin::SIZE step = desc->getStepSize();
  // Sizes are rounded down to a multiple of the step: width 645 with step 16 becomes 640. A step
  // of 0 means no rounding and must not reach the modulo.
  if (step.cx != 0) {
    width -= width % step.cx;
  }
  if (step.cy != 0) {
    height -= height % step.cy;
  }
  const Orbelin::VideoFormatItem format = desc->createVideoFormat(width, height);
  // Keeping the offset also keeps the base format, so the region does not become the format that
  // the reset rectangle returns to.
  setVideoFormat(format, true);
  // Automatic centring goes off before the offset is written, so that the position comes from the
  // rectangle.
  setROIAutoCenter(false);
  // The corner is scaled by the binning factor, with 0 counted as 1, and added to the base offset:
  // left 100 at binning 2 with base offset 40 writes 240.
  const long binning = format.getBinningFactor() == 0 ? 1 : format.getBinningFactor();
  writeROIOffset(rect.left * binning + baseOffsetX_, rect.top * binning + baseOffsetY_);
}

Orbelin::POINT CCachingGrabber::getROIOffset() const {
  const auto offsetX = roiRange(Orbelin::VCDElement_PartialScanOffsetX);
  const auto offsetY = roiRange(Orbelin::VCDElement_PartialScanOffsetY);
  long x = 0;
  long y = 0;
  // Both reads must succeed, so a half-read position is not returned. The result is the camera's
  // own offset and includes the base offset that setROI added.
  if (!offsetX || !offsetY || Orbelin::failed(offsetX->getValue(&x)) ||
      Orbelin::failed(offsetY->getValue(&y))) {
    return {};
  }
  return {x, y};
}

void CCachingGrabber::setROIOffset(int x, int y) {
  // Stored whether or not the camera accepts the write; later setROI rectangles are measured from
  // here.
  baseOffsetX_ = x;
  baseOffsetY_ = y;
  writeROIOffset(x, y);
}

bool CCachingGrabber::getROIAutoCenter() const {
  const auto sw = roiAutoCenterSwitch();
  long value = kSwitchOff;
  // A camera without the switch, or one that fails to read, counts as not centring.
  if (!sw || Orbelin::failed(sw->getSwitch(&value))) {
    return false;
  }
  return value == kSwitchOn;
}

void CCachingGrabber::setROIAutoCenter(bool on) {
  if (const auto sw = roiAutoCenterSwitch()) {
    sw->setSwitch(on ? kSwitchOn : kSwitchOff);
  }
}

// ---- Trigger and focus -------------------------------------------------------------------------

bool CCachingGrabber::hasTrigger() const {
  if (!triggerQueried_) {
    // The former device's switch is released first, so a device without a trigger cannot leave the
    // old pointer behind. A negative answer is remembered too, until invalidateCaches asks for a
    // new lookup.
    triggerSwitch_.reset();
    const Orbelin::tVCDPropertyItemsPtr items = getAvailableVCDProperties();
    if (items && items->getCount() > 0) {
      triggerSwitch_ = items->findInterfaceT<Orbelin::IVCDSwitchProperty>(
          Orbelin::VCDID_TriggerMode, Orbelin::VCDElement_Value, Orbelin::IID_IVCDSwitchProperty);
    }
    hasTrigger_ = static_cast<bool>(triggerSwitch_);
    triggerQueried_ = true;
  }
  return hasTrigger_;
}

bool CCachingGrabber::getTrigger() const {
  if (triggerValid_) {
    return triggerValue_;
  }
  long value = kSwitchOff;
  // hasTrigger comes first because it fills triggerSwitch_. A missing switch or a failed read
  // gives false, and that answer is cached as well until the value is invalidated or set.
  triggerValue_ = hasTrigger() && triggerSwitch_ &&
                  Orbelin::succeeded(triggerSwitch_->getSwitch(&value)) && value == kSwitchOn;
  triggerValid_ = true;
  return triggerValue_;
}

bool CCachingGrabber::setTrigger(bool on) {
  if (!hasTrigger() || !triggerSwitch_ ||
      Orbelin::failed(triggerSwitch_->setSwitch(on ? kSwitchOn : kSwitchOff))) {
    return false;
  }
  // The cache follows only a value the camera accepted; after a refusal the earlier state stands.
  triggerValue_ = on;
  triggerValid_ = true;
  return true;
}

bool CCachingGrabber::hasFocusItem() const {
  const Orbelin::tVCDPropertyItemsPtr items = getAvailableVCDProperties();
  return items && items->findItem(Orbelin::guidToStringW(Orbelin::VCDID_Focus));
}

// ---- Frame rates
// ---------------------------------------------------------------------------------

std::wstring CCachingGrabber::formatFrameRate(double fps) {
  // Independent of the user's locale: the lists compare these texts.
  char text[64];
  // A rate of 7.5 gives "7.50". A number too long for the buffer reports an error and yields an
  // empty text. to_chars writes no terminating zero, so result.ptr marks the end.
  const auto result = std::to_chars(text, text + sizeof text, fps, std::chars_format::fixed, 2);
  if (result.ec != std::errc()) {
    return {};
  }
  return std::wstring(text, result.ptr);
}

int CCachingGrabber::getFrameRateIndex(const std::wstring& text) const {
  const Orbelin::tFPSListPtr rates = getAvailableFPS();
  int index = -1;
  if (rates) {
    for (std::size_t i = 0; i < rates->size(); ++i) {
      // Texts are compared because different rates can look alike: 30.001 and 29.999 both read
      // "30.00". The loop runs on after a match, so the later index wins.
      if (formatFrameRate((*rates)[i]) == text) {
        index = static_cast<int>(i);
      }
    }
  }
  return index;
}

double CCachingGrabber::getMaxFrameRate() const {
  const Orbelin::tFPSListPtr rates = getAvailableFPS();
  double max = 0.0;
  if (rates) {
    for (double rate : *rates) {
      if (rate > max) {
        max = rate;
      }
    }
  }
  return max;
}

double CCachingGrabber::getMinFrameRate() const {
  const Orbelin::tFPSListPtr rates = getAvailableFPS();
  double min = 0.0;
  if (rates) {
    for (double rate : *rates) {
      // Here 0.0 means that no rate has been taken yet, so the first one replaces it: 30, 15, 25
      // gives 30, then 15, and stays at 15. Without rates the result is 0.0.
      if (min == 0.0) {
        min = rate;
      }
      if (rate < min) {
        min = rate;
      }
    }
  }
  return min;
}

bool CCachingGrabber::isFrameRateListed() const {
  const Orbelin::tFPSListPtr rates = getAvailableFPS();
  if (!rates || rates->empty()) {
    return true;
  }
  const double fps = getFPS();
  for (double rate : *rates) {
    // This compares the exact doubles, not the two-decimal texts, so a rate that merely prints
    // like a listed one does not count.
    if (rate == fps) {
      return true;
    }
  }
  return false;
}

}  // namespace zorvi::server
