// The simulated cameras: a backend whose devices come from a description.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "orbelin/backend.h"
#include "orbelin/pixels/pixels.h"
#include "orbelin/properties.h"
#include "orbelin/sim.h"
#include "orbelin/sim/description.h"
#include "orbelin/sim/picture.h"

namespace Orbelin::Sim {

namespace {

using namespace std::chrono;
using Backend::InterfaceKind;

// Monotonic time in units of 100 ns, so 1 ms counts as 10,000. It serves for intervals between
// frames and is no wall clock time.
REFERENCE_TIME now100ns() {
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

class SimDevice;

// What the backend remembers about one camera while it is closed. framesStopped and motion are
// copied into a SimDevice when it opens, so a hook called beforehand still takes effect. The open
// pointer does not own the device: the SimDevice sets it in its constructor and clears it in its
// destructor, both under the World mutex.
struct Unit {
  DeviceDef def;
  std::string key;
  bool connected = true;
  bool framesStopped = false;
  int motion = 2;
  SimDevice* open = nullptr;
};

// Shared by the backend, its devices and the hooks, so it lives until the last of them lets go.
// The mutex guards the units and the callback. The unit list is filled in the SimBackend
// constructor and keeps its size from then on, which is why a device can hold a plain index into
// it.
struct World {
  std::mutex mutex;
  std::vector<Unit> units;
  std::function<void()> changed;
};

// Guards the pointer below and not the World it leads to. The pointer is weak, so the hooks can
// find a running backend without keeping its World alive.
std::mutex gWorldMutex;
std::weak_ptr<World> gWorld;

// Null before a backend has started and after it has stopped. The caller's shared pointer keeps
// the World alive for as long as a hook works on it.
std::shared_ptr<World> currentWorld() {
  std::lock_guard l(gWorldMutex);
  return gWorld.lock();
}

bool isWhiteBalanceElement(const GUID& e) {
  return e == VCDElement_WhiteBalanceRed || e == VCDElement_WhiteBalanceBlue ||
         e == VCDElement_WhiteBalanceGreen;
}

// A pool of frame buffers; a released DeviceFramePtr puts its buffer back.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // Hands out a frame whose buffer returns to the pool when the last reference goes. Free and
  // outstanding buffers together number at most 8, because a new one is made just when none is
  // free and fewer than 8 are out. With all 8 out the result is null, and the caller has to drop
  // the frame.
  Backend::DeviceFramePtr take(const FrameTypeInfo& type) {
    std::vector<std::uint8_t> buf;
    {
      std::lock_guard l(mutex_);
      if (type.buffersize != size_) {
        // A new buffer size empties the free list. Old buffers still out count towards the limit
        // until they return, and give() then discards them because their size no longer matches.
        free_.clear();
        size_ = type.buffersize;
      }
      if (!free_.empty()) {
        buf = std::move(free_.back());
        free_.pop_back();
      } else if (outstanding_ >= 8) {
        return nullptr;
      }
      ++outstanding_;
    }
    // Allocation happens outside the lock. A recycled buffer already has the right size and keeps
    // its old picture, so whoever fills the frame must write all of it.
    if (buf.size() != type.buffersize)
      buf.assign(type.buffersize, 0);
    struct Holder {
      Backend::DeviceFrame frame;
      std::vector<std::uint8_t> data;
    };
    auto* h = new Holder;
    h->data = std::move(buf);
    h->frame.type = type;
    h->frame.data = h->data.data();
    auto self = shared_from_this();
    Backend::DeviceFrame* f = &h->frame;
    // The deleter holds a reference to the pool, so a consumer may keep a frame after the device
    // is gone. The buffer is moved back before the holder is deleted, so its memory is reused.
    return Backend::DeviceFramePtr(f, [self, h](const Backend::DeviceFrame*) {
      self->give(std::move(h->data));
      delete h;
    });
  }
  // Frames are handed out as const. The cast is meant for the stretch between take() and onFrame,
  // while the streaming thread is the sole owner.
  static std::uint8_t* writable(const Backend::DeviceFramePtr& p) {
    return const_cast<std::uint8_t*>(p->data);
  }

 private:
  void give(std::vector<std::uint8_t>&& data) {
    std::lock_guard l(mutex_);
    --outstanding_;
    if (data.size() == size_ && free_.size() < 8)
      free_.push_back(std::move(data));
  }
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::uint32_t size_ = 0;
  int outstanding_ = 0;
};

// An open camera. Setters change the state under mutex_ and mark the cached picture dirty; the
// streaming thread in run() picks the changes up at its next frame. Locks are taken in the order
// World mutex, then mutex_, because hooks arrive with the former held. def_ and items_ do not
// change after construction, so they are read without a lock.
class SimDevice : public Backend::IDevice {
 public:
  // The description is copied, so later reads need no World lock. The events object is not owned
  // and has to outlive the device, since the streaming thread calls it until the destructor has
  // joined.
  SimDevice(std::shared_ptr<World> world, std::size_t index, Backend::IDeviceEvents* events)
      : world_(std::move(world)), index_(index), events_(events) {
    {
      std::lock_guard l(world_->mutex);
      Unit& u = world_->units[index_];
      def_ = u.def;
      key_ = u.key;
      u.open = this;
      framesStopped_ = u.framesStopped;
      motion_ = u.motion;
    }
    // Needs at least one format. The camera starts on the first one: at full size for a ROI
    // format, at the first listed size otherwise.
    const FormatDef& f = def_.formats.front();
    format_ = {f.subtype, f.roi ? f.maxSize : f.sizes.front(), f.binning};
    formatIndex_ = 0;
    if (!def_.norms.empty())
      norm_ = def_.norms.front().name;
    auto rates = ratesLocked();
    fps_ = rates.empty() ? normRate() : rates.back();
    // Each property gets an entry in both maps, which lets the getters use at() without a
    // missing-key exception.
    for (const auto& p : def_.properties) {
      values_[p.key] = p.def;
      autos_[p.key] = p.autoDefault;
    }
    wb_[0] = wb_[1] = wb_[2] = 64;
    buildProperties();
  }

  ~SimDevice() override {
    {
      // The unit forgets the device first. Hooks reach it through that pointer with the World
      // mutex held, so once this block is left none can call into an object being destroyed.
      std::lock_guard l(world_->mutex);
      Unit& u = world_->units[index_];
      if (u.open == this)
        u.open = nullptr;
    }
    stopStreaming();
  }

  // ---- Hooks (World mutex held by the caller) ---------------------------------------
  void markLost() {
    {
      // The flag makes the loss final and reports it once. Setting stop_ ends the streaming loop,
      // but the thread is still joined later, in stopStreaming(). onDeviceLost runs after mutex_
      // is released but with the caller's World mutex still held, so its handler must not
      // enumerate or close the device on that thread.
      std::lock_guard l(mutex_);
      if (lost_)
        return;
      lost_ = true;
      stop_ = true;
    }
    cv_.notify_all();
    events_->onDeviceLost();
  }
  // The value is atomic, so the hook needs no mutex_. The loop checks it before composing each
  // frame.
  void setFramesStopped(bool s) { framesStopped_ = s; }
  void setMotion(int m) { motion_ = m; }
  // Adds one pending trigger, and each is worth one frame. Triggers that arrive with trigger mode
  // off are wiped when the mode is set or streaming starts.
  void trigger() {
    {
      std::lock_guard l(mutex_);
      ++triggers_;
    }
    cv_.notify_all();
  }
  // Renders from the settings in force at the call and shifts for the given number. The result
  // stays in RGB32 without the code strip or digits, so a comparison with a delivered frame has to
  // leave those areas out.
  bool reference(std::uint32_t frameNumber, std::vector<std::uint8_t>& rgb, SIZE& size) {
    std::lock_guard l(mutex_);
    PictureSettings ps = settingsLocked();
    renderScene(ps, rgb);
    size = ps.size;
    shiftRgb(rgb, size, shiftFor(frameNumber, size.cx));
    return true;
  }

  // ---- IDevice ---------------------------------------------------------------------
  Backend::DeviceInfo info() const override {
    Backend::DeviceInfo i;
    i.name = def_.name;
    i.uniqueName = def_.uniqueName;
    i.displayName = def_.displayName;
    i.hasSerial = def_.hasSerial;
    i.serial = def_.serial;
    i.key = key_;
    return i;
  }

  std::vector<Backend::FormatDesc> formats() override {
    std::vector<Backend::FormatDesc> out;
    for (const auto& f : def_.formats) {
      Backend::FormatDesc d;
      d.subtype = f.subtype;
      d.binning = f.binning;
      d.roi = f.roi;
      d.sizes = f.sizes;
      d.minSize = f.minSize;
      d.maxSize = f.maxSize;
      d.stepSize = f.stepSize;
      out.push_back(d);
    }
    return out;
  }

  Backend::FormatRequest currentFormat() override {
    std::lock_guard l(mutex_);
    return format_;
  }

  Error setFormat(const Backend::FormatRequest& req) override {
    std::lock_guard l(mutex_);
    for (std::size_t i = 0; i < def_.formats.size(); ++i) {
      const FormatDef& f = def_.formats[i];
      if (f.subtype != req.subtype || f.binning != req.binning)
        continue;
      bool ok = false;
      if (f.roi) {
        // Sizes must lie on the step grid counted from the minimum: with minimum 64 and step 16,
        // 640 fits because 576 divides by 16. A step of 0 is treated as 1, which avoids a division
        // by zero.
        ok = req.size.cx >= f.minSize.cx && req.size.cx <= f.maxSize.cx &&
             req.size.cy >= f.minSize.cy && req.size.cy <= f.maxSize.cy &&
             (req.size.cx - f.minSize.cx) % std::max(1L, f.stepSize.cx) == 0 &&
             (req.size.cy - f.minSize.cy) % std::max(1L, f.stepSize.cy) == 0;
      } else {
        ok = std::any_of(f.sizes.begin(), f.sizes.end(),
                         [&](const SIZE& s) { return s == req.size; });
      }
      // Several entries may share subtype and binning and differ in their sizes, so a size that
      // does not fit moves on to the next entry instead of failing.
      if (!ok)
        continue;
      format_ = req;
      formatIndex_ = i;
      // formatIndex_ must be set before this, because the rate list depends on the current format.
      // The loop keeps the last rate that fits: coming from 30 with a list of 7.5, 15, 25 it picks
      // 25. If none fits, the first entry stays.
      auto rates = ratesLocked();
      if (!rates.empty() && std::none_of(rates.begin(), rates.end(),
                                         [&](double r) { return std::fabs(r - fps_) < 1e-6; })) {
        // Keep the largest rate not above the old one.
        double pick = rates.front();
        for (double r : rates) {
          if (r <= fps_ + 1e-6)
            pick = r;
        }
        fps_ = pick;
      }
      if (rates.empty())
        fps_ = normRate();
      dirty_ = true;
      return Error();
    }
    return Error(eITEM_NOT_AVAILABLE, "no such format");
  }

  std::vector<std::string> norms() override {
    std::vector<std::string> n;
    for (const auto& d : def_.norms)
      n.push_back(d.name);
    return n;
  }
  std::string currentNorm() override {
    std::lock_guard l(mutex_);
    return norm_;
  }
  Error setNorm(const std::string& norm) override {
    std::lock_guard l(mutex_);
    for (const auto& d : def_.norms) {
      if (d.name == norm) {
        norm_ = norm;
        // The norm sets the rate just where neither the format nor the device has a rate list.
        // Otherwise the chosen rate stays as it is.
        if (ratesLocked().empty())
          fps_ = d.fps;
        return Error();
      }
    }
    return Error(eITEM_NOT_AVAILABLE, "no norm " + norm);
  }

  std::vector<std::string> inputChannels() override { return def_.channels; }
  int currentInputChannel() override {
    std::lock_guard l(mutex_);
    return def_.channels.empty() ? -1 : channel_;
  }
  Error setInputChannel(int index) override {
    std::lock_guard l(mutex_);
    if (index < 0 || index >= static_cast<int>(def_.channels.size()))
      return Error(eITEM_NOT_AVAILABLE);
    channel_ = index;
    dirty_ = true;
    return Error();
  }

  std::vector<double> frameRates() override {
    std::lock_guard l(mutex_);
    return ratesLocked();
  }
  double frameRate() override {
    std::lock_guard l(mutex_);
    return fps_;
  }
  Error setFrameRate(double fps) override {
    std::lock_guard l(mutex_);
    for (double r : ratesLocked()) {
      // The tolerance accepts a rate that was rounded on its way here, such as 29.97 for 29.9701.
      // The list's own value is stored, so later comparisons are exact.
      if (std::fabs(r - fps) < 1e-3) {
        fps_ = r;
        cv_.notify_all();
        return Error();
      }
    }
    return Error(eITEM_NOT_AVAILABLE, "no such frame rate");
  }

  bool hasFlipH() override { return def_.flipH; }
  bool hasFlipV() override { return def_.flipV; }
  bool flipH() override {
    std::lock_guard l(mutex_);
    return flipH_;
  }
  bool flipV() override {
    std::lock_guard l(mutex_);
    return flipV_;
  }
  Error setFlipH(bool f) override {
    if (!def_.flipH)
      return Error(eNOT_AVAILABLE);
    std::lock_guard l(mutex_);
    flipH_ = f;
    dirty_ = true;
    return Error();
  }
  Error setFlipV(bool f) override {
    if (!def_.flipV)
      return Error(eNOT_AVAILABLE);
    std::lock_guard l(mutex_);
    flipV_ = f;
    dirty_ = true;
    return Error();
  }

  int bayerStartPattern() override {
    std::lock_guard l(mutex_);
    // Reports a pattern for BY8 only. A grey format that carries a mosaic returns -1, like the
    // formats without one.
    return format_.subtype == MEDIASUBTYPE_BY8 ? static_cast<int>(def_.pattern) : -1;
  }

  bool hasExternalTransport() override { return def_.transport; }
  long transportMode() override {
    std::lock_guard l(mutex_);
    return transport_;
  }
  Error setTransportMode(long mode) override {
    static const long kModes[] = {4296, 4297, 4298, 4299, 4300, 4301, 4304, 4905};
    if (!def_.transport)
      return Error(eNOT_AVAILABLE);
    if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) {
      return Error(eINVALID_PARAM_VAL, "transport mode " + std::to_string(mode));
    }
    std::lock_guard l(mutex_);
    transport_ = mode;
    return Error();
  }

  std::vector<Backend::ItemDesc> properties() override { return items_; }

  HRESULT getState(const Backend::PropertyAddress& at, Backend::PropertyState& st) override {
    std::lock_guard l(mutex_);
    const PropertyDef* p = propertyOf(at.item);
    st = Backend::PropertyState();
    if (at.item == VCDID_TriggerMode && def_.trigger) {
      st.max = 1;
      return S_OK;
    }
    if (at.item == VCDID_PartialScanOffset && hasRoi()) {
      // The offset range follows the current format: an area 1280 wide with a frame of 640 at
      // binning 1 leaves 0..640, and the full frame leaves 0. A caller has to read it again after
      // setFormat.
      SIZE range = offsetRangeLocked();
      if (at.element == VCDElement_PartialScanOffsetX)
        st.max = range.cx;
      else if (at.element == VCDElement_PartialScanOffsetY)
        st.max = range.cy;
      else
        st.max = 1;
      st.delta = offsetStep();
      st.def = 0;
      if (at.element == VCDElement_PartialScanAutoCenter) {
        st.delta = 1;
        st.def = 1;
      }
      return S_OK;
    }
    if (p == nullptr)
      return E_INVALIDARG;
    if (at.element == VCDElement_Auto || at.element == VCDElement_OnePush) {
      st.max = 1;
      st.def = p->autoDefault ? 1 : 0;
      // One push has nothing to do while the automatic control runs, so it is offered in manual
      // mode only. For the same reason the value itself is read-only under automatic control.
      if (at.element == VCDElement_OnePush)
        st.available = !autos_.at(p->key);
      return S_OK;
    }
    st.min = p->min;
    st.max = p->max;
    st.def = p->def;
    st.readOnly = p->hasAuto && autos_.at(p->key);
    st.absMin = p->min * p->absScale;
    st.absMax = p->max * p->absScale;
    st.absDef = p->def * p->absScale;
    return S_OK;
  }

  HRESULT getValue(const Backend::PropertyAddress& at, long& value) override {
    std::lock_guard l(mutex_);
    if (lost_)
      return E_DEVICE_GONE;
    if (at.item == VCDID_TriggerMode && def_.trigger) {
      if (at.element != VCDElement_Value)
        return E_INVALIDARG;
      value = trigger_ ? 1 : 0;
      return S_OK;
    }
    if (at.item == VCDID_PartialScanOffset && hasRoi()) {
      if (at.element == VCDElement_PartialScanOffsetX)
        value = offX_;
      else if (at.element == VCDElement_PartialScanOffsetY)
        value = offY_;
      else if (at.element == VCDElement_PartialScanAutoCenter)
        value = autoCenter_ ? 1 : 0;
      else
        return E_INVALIDARG;
      return S_OK;
    }
    const PropertyDef* p = propertyOf(at.item);
    if (p == nullptr)
      return E_INVALIDARG;
    if (at.element == VCDElement_Auto) {
      value = autos_.at(p->key) ? 1 : 0;
      return S_OK;
    }
    // White balance keeps its three gains in wb_ and not in values_, so this test must come before
    // the general lookup, which would return the single stored value.
    if (isWhiteBalanceElement(at.element)) {
      value = wb_[wbIndex(at.element)];
      return S_OK;
    }
    value = values_.at(p->key);
    return S_OK;
  }

  HRESULT setValue(const Backend::PropertyAddress& at, long value) override {
    std::lock_guard l(mutex_);
    if (lost_)
      return E_DEVICE_GONE;
    if (at.item == VCDID_TriggerMode && def_.trigger) {
      if (at.element != VCDElement_Value)
        return E_INVALIDARG;
      trigger_ = value != 0;
      // Pending triggers are dropped on every write, so a newly enabled trigger mode waits for a
      // fresh one. The wake-up lets run() switch between waiting and free running at once.
      triggers_ = 0;
      cv_.notify_all();
      return S_OK;
    }
    if (at.item == VCDID_PartialScanOffset && hasRoi()) {
      // Offsets are stored as given and limited in settingsLocked() when the picture is drawn. An
      // offset too large for the present format thus comes back into effect after a switch to a
      // smaller frame.
      if (at.element == VCDElement_PartialScanOffsetX)
        offX_ = value;
      else if (at.element == VCDElement_PartialScanOffsetY)
        offY_ = value;
      else if (at.element == VCDElement_PartialScanAutoCenter)
        autoCenter_ = value != 0;
      else
        return E_INVALIDARG;
      dirty_ = true;
      return S_OK;
    }
    const PropertyDef* p = propertyOf(at.item);
    if (p == nullptr)
      return E_INVALIDARG;
    if (at.element == VCDElement_Auto) {
      autos_[p->key] = value != 0;
      // The automatic control settles on the neutral setting, the one the picture uses
      // under automatic mode; reading the value then reports it.
      if (value != 0) {
        values_[p->key] = p->def;
        if (p->key == "whitebalance")
          wb_[0] = wb_[1] = wb_[2] = p->def;
      }
    } else if (isWhiteBalanceElement(at.element)) {
      wb_[wbIndex(at.element)] = std::clamp(value, p->min, p->max);
    } else {
      values_[p->key] = std::clamp(value, p->min, p->max);
    }
    dirty_ = true;
    return S_OK;
  }

  HRESULT getAbsValue(const Backend::PropertyAddress& at, double& value) override {
    long v = 0;
    // getValue locks mutex_ itself and the mutex is not recursive, so the lock below may be taken
    // only after it returns.
    HRESULT hr = getValue({at.item, at.element, InterfaceKind::Range}, v);
    if (failed(hr))
      return hr;
    std::lock_guard l(mutex_);
    const PropertyDef* p = propertyOf(at.item);
    if (p == nullptr || !p->hasAbsolute)
      return E_INVALIDARG;
    value = v * p->absScale;
    return S_OK;
  }

  HRESULT setAbsValue(const Backend::PropertyAddress& at, double value) override {
    long v = 0;
    {
      // The block ends before setValue, which takes the same mutex. The result is rounded to a
      // whole step: with absScale 0.05 a value of 6.02 gives 120.4 and is set as 120, and setValue
      // then limits it to the range.
      std::lock_guard l(mutex_);
      const PropertyDef* p = propertyOf(at.item);
      if (p == nullptr || !p->hasAbsolute)
        return E_INVALIDARG;
      v = static_cast<long>(std::lround(value / p->absScale));
    }
    return setValue({at.item, at.element, InterfaceKind::Range}, v);
  }

  HRESULT push(const Backend::PropertyAddress& at) override {
    std::lock_guard l(mutex_);
    if (lost_)
      return E_DEVICE_GONE;
    if (at.item == VCDID_TriggerMode && at.element == VCDElement_SoftwareTrigger && def_.trigger) {
      // Counted rather than flagged, so two quick pushes give two frames.
      ++triggers_;
      cv_.notify_all();
      return S_OK;
    }
    const PropertyDef* p = propertyOf(at.item);
    if (p == nullptr || at.element != VCDElement_OnePush)
      return E_INVALIDARG;
    // One push: the camera settles the value once (white balance: balanced gains).
    if (p->key == "whitebalance") {
      wb_[0] = wb_[1] = wb_[2] = p->def;
    } else {
      values_[p->key] = p->def;
    }
    dirty_ = true;
    return S_OK;
  }

  Error startStreaming() override {
    // Ends a running stream first, since assigning to a joinable std::thread terminates the
    // program. It has to come before the lock, as it takes mutex_ itself. A lost device refuses to
    // start again and must be opened anew.
    stopStreaming();
    std::lock_guard l(mutex_);
    if (lost_)
      return Error(eDEVICE_INVALID);
    stop_ = false;
    triggers_ = 0;
    thread_ = std::thread([this] { run(); });
    return Error();
  }

  void stopStreaming() override {
    // The thread is moved out under the lock and joined without it, because run() needs mutex_ to
    // see stop_ and leave. A second call finds nothing to join. It must not be called from
    // onFrame, where the thread would join itself. After the return no further frame is delivered.
    std::thread t;
    {
      std::lock_guard l(mutex_);
      stop_ = true;
      t = std::move(thread_);
    }
    cv_.notify_all();
    if (t.joinable())
      t.join();
  }

 private:
  // ---- Settings ------------------------------------------------------------------------
  const PropertyDef* propertyOf(const GUID& item) const {
    for (const auto& p : def_.properties) {
      if (p.item == item)
        return &p;
    }
    return nullptr;
  }
  // Everything but red and green maps to 2, so callers check isWhiteBalanceElement first.
  static int wbIndex(const GUID& e) {
    return e == VCDElement_WhiteBalanceRed ? 0 : e == VCDElement_WhiteBalanceGreen ? 1 : 2;
  }
  bool hasRoi() const {
    return std::any_of(def_.formats.begin(), def_.formats.end(),
                       [](const FormatDef& f) { return f.roi; });
  }
  // Even offsets keep the first window pixel on the same Bayer phase and at the start of a chroma
  // pair. One such format is enough to make the step 2 for the whole device, whichever format is
  // active.
  long offsetStep() const {
    const bool even = def_.bayerData ||
                      std::any_of(def_.formats.begin(), def_.formats.end(), [](const FormatDef& f) {
                        return f.subtype == MEDIASUBTYPE_BY8 || f.subtype == MEDIASUBTYPE_UYVY ||
                               f.subtype == MEDIASUBTYPE_YUY2;
                      });
    return even ? 2 : 1;
  }
  // The area a ROI format cuts from: its maximum size (times binning); the whole scene
  // spans it. Fixed formats show the whole sensor.
  SIZE roiAreaLocked() const {
    const FormatDef& f = def_.formats[formatIndex_];
    if (!f.roi)
      return def_.sensor;
    return SIZE{f.maxSize.cx * f.binning, f.maxSize.cy * f.binning};
  }
  // Measured in sensor pixels: a 320-wide frame at binning 2 covers 640 of them, so an area of
  // 1280 leaves 640. The lower limit of 0 covers fixed formats whose frame is larger than the
  // sensor.
  SIZE offsetRangeLocked() const {
    const SIZE area = roiAreaLocked();
    return SIZE{std::max(0L, area.cx - format_.size.cx * format_.binning),
                std::max(0L, area.cy - format_.size.cy * format_.binning)};
  }
  double normRate() const {
    for (const auto& n : def_.norms) {
      if (n.name == norm_)
        return n.fps;
    }
    return def_.norms.empty() ? 30.0 : def_.norms.front().fps;
  }
  // A format's own list replaces the device's list. An empty result means the norm decides the
  // rate.
  std::vector<double> ratesLocked() const {
    const FormatDef& f = def_.formats[formatIndex_];
    if (!f.fps.empty())
      return f.fps;
    return def_.fps;
  }
  long valueOf(const char* key, long fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
  }
  bool autoOf(const char* key) const {
    auto it = autos_.find(key);
    return it != autos_.end() && it->second;
  }
  double defaultOf(const char* key) const {
    const PropertyDef* p = nullptr;
    for (const auto& q : def_.properties) {
      if (q.key == key)
        p = &q;
    }
    return p ? static_cast<double>(p->def) : 1.0;
  }

  // Turns the control values into picture factors. Missing properties fall back to neutral
  // settings where the lookup names one, and controls under automatic mode count as neutral.
  // rebuildLocked() and reference() both start here, so they draw the same picture.
  PictureSettings settingsLocked() const {
    PictureSettings s;
    s.size = format_.size;
    s.sensor = roiAreaLocked();
    const FormatDef& f = def_.formats[formatIndex_];
    if (f.roi) {
      const long ww = format_.size.cx * format_.binning, wh = format_.size.cy * format_.binning;
      SIZE range = offsetRangeLocked();
      // Limits the stored offset, then rounds it down to the step. With a range of 642 the centred
      // offset is 321, and a step of 2 makes it 320. Rounding down cannot leave the range.
      long ox = autoCenter_ ? range.cx / 2 : std::clamp(offX_, 0L, range.cx);
      long oy = autoCenter_ ? range.cy / 2 : std::clamp(offY_, 0L, range.cy);
      const long step = offsetStep();
      ox -= ox % step;
      oy -= oy % step;
      s.window = RECT{ox, oy, ox + ww, oy + wh};
    } else {
      s.window = RECT{0, 0, s.sensor.cx, s.sensor.cy};
    }
    // The input channel picks the scene: even channels show the bars and odd ones the gradient.
    s.variant = channel_;
    s.flipH = flipH_;
    s.flipV = flipV_;
    s.brightness = static_cast<int>(valueOf("brightness", 128));
    s.contrast = static_cast<int>(valueOf("contrast", 100));
    // A gain step is 0.05 dB: 120 steps are 6 dB, a factor of about 2.0.
    s.gain = autoOf("gain") ? 1.0 : std::pow(10.0, valueOf("gain", 0) * 0.05 / 20.0);
    s.exposure = autoOf("exposure") ? 1.0 : valueOf("exposure", 33333) / defaultOf("exposure");
    const bool wbAuto = autoOf("whitebalance");
    // A gain of 64 is a factor of 1 and 96 is 1.5. Under automatic control the factors stay at
    // their neutral 1.0.
    if (!wbAuto && propertyOf(VCDID_WhiteBalance)) {
      s.wbRed = wb_[0] / 64.0;
      s.wbGreen = wb_[1] / 64.0;
      s.wbBlue = wb_[2] / 64.0;
    }
    s.saturation = static_cast<int>(valueOf("saturation", 100));
    s.hue = static_cast<int>(valueOf("hue", 0));
    s.gamma = static_cast<int>(valueOf("gamma", 100));
    s.sharpness = static_cast<int>(valueOf("sharpness", 0));
    s.color = valueOf("colorenable", 1) != 0;
    return s;
  }

  void buildProperties() {
    using Backend::ElementDesc;
    using Backend::InterfaceDesc;
    // The first matching case decides how a value is offered: white balance by its key, then a
    // string list, then a switch, and a plain range for the rest. White balance gets three colour
    // elements and no general value element. Auto and one push are added independently of that
    // choice.
    for (const auto& p : def_.properties) {
      Backend::ItemDesc item{p.item, p.name, {}};
      if (p.key == "whitebalance") {
        item.elements.push_back(
            {VCDElement_WhiteBalanceRed, L"White Balance Red", {{InterfaceKind::Range, {}, {}}}});
        item.elements.push_back(
            {VCDElement_WhiteBalanceBlue, L"White Balance Blue", {{InterfaceKind::Range, {}, {}}}});
        item.elements.push_back({VCDElement_WhiteBalanceGreen,
                                 L"White Balance Green",
                                 {{InterfaceKind::Range, {}, {}}}});
      } else if (!p.list.empty()) {
        item.elements.push_back(
            {VCDElement_Value, L"Value", {{InterfaceKind::MapStrings, p.list, {}}}});
      } else if (p.isSwitch) {
        item.elements.push_back({VCDElement_Value, L"Value", {{InterfaceKind::Switch, {}, {}}}});
      } else {
        ElementDesc value{VCDElement_Value, L"Value", {{InterfaceKind::Range, {}, {}}}};
        if (p.hasAbsolute)
          value.interfaces.push_back({InterfaceKind::AbsoluteValue, {}, p.unit});
        item.elements.push_back(value);
      }
      if (p.hasAuto)
        item.elements.push_back({VCDElement_Auto, L"Auto", {{InterfaceKind::Switch, {}, {}}}});
      if (p.hasOnePush)
        item.elements.push_back(
            {VCDElement_OnePush, L"One Push", {{InterfaceKind::Button, {}, {}}}});
      items_.push_back(item);
    }
    if (def_.trigger) {
      items_.push_back(
          {VCDID_TriggerMode,
           L"Trigger",
           {{VCDElement_Value, L"Enable", {{InterfaceKind::Switch, {}, {}}}},
            {VCDElement_SoftwareTrigger, L"Software Trigger", {{InterfaceKind::Button, {}, {}}}}}});
    }
    if (hasRoi()) {
      items_.push_back(
          {VCDID_PartialScanOffset,
           L"Partial scan",
           {{VCDElement_PartialScanOffsetX, L"X Offset", {{InterfaceKind::Range, {}, {}}}},
            {VCDElement_PartialScanOffsetY, L"Y Offset", {{InterfaceKind::Range, {}, {}}}},
            {VCDElement_PartialScanAutoCenter,
             L"Auto-center",
             {{InterfaceKind::Switch, {}, {}}}}}});
    }
  }

  // ---- Frames ------------------------------------------------------------------------------
  long shiftFor(std::uint32_t number, long width) const {
    if (width <= 0)
      return 0;
    // The product is formed in 64 bits so that large frame numbers do not overflow. Motion 2,
    // number 1000 and width 640 give 2000 % 640 = 80.
    long s = static_cast<long>((static_cast<std::uint64_t>(motion_.load()) * number) %
                               static_cast<std::uint64_t>(width));
    // An odd width can leave an odd remainder: 800 % 641 is 159 and becomes 158. Even shifts keep
    // chroma pairs and the Bayer phase intact.
    return s & ~1L;
  }
  // out(x) = picture(x + shift), wrapping.
  static void shiftRgb(std::vector<std::uint8_t>& rgb, SIZE size, long shift) {
    if (shift == 0)
      return;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(size.cx * 4));
    for (long y = 0; y < size.cy; ++y) {
      std::uint8_t* r = rgb.data() + y * size.cx * 4;
      std::memcpy(row.data(), r, row.size());
      std::memcpy(r, row.data() + shift * 4, static_cast<std::size_t>((size.cx - shift) * 4));
      std::memcpy(r + (size.cx - shift) * 4, row.data(), static_cast<std::size_t>(shift * 4));
    }
  }

  // Renders the picture in the device format (mutex_ held).
  void rebuildLocked() {
    PictureSettings ps = settingsLocked();
    std::vector<std::uint8_t> rgb;
    renderScene(ps, rgb);
    const tColorformatEnum cf = getColorformatFromSubtype(format_.subtype);
    // Rendered through viewOf: rows in the subtype's order, marked by a positive height.
    baseType_ = FrameTypeInfo::make(cf, ps.size.cx, ps.size.cy);
    base_.assign(baseType_.buffersize, 0);
    Pixels::ConstImageView src(rgb.data(), ps.size.cx, ps.size.cy, ps.size.cx * 4, eRGB32);
    Pixels::ImageView dst = Pixels::viewOf(base_.data(), baseType_);
    // A mosaic keeps one colour sample per pixel. It is also used for grey formats flagged as
    // Bayer data, where a plain conversion would give luminance instead.
    if (cf == eBY8 || def_.bayerData) {
      Pixels::mosaic(src, dst, def_.pattern);
    } else {
      Pixels::convert(src, dst);
    }
    dirty_ = false;
  }

  // Rotates each row of the cached picture by the shift and writes it to the frame. Rows are taken
  // as packed without padding, width times bytes per pixel. The rotation works within a row, so it
  // suits either row order. All of out is overwritten, as recycled buffers need.
  void compose(std::uint8_t* out, std::uint32_t number) {
    const long w = baseType_.width, h = baseType_.height;
    const long bpp = baseType_.getBitsPerPixel() / 8;
    const long stride = w * bpp;
    // In these two modes the last shift is kept, so the picture stands still while the stamped
    // number goes on counting.
    const long frozen = transport_ == 4297 || transport_ == 4298;
    if (!frozen)
      lastShift_ = shiftFor(number, w);
    const long s = lastShift_ * bpp;
    for (long y = 0; y < h; ++y) {
      const std::uint8_t* src = base_.data() + y * stride;
      std::uint8_t* dst = out + y * stride;
      std::memcpy(dst, src + s, static_cast<std::size_t>(stride - s));
      if (s)
        std::memcpy(dst + stride - s, src, static_cast<std::size_t>(s));
    }
    // Stamped last, so the code and digits are not moved along with the picture.
    stampFrameNumber(out, SIZE{w, h}, baseType_.getColorformat(), number);
  }

  // The streaming thread. It holds mutex_ except while it waits and while it delivers, so a frame
  // is composed from one consistent set of settings. Each pass waits for a trigger or the next due
  // time, then builds and hands over at most one frame.
  void run() {
    auto next = steady_clock::now();
    std::unique_lock l(mutex_);
    while (!stop_) {
      if (trigger_) {
        cv_.wait(l, [&] { return stop_ || triggers_ > 0 || !trigger_; });
        if (stop_)
          break;
        if (!trigger_) {
          // Trigger mode was switched off while waiting. The due time is old by now, so it is set
          // to the present to avoid a burst of late frames.
          next = steady_clock::now();
          continue;
        }
        --triggers_;
      } else {
        // A true result means stop or trigger mode, and the loop starts over to handle it. A false
        // one means the due time has come.
        if (cv_.wait_until(l, next, [&] { return stop_ || trigger_; }))
          continue;
        // 25 fps gives 40 ms. The floor of 0.1 fps avoids a division by zero and limits the period
        // to 10 s.
        const auto period =
            duration_cast<steady_clock::duration>(duration<double>(1.0 / std::max(0.1, fps_)));
        // Counted from the due time and not from now, so small delays do not add up and the
        // average rate holds.
        next += period;
        const auto now = steady_clock::now();
        if (next < now - milliseconds(500))
          next = now + period;  // fell far behind: resynchronise
      }
      // The pace goes on while frames are held back, and no number is used up, so numbering
      // continues without a gap. Triggers arriving meanwhile are consumed without a frame.
      if (framesStopped_.load() || lost_)
        continue;
      if (dirty_ || base_.empty())
        rebuildLocked();
      // Null when consumers hold all the buffers. The frame is then skipped before the counter
      // moves, so this kind of drop leaves no gap in the numbers either.
      auto frame = pool_->take(baseType_);
      if (!frame)
        continue;
      // The first frame is number 1. The counter is not reset by startStreaming(), so numbers go
      // on rising over restarts until the device is closed.
      const std::uint32_t number = ++counter_;
      compose(FramePool::writable(frame), number);
      auto* f = const_cast<Backend::DeviceFrame*>(frame.get());
      f->desc.FrameNumber = number;
      f->desc.SampleStart = now100ns();
      // The end lies one frame period after the start, 400,000 units at 25 fps.
      f->desc.SampleEnd =
          f->desc.SampleStart + static_cast<REFERENCE_TIME>(1e7 / std::max(0.1, fps_));
      // The lock is released for the callback, so the consumer may call setters from it and a slow
      // one does not block other threads. Settings may differ afterwards; the loop reads them
      // afresh on its next pass.
      l.unlock();
      events_->onFrame(std::move(frame));
      l.lock();
    }
  }

  std::shared_ptr<World> world_;
  std::size_t index_;
  Backend::IDeviceEvents* events_;
  DeviceDef def_;
  std::string key_;
  std::vector<Backend::ItemDesc> items_;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stop_ = true;
  bool lost_ = false;
  std::atomic<bool> framesStopped_{false};
  std::atomic<int> motion_{2};
  Backend::FormatRequest format_;
  std::size_t formatIndex_ = 0;
  std::string norm_;
  int channel_ = 0;
  double fps_ = 30.0;
  bool flipH_ = false, flipV_ = false;
  long transport_ = 4296;
  std::map<std::string, long> values_;
  std::map<std::string, bool> autos_;
  // In the order red, green, blue, as wbIndex() assigns them.
  long wb_[3] = {64, 64, 64};
  bool trigger_ = false;
  int triggers_ = 0;
  long offX_ = 0, offY_ = 0;
  bool autoCenter_ = true;
  // Set by changes that alter the unshifted picture and cleared by rebuildLocked(). A new setting
  // that shapes the picture has to set it, or the old picture stays in use.
  bool dirty_ = true;
  std::uint32_t counter_ = 0;
  long lastShift_ = 0;
  FrameTypeInfo baseType_;
  std::vector<std::uint8_t> base_;
  std::shared_ptr<FramePool> pool_ = std::make_shared<FramePool>();
};

// Owns the list of cameras and hands out devices that share its World, so a device stays usable
// after the backend is gone. The hooks find the cameras only between start() and stop().
class SimBackend : public Backend::IBackend {
 public:
  explicit SimBackend(std::vector<DeviceDef> defs) : world_(std::make_shared<World>()) {
    for (std::size_t i = 0; i < defs.size(); ++i) {
      Unit u;
      u.def = std::move(defs[i]);
      // Keys follow the order of the description, "sim:0", "sim:1" and so on. They do not depend
      // on which cameras are connected, so a camera keeps its key when it is unplugged and plugged
      // in again.
      u.key = "sim:" + std::to_string(i);
      u.motion = u.def.motion;
      world_->units.push_back(std::move(u));
    }
  }
  ~SimBackend() override { stop(); }

  std::string name() const override { return "sim"; }

  Error start(std::function<void()> devicesChanged) override {
    {
      std::lock_guard l(world_->mutex);
      world_->changed = std::move(devicesChanged);
    }
    std::lock_guard g(gWorldMutex);
    // The backend started last is the one the hooks act on.
    gWorld = world_;
    return Error();
  }

  void stop() override {
    {
      std::lock_guard l(world_->mutex);
      world_->changed = nullptr;
    }
    std::lock_guard g(gWorldMutex);
    // Clears the pointer only if it still leads to this World, so stopping one backend does not
    // detach another that was started after it.
    if (gWorld.lock() == world_)
      gWorld.reset();
  }

  std::vector<Backend::DeviceInfo> enumerate() override {
    std::lock_guard l(world_->mutex);
    std::vector<Backend::DeviceInfo> out;
    for (const auto& u : world_->units) {
      if (!u.connected)
        continue;
      Backend::DeviceInfo i;
      i.name = u.def.name;
      i.uniqueName = u.def.uniqueName;
      i.displayName = u.def.displayName;
      i.hasSerial = u.def.hasSerial;
      i.serial = u.def.serial;
      i.key = u.key;
      out.push_back(i);
    }
    return out;
  }

  std::unique_ptr<Backend::IDevice> open(const std::string& key, Backend::IDeviceEvents* events,
                                         Error& error) override {
    std::size_t index = 0;
    {
      std::lock_guard l(world_->mutex);
      auto it = std::find_if(world_->units.begin(), world_->units.end(),
                             [&](const Unit& u) { return u.key == key; });
      // An unplugged camera is reported like an unknown key. One already open gives a different
      // error, so a caller can tell the two apart.
      if (it == world_->units.end() || !it->connected) {
        error = Error(eDEVICE_NOT_FOUND, "the simulated device is not connected");
        return nullptr;
      }
      if (it->open != nullptr) {
        error = Error(eDEVICE_IN_USE, "the device is open in another grabber");
        return nullptr;
      }
      index = static_cast<std::size_t>(it - world_->units.begin());
    }
    return std::make_unique<SimDevice>(world_, index, events);
  }

 private:
  std::shared_ptr<World> world_;
};

// Runs fn on the unit with that display name (World mutex held).
template <class F>
bool withUnit(const std::wstring& displayName, F&& fn) {
  // The callback returns true when the list of devices has changed, and the listener is then told.
  // Only the first unit with the name is used. The result says whether a unit was found, not
  // whether anything changed.
  auto world = currentWorld();
  if (!world)
    return false;
  std::function<void()> changed;
  bool found = false;
  {
    std::lock_guard l(world->mutex);
    for (auto& u : world->units) {
      if (u.def.displayName != displayName)
        continue;
      found = true;
      if (fn(u))
        changed = world->changed;
      break;
    }
  }
  // Called after the mutex is released, because the listener may well call enumerate(), which
  // locks it again.
  if (changed)
    changed();
  return found;
}

}  // namespace

// ---- Hooks -----------------------------------------------------------------------------

bool unplugDevice(const std::wstring& displayName) {
  return withUnit(displayName, [](Unit& u) {
    if (!u.connected)
      return false;
    // Cleared before the device is told, so the unit already counts as absent when the loss is
    // reported. Unplugging a camera twice still returns true but notifies nobody the second time.
    u.connected = false;
    if (u.open)
      u.open->markLost();
    return true;
  });
}

bool plugDevice(const std::wstring& displayName) {
  return withUnit(displayName, [](Unit& u) {
    if (u.connected)
      return false;
    // A device that was open during the unplugging stays lost. It has to be closed before the
    // camera can be opened again, since the unit still points to it.
    u.connected = true;
    return true;
  });
}

bool setFramesStopped(const std::wstring& displayName, bool stopped) {
  return withUnit(displayName, [&](Unit& u) {
    u.framesStopped = stopped;
    if (u.open)
      u.open->setFramesStopped(stopped);
    return false;
  });
}

// Needs an open device, as triggers are counted there; for a closed camera the result is false.
bool fireTrigger(const std::wstring& displayName) {
  bool open = false;
  bool found = withUnit(displayName, [&](Unit& u) {
    if (u.open) {
      u.open->trigger();
      open = true;
    }
    return false;
  });
  return found && open;
}

bool setMotion(const std::wstring& displayName, int pixelsPerFrame) {
  // Odd values are refused, in line with the even shifts that chroma pairs and Bayer cells need.
  if (pixelsPerFrame < 0 || pixelsPerFrame % 2 != 0)
    return false;
  return withUnit(displayName, [&](Unit& u) {
    u.motion = pixelsPerFrame;
    if (u.open)
      u.open->setMotion(pixelsPerFrame);
    return false;
  });
}

bool renderReferencePicture(const std::wstring& displayName, std::uint32_t frameNumber,
                            std::vector<std::uint8_t>& rgb32, SIZE& size) {
  bool ok = false;
  withUnit(displayName, [&](Unit& u) {
    if (u.open)
      ok = u.open->reference(frameNumber, rgb32, size);
    return false;
  });
  return ok;
}

std::optional<std::uint32_t> decodeFrameNumber(const std::uint8_t* data,
                                               const FrameTypeInfo& type) {
  // A negative height is valid and marks the other row order, so only zero is turned away.
  if (data == nullptr || type.width <= 0 || type.height == 0)
    return std::nullopt;
  const long w = type.width, h = type.height < 0 ? -type.height : type.height;
  // Luminance of the whole picture, top line first.
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(w * h));
  Pixels::ImageView g{grey.data(), w, h, w, eY800};
  Pixels::ConstImageView src = Pixels::viewOf(data, type);
  if (src.format == eBY8)
    src.format = eY800;  // the code is grey, so raw Bayer reads as it is
  if (!Pixels::convert(src, g))
    return std::nullopt;
  auto at = [&](long x, long y) { return grey[static_cast<std::size_t>(y * w + x)]; };
  // Lines along the four borders, kCodeRows / 2 in from the edge, read both ways.
  struct Line {
    long length;
    std::function<int(long)> sample;
  };
  // Row 4 lies in the middle of the 8-row strip, which leaves a margin on both sides.
  const long in = kCodeRows / 2;
  std::vector<Line> lines;
  if (h > in && w > 0) {
    // Four borders in two directions cover every mix of quarter turns and mirroring, since the
    // strip then lies along one of these lines.
    lines.push_back({w, [&](long i) { return at(i, in); }});
    lines.push_back({w, [&](long i) { return at(w - 1 - i, in); }});
    lines.push_back({w, [&](long i) { return at(i, h - 1 - in); }});
    lines.push_back({w, [&](long i) { return at(w - 1 - i, h - 1 - in); }});
  }
  if (w > in && h > 0) {
    lines.push_back({h, [&](long i) { return at(in, i); }});
    lines.push_back({h, [&](long i) { return at(in, h - 1 - i); }});
    lines.push_back({h, [&](long i) { return at(w - 1 - in, i); }});
    lines.push_back({h, [&](long i) { return at(w - 1 - in, h - 1 - i); }});
  }
  for (const auto& line : lines) {
    // The same formula as in stampFrameNumber(), applied to the length of the line. For 640 the
    // cell is 16 and the samples fall at 8, 24, 40 and so on, in the middle of each cell.
    const long cell = (line.length / kCodeCells) & ~1L;
    if (cell < 2)
      continue;
    std::uint64_t bits = 0;
    for (int i = 0; i < kCodeCells; ++i) {
      bits = bits << 1 | (line.sample(i * cell + cell / 2) >= 128 ? 1u : 0u);
    }
    // The top 8 of the 40 bits must match the sync byte; the lower 32 are the number. A line read
    // backwards or across the picture normally fails here, and the first match wins.
    if ((bits >> 32) == kCodeSync)
      return static_cast<std::uint32_t>(bits & 0xFFFFFFFFu);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> decodeFrameNumber(const MemBuffer& buffer) {
  return decodeFrameNumber(buffer.getPtr(), buffer.getFrameType());
}

}  // namespace Orbelin::Sim

namespace Orbelin::Backend {

std::unique_ptr<IBackend> createSimBackend() {
  std::string xml;
  const char* path = std::getenv("ZORVI_CAMERAS");
  // Unset, empty and "builtin" all select the built-in cameras. Anything else is taken as a file
  // path.
  if (path != nullptr && *path != '\0' && std::strcmp(path, "builtin") != 0) {
    Error error;
    if (!Sim::readDescriptionFile(path, xml, error)) {
      setLastError(error);
      return nullptr;
    }
  } else {
    xml = Sim::builtinDescription();
  }
  std::vector<Sim::DeviceDef> defs;
  Error error;
  // Both sources pass through the same parser. On failure the error goes to setLastError and the
  // caller gets null, so no backend starts with part of a description.
  if (!Sim::parseDescription(xml, defs, error)) {
    setLastError(error);
    return nullptr;
  }
  return std::make_unique<Sim::SimBackend>(std::move(defs));
}

}  // namespace Orbelin::Backend
