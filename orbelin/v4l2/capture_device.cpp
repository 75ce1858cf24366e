/*
 * Runs one V4L2 capture device: it lists formats, norms, inputs and controls, changes them, and
 * turns driver buffers into library frames. open() builds the object and lets it through only
 * after probe() has read the device and claimed it. startStreaming() maps and queues the buffers
 * and starts a thread, which dequeues each buffer, converts it into pooled memory, passes it to
 * events_ and requeues it. Settings the driver refuses during streaming are either rejected or
 * applied in a short stop and restart. Signs of a vanished device lead to lose(), which reports it
 * once.
 */
#include "orbelin/v4l2/capture_device.h"

#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>

#include "orbelin/debayer.h"
#include "orbelin/properties.h"
#include "orbelin/v4l2/library_types.h"

namespace Orbelin::V4l2 {

namespace {

constexpr std::uint32_t kBufferCount = 4;
// These caps bound the enumeration loops, which otherwise end when the driver refuses an index. A
// driver that accepts any index therefore cannot hold up opening forever.
constexpr int kMaxFormats = 128;
constexpr int kMaxSizes = 512;
constexpr int kMaxIntervals = 128;
constexpr int kMaxInputs = 64;
constexpr int kMaxStandards = 128;
// Longest wait of one poll. The loop looks at stop_ again after it, so even without a wake-up a
// stop is noticed within about a quarter of a second.
constexpr int kPollMs = 250;
// Waits that report an error although DQBUF has nothing to say; after this
// many in a row (about a second) the stream counts as broken.
constexpr int kMaxPollErrors = 50;

std::string errnoText(int e) {
  return std::strerror(e);
}

SIZE sizeOf(Size s) {
  return {static_cast<long>(s.width), static_cast<long>(s.height)};
}

std::int64_t nowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// The registry keeps plain pointers and owns nothing. A device has to take itself out before it
// dies, which the destructor of CaptureDevice does as its first step.
void DeviceRegistry::add(CaptureDevice* device) {
  std::lock_guard lock(mutex_);
  devices_.push_back(device);
}

void DeviceRegistry::remove(CaptureDevice* device) {
  std::lock_guard lock(mutex_);
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
}

// Tells the devices opened from this node. The lock stays held during the calls, so a device being
// destroyed on another thread waits in remove() and cannot disappear halfway through its
// notification.
void DeviceRegistry::nodeRemoved(const std::string& node) {
  std::lock_guard lock(mutex_);
  for (auto* d : devices_) {
    if (d->node() == node)
      d->nodeRemoved();
  }
}

std::size_t DeviceRegistry::size() const {
  std::lock_guard lock(mutex_);
  return devices_.size();
}

REFERENCE_TIME referenceTimeNow() {
  return std::chrono::duration_cast<std::chrono::duration<REFERENCE_TIME, std::ratio<1, 10000000>>>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Converts the driver's time stamp to the library's clock by way of its age, so the two clocks
// need no common zero point. Stamps that are not monotonic, or are zero, give the current time
// instead.
REFERENCE_TIME referenceTimeOf(const v4l2_buffer& buffer) {
  const std::int64_t now = referenceTimeNow();
  const bool monotonic =
      (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  if (!monotonic || (buffer.timestamp.tv_sec == 0 && buffer.timestamp.tv_usec == 0))
    return now;
  const std::int64_t stamp = static_cast<std::int64_t>(buffer.timestamp.tv_sec) * 1000000000 +
                             static_cast<std::int64_t>(buffer.timestamp.tv_usec) * 1000;
  // Nanoseconds since the buffer was stamped. A frame stamped 5 ms ago has an age of 5,000,000 ns,
  // so 50,000 units of 100 ns are taken off the current reference time.
  const std::int64_t age = nowNs(CLOCK_MONOTONIC) - stamp;
  if (age < 0 || age > 60LL * 1000000000)
    return now;  // not a stamp of this stream
  return now - age / 100;
}

// Frames handed to the library live in recycled memory blocks; a block goes
// back to the pool when the last holder of its frame lets go.
class CaptureDevice::FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // Returns an empty frame with a block of exactly the given size and gives the caller write
  // access through memory. That pointer is valid only as long as the frame is held, because the
  // frame's deleter takes the block away.
  Backend::DeviceFramePtr make(std::size_t bytes, std::vector<std::uint8_t>*& memory) {
    std::unique_ptr<std::vector<std::uint8_t>> block;
    {
      std::lock_guard lock(mutex_);
      // Blocks of another size are left over from an earlier format. They are freed as they turn
      // up, so after a format change the pool clears itself without a separate flush.
      while (!free_.empty() && !block) {
        block = std::move(free_.back());
        free_.pop_back();
        if (block->size() != bytes)
          block.reset();
      }
    }
    if (!block)
      block = std::make_unique<std::vector<std::uint8_t>>(bytes);
    struct Held {
      Backend::DeviceFrame frame;
      std::unique_ptr<std::vector<std::uint8_t>> block;
    };
    auto* held = new Held{{}, std::move(block)};
    held->frame.data = held->block->data();
    memory = held->block.get();
    // A weak reference lets a frame outlive the device. If the pool still exists when the last
    // holder lets go, the block is returned to it; otherwise the block is freed together with
    // held.
    std::weak_ptr<FramePool> pool = weak_from_this();
    return Backend::DeviceFramePtr(&held->frame, [held, pool](const Backend::DeviceFrame*) {
      if (auto p = pool.lock())
        p->give(std::move(held->block));
      delete held;
    });
  }

 private:
  void give(std::unique_ptr<std::vector<std::uint8_t>> block) {
    std::lock_guard lock(mutex_);
    // At most eight idle blocks are kept. A further one is freed here, so a burst of frames held
    // at the same time does not tie up its memory for good.
    if (free_.size() < 8)
      free_.push_back(std::move(block));
  }
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_;
};

// ---------------------------------------------------------------------------

CaptureDevice::CaptureDevice(std::unique_ptr<Device> device, std::string node,
                             Backend::DeviceInfo info, Backend::IDeviceEvents* events,
                             std::shared_ptr<DeviceRegistry> registry)
    : device_(std::move(device)),
      node_(std::move(node)),
      info_(std::move(info)),
      events_(events),
      registry_(std::move(registry)),
      pool_(std::make_shared<FramePool>()) {}

// The device is registered only once probe() has succeeded, so the registry does not reach a
// half-read one. On failure the destructor still calls remove(), which does nothing for a pointer
// that was not added.
std::unique_ptr<CaptureDevice> CaptureDevice::open(std::unique_ptr<Device> device, std::string node,
                                                   Backend::DeviceInfo info,
                                                   Backend::IDeviceEvents* events,
                                                   const std::shared_ptr<DeviceRegistry>& registry,
                                                   Error& error) {
  std::unique_ptr<CaptureDevice> d(
      new CaptureDevice(std::move(device), std::move(node), std::move(info), events, registry));
  error = d->probe();
  if (error.isError())
    return nullptr;
  if (registry)
    registry->add(d.get());
  return d;
}

// The order matters: leaving the registry first shuts out removal notices, then the capture thread
// ends, and last comes the wait for a loss report still running. An onDeviceLost handler must
// therefore not destroy the device itself, since the join would wait for its own thread.
CaptureDevice::~CaptureDevice() {
  if (registry_)
    registry_->remove(this);
  stopStreaming();
  std::lock_guard lock(lostMutex_);
  if (lostNotifier_.joinable())
    lostNotifier_.join();
}

// Turns an errno value into a library error and has a side effect: ENODEV and ENXIO mark the
// device as lost. Zero gives no error, so a call's result can be passed in directly, as setFlip()
// does.
Error CaptureDevice::errorOf(int e, const char* what) {
  if (e == 0)
    return {};
  if (e == ENODEV || e == ENXIO) {
    lose();
    return Error(eDEVICE_INVALID, std::string(what) + ": the device is gone");
  }
  if (e == EBUSY)
    return Error(eDEVICE_IN_USE, std::string(what) + ": the device is in use by another program");
  return Error(eBACKEND_ERROR, std::string(what) + ": " + errnoText(e));
}

// The counterpart of errorOf() for property calls: it passes the status through unchanged but
// marks the device as lost when the status says so.
HRESULT CaptureDevice::checked(HRESULT hr) {
  if (hr == E_DEVICE_GONE)
    lose();
  return hr;
}

// May be called from the capture thread as well as from a caller's thread. The atomic exchange
// lets just the first call through, so the loss is reported once and a single notifier thread is
// started.
void CaptureDevice::lose() {
  if (lost_.exchange(true))
    return;
  std::lock_guard lock(lostMutex_);
  // Told from a thread of our own, never from inside the caller's call.
  lostNotifier_ = std::thread([this] { events_->onDeviceLost(); });
}

// ---------------------------------------------------------------------------

Error CaptureDevice::probe() {
  int e = readFamilies();
  if (e)
    return errorOf(e, "reading the formats");
  if (families_.empty())
    return Error(eBACKEND_ERROR, "the device offers no format that can be shown");

  v4l2_input in{};
  for (int i = 0; i < kMaxInputs; ++i) {
    in = {};
    in.index = static_cast<std::uint32_t>(i);
    if (device_->ioctl(VIDIOC_ENUMINPUT, &in) != 0)
      break;
    inputs_.push_back(cardText(in.name, sizeof in.name));
  }
  e = readNorms();
  if (e == ENODEV)
    return errorOf(e, "reading the video standards");
  e = controls_.load(*device_);
  if (e)
    return errorOf(e, "reading the controls");
  readCrop();

  // Claim the device by setting its format: a device that another program
  // streams from refuses with EBUSY. A current format that cannot be shown
  // is replaced by the first one that can.
  e = readFormat();
  if (e)
    return errorOf(e, "reading the format");
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix = pix_;
  // Looks for a showable family that matches both the current pixel format and the current size.
  // If there is one, the S_FMT below sets what the device already has and serves purely as the
  // claim.
  const Family* family = nullptr;
  for (const auto& f : families_) {
    if (f.mapping.fourcc != pix_.pixelformat)
      continue;
    for (const auto& s : f.sizes) {
      if (sizeFits(s, {pix_.width, pix_.height}))
        family = &f;
    }
    if (family)
      break;
  }
  // Nothing matched, so the first family is taken, and the lists are ordered cheapest conversion
  // first. A size range starts at its maximum, a fixed size has its value in min.
  if (!family) {
    family = &families_.front();
    Size s =
        family->sizes.front().isRange() ? family->sizes.front().max : family->sizes.front().min;
    fmt.fmt.pix.pixelformat = family->mapping.fourcc;
    fmt.fmt.pix.width = s.width;
    fmt.fmt.pix.height = s.height;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
  }
  e = device_->ioctl(VIDIOC_S_FMT, &fmt);
  if (e)
    return errorOf(e, "opening");
  mapping_ = family->mapping;
  // S_FMT may adjust what it was given, so the format in force is read back before anything relies
  // on pix_. The crop is read again for the same reason, as drivers may move it along with the
  // format.
  e = readFormat();
  if (e)
    return errorOf(e, "reading the format");
  if (cropBounds_)
    readCrop();
  return {};
}

// Rebuilds families_ from the driver's list, skipping pixel formats without a mapping or a usable
// size. Pointers from familyFor() point into this vector and do not survive the call. EINVAL is
// the normal end of the list; another error is returned and leaves families_ empty.
int CaptureDevice::readFamilies() {
  families_.clear();
  std::vector<Family> native;
  std::vector<Family> swapped;
  std::vector<Family> decoded;
  for (int i = 0; i < kMaxFormats; ++i) {
    v4l2_fmtdesc d{};
    d.index = static_cast<std::uint32_t>(i);
    d.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    int e = device_->ioctl(VIDIOC_ENUM_FMT, &d);
    if (e == EINVAL)
      break;
    if (e)
      return e;
    auto mappings = mapPixelFormat(d.pixelformat);
    if (mappings.empty())
      continue;
    std::vector<v4l2_frmsizeenum> sizes;
    for (int k = 0; k < kMaxSizes; ++k) {
      v4l2_frmsizeenum s{};
      s.index = static_cast<std::uint32_t>(k);
      s.pixel_format = d.pixelformat;
      e = device_->ioctl(VIDIOC_ENUM_FRAMESIZES, &s);
      if (e == ENODEV)
        return e;
      if (e)
        break;
      sizes.push_back(s);
      // A stepwise or continuous entry describes the whole range by itself, so there is no second
      // index to ask for. Discrete sizes come one per index.
      if (s.type != V4L2_FRMSIZE_TYPE_DISCRETE)
        break;
    }
    auto descs = describeFrameSizes(sizes);
    if (descs.empty()) {
      // A driver that does not list sizes: ask for the extremes.
      Size lo{}, hi{};
      // TRY_FMT answers with the nearest size the driver supports and leaves the device unchanged.
      // Asking for 1x1 and 16384x16384 thus yields the smallest and the largest size; answers in
      // another pixel format are ignored, which leaves that size at zero.
      for (auto [want, out] : {std::pair<Size, Size*>{{1, 1}, &lo}, {{16384, 16384}, &hi}}) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.pixelformat = d.pixelformat;
        f.fmt.pix.width = want.width;
        f.fmt.pix.height = want.height;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        e = device_->ioctl(VIDIOC_TRY_FMT, &f);
        if (e == ENODEV)
          return e;
        if (e == 0 && f.fmt.pix.pixelformat == d.pixelformat)
          *out = {f.fmt.pix.width, f.fmt.pix.height};
      }
      if (lo.width && hi.width && lo.width <= hi.width && lo.height <= hi.height) {
        // Equal extremes mean one fixed size. Otherwise a range in steps of 2 is assumed;
        // setFormat() compares the driver's answer with the request, so a size in it that the
        // driver does not take is still refused there.
        if (lo == hi)
          descs.push_back({lo, lo, {0, 0}});
        else
          descs.push_back({lo, hi, {2, 2}});
      }
    }
    if (descs.empty())
      continue;
    // One pixel format may serve several colour formats. Each mapping becomes a family of its own
    // with the same sizes, sorted by what its conversion costs.
    for (const auto& m : mappings) {
      Family f{m, descs};
      switch (m.conversion) {
        case Conversion::Copy:
          native.push_back(f);
          break;
        case Conversion::SwapRB24:
          swapped.push_back(f);
          break;
        case Conversion::DecodeJpeg:
          decoded.push_back(f);
          break;
      }
    }
  }
  // Where two pixel formats give one colour format and size, the cheaper one
  // is found first.
  for (auto* list : {&native, &swapped, &decoded})
    families_.insert(families_.end(), list->begin(), list->end());
  return 0;
}

// Joins the bits of the driver's standards, which may overlap, and splits the sum into single
// norms. A device without standards ends with an empty list and success; only ENODEV counts as a
// failure.
int CaptureDevice::readNorms() {
  norms_.clear();
  v4l2_std_id all = 0;
  for (int i = 0; i < kMaxStandards; ++i) {
    v4l2_standard s{};
    s.index = static_cast<std::uint32_t>(i);
    int e = device_->ioctl(VIDIOC_ENUMSTD, &s);
    if (e == ENODEV)
      return e;
    if (e)
      break;
    all |= s.id;
  }
  norms_ = splitStandards(all);
  return 0;
}

int CaptureDevice::readFormat() {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  int e = device_->ioctl(VIDIOC_G_FMT, &fmt);
  if (e)
    return e;
  pix_ = fmt.fmt.pix;
  return 0;
}

// No usable bounds means no adjustable crop: cropBounds_ is emptied and crop_ keeps its old, then
// unused, value. If the bounds are known but the crop cannot be read, the full bounds stand in for
// it.
void CaptureDevice::readCrop() {
  v4l2_selection s{};
  s.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  s.target = V4L2_SEL_TGT_CROP_BOUNDS;
  if (device_->ioctl(VIDIOC_G_SELECTION, &s) != 0 || s.r.width == 0 || s.r.height == 0) {
    cropBounds_.reset();
    return;
  }
  cropBounds_ = s.r;
  s.target = V4L2_SEL_TGT_CROP;
  if (device_->ioctl(VIDIOC_G_SELECTION, &s) == 0)
    crop_ = s.r;
  else
    crop_ = *cropBounds_;
}

// Returns the first family that has this subtype and accepts this size, or null. Because of the
// order of families_, a plain copy wins over a red/blue swap, and that over decoding JPEG.
const CaptureDevice::Family* CaptureDevice::familyFor(const GUID& subtype, SIZE size) const {
  if (size.cx <= 0 || size.cy <= 0)
    return nullptr;
  Size s{static_cast<std::uint32_t>(size.cx), static_cast<std::uint32_t>(size.cy)};
  for (const auto& f : families_) {
    if (subtypeOf(f.mapping.colour) != subtype)
      continue;
    for (const auto& d : f.sizes) {
      if (sizeFits(d, s))
        return &f;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

std::vector<Backend::FormatDesc> CaptureDevice::formats() {
  std::vector<Backend::FormatDesc> out;
  for (const auto& f : families_) {
    GUID subtype = subtypeOf(f.mapping.colour);
    // Fixed sizes of a family are gathered into one description, while each range becomes a
    // description of its own marked roi. A family with both kinds therefore gives several entries
    // with the same subtype.
    Backend::FormatDesc fixed;
    fixed.subtype = subtype;
    for (const auto& d : f.sizes) {
      if (d.isRange()) {
        Backend::FormatDesc roi;
        roi.subtype = subtype;
        roi.roi = true;
        roi.minSize = sizeOf(d.min);
        roi.maxSize = sizeOf(d.max);
        roi.stepSize = sizeOf(d.step);
        out.push_back(roi);
      } else {
        fixed.sizes.push_back(sizeOf(d.min));
      }
    }
    if (!fixed.sizes.empty())
      out.push_back(fixed);
  }
  return out;
}

Backend::FormatRequest CaptureDevice::currentFormat() {
  Backend::FormatRequest r;
  r.subtype = subtypeOf(mapping_.colour);
  r.size = {static_cast<long>(pix_.width), static_cast<long>(pix_.height)};
  r.binning = 1;
  return r;
}

Error CaptureDevice::setFormat(const Backend::FormatRequest& request) {
  if (lost_)
    return Error(eDEVICE_INVALID);
  if (streaming_)
    return Error(eNOT_ALLOWED_WHILE_LIVE);
  if (request.binning != 1)
    return Error(eITEM_NOT_AVAILABLE, "the device has no binning");
  const Family* family = familyFor(request.subtype, request.size);
  if (!family)
    return Error(eITEM_NOT_AVAILABLE, "the device has no such format");
  // Kept for the way back: S_FMT may succeed and still select something else, and a failed request
  // must leave the old format in force.
  const v4l2_pix_format before = pix_;
  const PixelMapping beforeMapping = mapping_;
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  fmt.fmt.pix.pixelformat = family->mapping.fourcc;
  fmt.fmt.pix.width = static_cast<std::uint32_t>(request.size.cx);
  fmt.fmt.pix.height = static_cast<std::uint32_t>(request.size.cy);
  fmt.fmt.pix.field = V4L2_FIELD_ANY;
  int e = device_->ioctl(VIDIOC_S_FMT, &fmt);
  if (e)
    return errorOf(e, "setting the format");
  if (fmt.fmt.pix.pixelformat != family->mapping.fourcc ||
      fmt.fmt.pix.width != static_cast<std::uint32_t>(request.size.cx) ||
      fmt.fmt.pix.height != static_cast<std::uint32_t>(request.size.cy)) {
    // The driver chose another format: put the old one back.
    v4l2_format old{};
    old.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    old.fmt.pix = before;
    device_->ioctl(VIDIOC_S_FMT, &old);
    readFormat();
    mapping_ = beforeMapping;
    return Error(eITEM_NOT_AVAILABLE, "the device does not take that format");
  }
  mapping_ = family->mapping;
  e = readFormat();
  if (e)
    return errorOf(e, "reading the format");
  if (cropBounds_) {
    // The crop keeps its place where the new size allows, or is centred.
    long x = crop_.left - cropBounds_->left;
    long y = crop_.top - cropBounds_->top;
    // With auto-centring the old place is dropped. Bounds 1280 wide and a new width of 640 leave
    // 640 of travel, so x becomes 320. Otherwise an old offset of 700 would be clamped to 640 to
    // keep the window inside the bounds.
    if (autoCenter_) {
      x = roiMaxX() / 2;
      y = roiMaxY() / 2;
    }
    long d = roiDelta();
    x = std::clamp(x - x % d, 0L, roiMaxX());
    y = std::clamp(y - y % d, 0L, roiMaxY());
    applyCrop(x, y);
  }
  return {};
}

// ---------------------------------------------------------------------------

std::vector<std::string> CaptureDevice::norms() {
  std::vector<std::string> names;
  for (const auto& n : norms_)
    names.push_back(n.name);
  return names;
}

std::string CaptureDevice::currentNorm() {
  if (norms_.empty())
    return {};
  v4l2_std_id id = 0;
  int e = device_->ioctl(VIDIOC_G_STD, &id);
  if (e) {
    if (e == ENODEV)
      lose();
    return {};
  }
  // The driver may report a set of several standards, so a shared bit is enough and the first
  // match in norms_ gives the name. setNorm() in contrast demands an exact match, since it selects
  // one norm.
  for (const auto& n : norms_) {
    if (n.id & id)
      return n.name;
  }
  return {};
}

Error CaptureDevice::setNorm(const std::string& norm) {
  if (lost_)
    return Error(eDEVICE_INVALID);
  if (norms_.empty())
    return Error(eNOT_AVAILABLE, "the device has no video norms");
  v4l2_std_id id = normIdOf(norm);
  if (!id || std::none_of(norms_.begin(), norms_.end(), [&](auto& n) { return n.id == id; }))
    return Error(eITEM_NOT_AVAILABLE, "the device has no norm " + norm);
  if (streaming_)
    return Error(eNOT_ALLOWED_WHILE_LIVE);
  int e = device_->ioctl(VIDIOC_S_STD, &id);
  if (e)
    return errorOf(e, "setting the video norm");
  // Frame sizes and rates follow the norm.
  e = readFamilies();
  if (!e)
    e = readFormat();
  if (e)
    return errorOf(e, "reading the formats");
  if (cropBounds_)
    readCrop();
  return {};
}

std::vector<std::string> CaptureDevice::inputChannels() {
  // A single input (a web camera's "Camera 1") is no choice.
  if (inputs_.size() < 2)
    return {};
  return inputs_;
}

int CaptureDevice::currentInputChannel() {
  // Matches inputChannels(), which hides a single input: without a choice the answer is 0 and the
  // driver is not asked.
  if (inputs_.size() < 2)
    return 0;
  int index = 0;
  int e = device_->ioctl(VIDIOC_G_INPUT, &index);
  if (e == ENODEV)
    lose();
  return e ? 0 : index;
}

// What the device offers depends on the input, so the lists are read again from the outside in:
// standards first, then the formats, then the format now in force.
Error CaptureDevice::setInputChannel(int index) {
  if (lost_)
    return Error(eDEVICE_INVALID);
  if (index < 0 || static_cast<std::size_t>(index) >= inputs_.size())
    return Error(eITEM_NOT_AVAILABLE, "the device has no such input channel");
  if (streaming_)
    return Error(eNOT_ALLOWED_WHILE_LIVE);
  int e = device_->ioctl(VIDIOC_S_INPUT, &index);
  if (e)
    return errorOf(e, "setting the input channel");
  // Each input has its own standards.
  e = readNorms();
  if (!e)
    e = readFamilies();
  if (!e)
    e = readFormat();
  if (e)
    return errorOf(e, "reading the input's formats");
  return {};
}

// ---------------------------------------------------------------------------

std::vector<v4l2_frmivalenum> CaptureDevice::intervals() const {
  std::vector<v4l2_frmivalenum> list;
  for (int i = 0; i < kMaxIntervals; ++i) {
    v4l2_frmivalenum iv{};
    iv.index = static_cast<std::uint32_t>(i);
    // Intervals are asked for the current pixel format and size, so the list has to be fetched
    // anew after a format change. As with sizes, an entry that is not discrete covers the whole
    // range and ends the loop.
    iv.pixel_format = pix_.pixelformat;
    iv.width = pix_.width;
    iv.height = pix_.height;
    if (device_->ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0)
      break;
    list.push_back(iv);
    if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE)
      break;
  }
  return list;
}

bool CaptureDevice::hasTimePerFrame() const {
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return device_->ioctl(VIDIOC_G_PARM, &p) == 0 &&
         (p.parm.capture.capability & V4L2_CAP_TIMEPERFRAME);
}

std::vector<double> CaptureDevice::frameRates() {
  if (!hasTimePerFrame())
    return {};
  auto rates = describeFrameRates(intervals());
  std::reverse(rates.begin(), rates.end());
  return rates;
}

double CaptureDevice::frameRate() {
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  int e = device_->ioctl(VIDIOC_G_PARM, &p);
  if (e) {
    if (e == ENODEV)
      lose();
    return 0.0;
  }
  return intervalToFps(p.parm.capture.timeperframe);
}

Error CaptureDevice::setFrameRate(double fps) {
  if (lost_)
    return Error(eDEVICE_INVALID);
  // Written as a negated comparison so that NaN is refused along with zero and negative rates;
  // infinity needs the second test.
  if (!(fps > 0.0) || !std::isfinite(fps))
    return Error(eINVALID_PARAM_VAL, "no frame rate");
  if (!hasTimePerFrame())
    return Error(eNOT_AVAILABLE, "the device has a fixed frame rate");
  auto list = intervals();
  // The direct conversion is the fallback for a driver that lists no suitable interval. Where
  // chooseInterval() finds a listed one, that one is used instead.
  v4l2_fract interval = fpsToInterval(fps);
  if (auto chosen = chooseInterval(list, fps))
    interval = *chosen;
  // Builds the request anew at each call, because S_PARM writes the driver's answer into the
  // structure and the change may have to run twice, the second time from whileStopped().
  auto change = [&] {
    v4l2_streamparm p{};
    p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    p.parm.capture.timeperframe = interval;
    return device_->ioctl(VIDIOC_S_PARM, &p);
  };
  int e = change();
  // Some drivers change the interval only while the stream is off. EBUSY during our own streaming
  // is taken as that case and retried with the stream paused; without streaming it means another
  // program.
  if (e == EBUSY && streaming_)
    e = whileStopped(change);
  if (e)
    return errorOf(e, "setting the frame rate");
  return {};
}

// ---------------------------------------------------------------------------

bool CaptureDevice::hasFlip(std::uint32_t id) const {
  const ControlInfo* c = controls_.byId(id);
  return c && !(c->flags & V4L2_CTRL_FLAG_READ_ONLY);
}

bool CaptureDevice::flip(std::uint32_t id) {
  if (!controls_.byId(id))
    return false;
  std::int64_t v = 0;
  int e = Controls::read(*device_, id, v);
  if (e == ENODEV)
    lose();
  return e == 0 && v != 0;
}

Error CaptureDevice::setFlip(std::uint32_t id, bool on) {
  if (lost_)
    return Error(eDEVICE_INVALID);
  if (!hasFlip(id))
    return Error(eNOT_AVAILABLE, "the device cannot flip");
  if (streaming_)
    return Error(eNOT_ALLOWED_WHILE_LIVE);
  Error error = errorOf(Controls::write(*device_, id, on ? 1 : 0), "flipping");
  // A sensor that flips reads out its Bayer cells the other way round; the
  // driver reports the new order in the format.
  if (!error.isError())
    readFormat();
  return error;
}

// Gives the start of the Bayer pattern, or -1 when the format in use is not BY8 or has no known
// order. It goes by pix_, which setFlip() reads again, and not by mapping_, which still holds the
// order from before a flip.
int CaptureDevice::bayerStartPattern() {
  if (mapping_.colour != Colour::BY8)
    return -1;
  for (const auto& m : mapPixelFormat(pix_.pixelformat)) {
    switch (m.bayer) {
      case BayerOrder::BGGR:
        return eBG;
      case BayerOrder::GBRG:
        return eGB;
      case BayerOrder::GRBG:
        return eGR;
      case BayerOrder::RGGB:
        return eRG;
      case BayerOrder::None:
        break;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------

long CaptureDevice::roiDelta() const {
  // Bayer cells are two pixels wide and high. Odd offsets would shift the colour pattern, so BY8
  // moves in steps of 2.
  return mapping_.colour == Colour::BY8 ? 2 : 1;
}
long CaptureDevice::roiMaxX() const {
  // The room left for moving the window: bounds 1280 wide and an image of 640 give 640. It is 0
  // when there are no bounds or the image is larger than them.
  return cropBounds_ ? std::max<long>(0, long(cropBounds_->width) - long(pix_.width)) : 0;
}
long CaptureDevice::roiMaxY() const {
  return cropBounds_ ? std::max<long>(0, long(cropBounds_->height) - long(pix_.height)) : 0;
}

// Moves the crop window to x, y, counted from the corner of the bounds; the driver wants absolute
// positions, so the corner is added. With bounds starting at 8, x = 100 becomes left = 108.
// cropBounds_ must be set.
int CaptureDevice::applyCrop(long x, long y) {
  auto change = [&] {
    v4l2_selection s{};
    s.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    s.target = V4L2_SEL_TGT_CROP;
    s.r.left = cropBounds_->left + static_cast<std::int32_t>(x);
    s.r.top = cropBounds_->top + static_cast<std::int32_t>(y);
    s.r.width = pix_.width;
    s.r.height = pix_.height;
    int e = device_->ioctl(VIDIOC_S_SELECTION, &s);
    // S_SELECTION writes back the rectangle it really applied, so crop_ records the driver's
    // choice, which may differ from the request. On failure the old value stays.
    if (e == 0)
      crop_ = s.r;
    return e;
  };
  int e = change();
  if (e == EBUSY && streaming_)
    e = whileStopped(change);
  return e;
}

namespace {
bool isRoiElement(const GUID& element) {
  return element == VCDElement_PartialScanOffsetX || element == VCDElement_PartialScanOffsetY ||
         element == VCDElement_PartialScanAutoCenter;
}
}  // namespace

HRESULT CaptureDevice::roiState(const Backend::PropertyAddress& at,
                                Backend::PropertyState& s) const {
  s = {};
  if (at.element == VCDElement_PartialScanAutoCenter) {
    if (at.kind != Backend::InterfaceKind::Switch)
      return E_NOINTERFACE;
    s.min = 0;
    s.max = 1;
    s.def = 0;
    return S_OK;
  }
  if (at.kind != Backend::InterfaceKind::Range)
    return E_NOINTERFACE;
  s.min = 0;
  s.max = at.element == VCDElement_PartialScanOffsetX ? roiMaxX() : roiMaxY();
  s.delta = roiDelta();
  // The centre, rounded down to the step. With max = 646 and a step of 2, half is 323 and the
  // default is 322.
  s.def = s.max / 2 - (s.max / 2) % s.delta;
  // The offsets are reported as unavailable while auto-centring is on, in step with roiSet(),
  // which then refuses to write them.
  s.available = !autoCenter_;
  return S_OK;
}

HRESULT CaptureDevice::roiGet(const Backend::PropertyAddress& at, long& value) const {
  if (at.element == VCDElement_PartialScanAutoCenter) {
    if (at.kind != Backend::InterfaceKind::Switch)
      return E_NOINTERFACE;
    value = autoCenter_ ? 1 : 0;
    return S_OK;
  }
  if (at.kind != Backend::InterfaceKind::Range)
    return E_NOINTERFACE;
  value = at.element == VCDElement_PartialScanOffsetX ? crop_.left - cropBounds_->left
                                                      : crop_.top - cropBounds_->top;
  return S_OK;
}

HRESULT CaptureDevice::roiSet(const Backend::PropertyAddress& at, long value) {
  if (at.element == VCDElement_PartialScanAutoCenter) {
    if (at.kind != Backend::InterfaceKind::Switch)
      return E_NOINTERFACE;
    // Switching on moves the window to the centre at once, by the same rounding as the default in
    // roiState(). Switching off leaves it where it is and just frees the offsets for writing.
    autoCenter_ = value != 0;
    if (!autoCenter_)
      return S_OK;
    long d = roiDelta();
    return checked(statusOf(
        applyCrop(roiMaxX() / 2 - (roiMaxX() / 2) % d, roiMaxY() / 2 - (roiMaxY() / 2) % d)));
  }
  if (at.kind != Backend::InterfaceKind::Range)
    return E_NOINTERFACE;
  if (autoCenter_)
    return E_ACCESSDENIED;
  const bool isX = at.element == VCDElement_PartialScanOffsetX;
  if (value < 0 || value > (isX ? roiMaxX() : roiMaxY()) || value % roiDelta() != 0)
    return E_INVALIDARG;
  // The driver takes both offsets in one rectangle, so the axis that is not being set is filled in
  // from the crop in force.
  long x = isX ? value : crop_.left - cropBounds_->left;
  long y = isX ? crop_.top - cropBounds_->top : value;
  return checked(statusOf(applyCrop(x, y)));
}

std::vector<Backend::ItemDesc> CaptureDevice::properties() {
  auto items = controls_.items();
  if (hasRoi()) {
    Backend::ItemDesc roi;
    roi.id = VCDID_PartialScanOffset;
    roi.name = L"Partial Scan Offset";
    roi.elements.push_back(
        {VCDElement_PartialScanOffsetX, L"X Offset", {{Backend::InterfaceKind::Range, {}, {}}}});
    roi.elements.push_back(
        {VCDElement_PartialScanOffsetY, L"Y Offset", {{Backend::InterfaceKind::Range, {}, {}}}});
    roi.elements.push_back({VCDElement_PartialScanAutoCenter,
                            L"Auto-center",
                            {{Backend::InterfaceKind::Switch, {}, {}}}});
    items.push_back(std::move(roi));
  }
  return items;
}

HRESULT CaptureDevice::getState(const Backend::PropertyAddress& at, Backend::PropertyState& s) {
  if (lost_)
    return E_DEVICE_GONE;
  if (hasRoi() && at.item == VCDID_PartialScanOffset && isRoiElement(at.element))
    return roiState(at, s);
  const ControlInfo* c = controls_.at(at.item, at.element);
  if (!c)
    return E_NOINTERFACE;
  return controls_.state(*c, at.kind, s);
}

HRESULT CaptureDevice::getValue(const Backend::PropertyAddress& at, long& value) {
  if (lost_)
    return E_DEVICE_GONE;
  if (hasRoi() && at.item == VCDID_PartialScanOffset && isRoiElement(at.element))
    return roiGet(at, value);
  const ControlInfo* c = controls_.at(at.item, at.element);
  if (!c)
    return E_NOINTERFACE;
  if (at.kind == Backend::InterfaceKind::AbsoluteValue) {
    double abs = 0.0;
    HRESULT hr = checked(controls_.getAbs(*device_, *c, abs));
    // Whole numbers are all this call can return, so the value is rounded: 2.5 becomes 3. On
    // failure the caller's value is left untouched.
    if (succeeded(hr))
      value = std::lround(abs);
    return hr;
  }
  return checked(controls_.get(*device_, *c, at.kind, value));
}

HRESULT CaptureDevice::setValue(const Backend::PropertyAddress& at, long value) {
  if (lost_)
    return E_DEVICE_GONE;
  if (hasRoi() && at.item == VCDID_PartialScanOffset && isRoiElement(at.element))
    return roiSet(at, value);
  const ControlInfo* c = controls_.at(at.item, at.element);
  if (!c)
    return E_NOINTERFACE;
  return checked(controls_.set(*device_, *c, at.kind, value, nullptr));
}

HRESULT CaptureDevice::getAbsValue(const Backend::PropertyAddress& at, double& value) {
  if (lost_)
    return E_DEVICE_GONE;
  const ControlInfo* c = controls_.at(at.item, at.element);
  if (!c)
    return E_NOINTERFACE;
  return checked(controls_.getAbs(*device_, *c, value));
}

HRESULT CaptureDevice::setAbsValue(const Backend::PropertyAddress& at, double value) {
  if (lost_)
    return E_DEVICE_GONE;
  const ControlInfo* c = controls_.at(at.item, at.element);
  if (!c)
    return E_NOINTERFACE;
  return checked(controls_.setAbs(*device_, *c, value, nullptr));
}

HRESULT CaptureDevice::push(const Backend::PropertyAddress& at) {
  if (lost_)
    return E_DEVICE_GONE;
  const ControlInfo* c = controls_.at(at.item, at.element);
  if (!c)
    return E_NOINTERFACE;
  return checked(controls_.push(*device_, *c, nullptr));
}

// ---------------------------------------------------------------------------

Error CaptureDevice::allocateBuffers() {
  v4l2_requestbuffers req{};
  req.count = kBufferCount;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  int e = device_->ioctl(VIDIOC_REQBUFS, &req);
  if (e)
    return errorOf(e, "starting the stream");
  // The driver may grant another number of buffers than requested. From here on the granted count
  // is used, and the size of buffers_ stands for it.
  if (req.count == 0)
    return Error(eBACKEND_ERROR, "the driver gave no buffers");
  for (std::uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer b{};
    b.index = i;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    e = device_->ioctl(VIDIOC_QUERYBUF, &b);
    if (e) {
      releaseBuffers();
      return errorOf(e, "starting the stream");
    }
    int error = 0;
    void* p = device_->mmap(b.length, b.m.offset, &error);
    if (!p) {
      releaseBuffers();
      // A failed mapping without an error code is reported as EINVAL, because errorOf(0) would
      // mean success and streaming would go on without the buffer.
      return errorOf(error ? error : EINVAL, "mapping the stream buffers");
    }
    buffers_.push_back({p, b.length});
  }
  return {};
}

// Unmaps first and then asks for zero buffers, which frees them in the driver, since drivers may
// refuse to free memory that is still mapped. It also works on a partly filled list, as
// allocateBuffers() needs when it fails midway.
void CaptureDevice::releaseBuffers() {
  for (auto& b : buffers_)
    device_->munmap(b.address, b.length);
  buffers_.clear();
  v4l2_requestbuffers req{};
  req.count = 0;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  device_->ioctl(VIDIOC_REQBUFS, &req);
}

// Hands the buffers to the driver and then switches the stream on. It serves the restart too,
// because STREAMOFF takes every buffer out of the driver's queues while the mappings stay valid.
int CaptureDevice::queueAll() {
  for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
    v4l2_buffer b{};
    b.index = i;
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    int e = device_->ioctl(VIDIOC_QBUF, &b);
    if (e)
      return e;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  return device_->ioctl(VIDIOC_STREAMON, &type);
}

void CaptureDevice::startThread() {
  // This state belongs to the capture loop and is set before the thread exists. Starting from
  // lastFrameNumber_ keeps the numbers rising over a restart, although drivers begin their
  // sequence again at STREAMON.
  stop_ = false;
  streamBase_ = lastFrameNumber_;
  firstSequence_.reset();
  v4l2_streamparm p{};
  p.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  frameDuration_ = 0;
  // Length of a frame in 100 ns units: 1/30 s gives 333333. It stays 0 when the driver reports no
  // interval, and frames then end at the time they start.
  if (device_->ioctl(VIDIOC_G_PARM, &p) == 0 && p.parm.capture.timeperframe.denominator)
    frameDuration_ =
        static_cast<REFERENCE_TIME>(10000000.0 * p.parm.capture.timeperframe.numerator /
                                    p.parm.capture.timeperframe.denominator);
  thread_ = std::thread([this] { captureLoop(); });
}

void CaptureDevice::stopThread() {
  if (!thread_.joinable())
    return;
  // The flag has to be set before the wake-up, otherwise the loop could wake, find nothing to do
  // and wait again. As this joins the capture thread, it must not be called from onFrame, which
  // runs on that thread.
  stop_ = true;
  device_->interrupt();
  thread_.join();
  // A wake-up that the loop did not see is dropped, so the next poll waits.
  device_->poll(0);
}

Error CaptureDevice::startStreaming() {
  if (lost_)
    return Error(eDEVICE_INVALID, "the device is gone");
  if (streaming_)
    return {};
  Error error = allocateBuffers();
  if (error.isError())
    return error;
  int e = queueAll();
  // Some buffers may already be queued, so STREAMOFF takes them back before they are unmapped. The
  // device is then as it was before the call and a new start can be tried.
  if (e) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    device_->ioctl(VIDIOC_STREAMOFF, &type);
    releaseBuffers();
    return errorOf(e, "starting the stream");
  }
  streaming_ = true;
  startThread();
  return {};
}

void CaptureDevice::stopStreaming() {
  if (!streaming_)
    return;
  // The thread has to be gone before the buffers are, since it reads from their mappings.
  stopThread();
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  device_->ioctl(VIDIOC_STREAMOFF, &type);
  releaseBuffers();
  streaming_ = false;
}

// Applies a change that the driver refuses during streaming, by stopping the stream around it. The
// buffers stay allocated and mapped, so this suits settings that leave the frame size alone. The
// stream is restarted even if the change failed, and that failure is returned.
int CaptureDevice::whileStopped(const std::function<int()>& change) {
  stopThread();
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  device_->ioctl(VIDIOC_STREAMOFF, &type);
  int e = change();
  int restart = queueAll();
  if (restart) {
    // Called for its side effect of marking a vanished device as lost. The first failure is the
    // one returned: that of the change if it had one, otherwise that of the restart.
    errorOf(restart, "restarting the stream");
    return e ? e : restart;
  }
  startThread();
  return e;
}

// Body of the capture thread. It ends when stop_ is set or, after lose(), when the stream breaks;
// the thread then stays joinable until stopThread() collects it.
void CaptureDevice::captureLoop() {
  int pollErrors = 0;
  while (!stop_) {
    PollResult r = device_->poll(kPollMs);
    if (stop_)
      break;
    if (r == PollResult::Timeout || r == PollResult::Interrupted)
      continue;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    int e = device_->ioctl(VIDIOC_DQBUF, &b);
    if (e == EAGAIN) {
      // A poll error alone is not taken as the end, since DQBUF may still have a frame. The pause
      // keeps such a phase from spinning, and the count goes back to zero only when a buffer is
      // dequeued.
      if (r == PollResult::Error && ++pollErrors >= kMaxPollErrors) {
        lose();
        return;
      }
      if (r == PollResult::Error)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (e) {
      // ENODEV: unplugged; EIO and the rest: the device broke the stream.
      lose();
      return;
    }
    pollErrors = 0;
    // Taken from the first buffer even if it is damaged and not delivered, so that its loss shows
    // as a gap in the frame numbers.
    if (!firstSequence_)
      firstSequence_ = b.sequence;
    if (b.index < buffers_.size() && !(b.flags & V4L2_BUF_FLAG_ERROR) && b.bytesused > 0)
      deliver(b);
    // Skipped and damaged buffers are requeued as well. Without that each one would be missing
    // from the driver's queue, and after a few the stream would stand still.
    b.flags = 0;
    e = device_->ioctl(VIDIOC_QBUF, &b);
    if (e) {
      lose();
      return;
    }
  }
}

void CaptureDevice::deliver(const v4l2_buffer& b) {
  const std::size_t stride = colourStride(mapping_.colour, pix_.width);
  // Drivers fill RGB rows top line first; repacking stores them bottom line first, the
  // subtype's order, so the frame is marked with a positive height.
  FrameLayout out{pix_.width, pix_.height, stride, storedBottomUp(mapping_.colour)};
  FrameTypeInfo type(subtypeOf(mapping_.colour), static_cast<long>(pix_.width),
                     static_cast<long>(pix_.height), static_cast<std::uint32_t>(out.bytes()));
  std::vector<std::uint8_t>* memory = nullptr;
  auto frame = pool_->make(out.bytes(), memory);
  // The driver's byte count is limited to the mapped length, so the conversion does not read past
  // the mapping.
  const std::size_t used = std::min<std::size_t>(b.bytesused, buffers_[b.index].length);
  std::string why;
  if (!convertFrame(mapping_, static_cast<const std::uint8_t*>(buffers_[b.index].address), used,
                    pix_.bytesperline, out, memory->data(), &jpeg_, &why))
    return;  // a corrupt frame is dropped; the frame numbers show the gap
  // Counts from the stream's first sequence number. With a base of 100, a first sequence of 7 and
  // now 9, the number is 103; if buffer 8 was dropped, 102 is missing. The unsigned difference
  // also holds when the driver's counter wraps.
  std::uint32_t number = streamBase_ + (b.sequence - *firstSequence_) + 1;
  // Keeps the numbers rising for drivers that repeat or reset their sequence. One that reports 0
  // throughout gives base + 1 each time, and this turns it into a plain count of delivered frames.
  if (number <= lastFrameNumber_)
    number = lastFrameNumber_ + 1;
  lastFrameNumber_ = number;
  // The frame type is read-only for its receivers. Writing is fine at this point because nobody
  // else holds the frame yet, so the fields must be complete before onFrame() gets it.
  auto* f = const_cast<Backend::DeviceFrame*>(frame.get());
  f->type = type;
  f->desc.FrameNumber = number;
  f->desc.SampleStart = referenceTimeOf(b);
  f->desc.SampleEnd = f->desc.SampleStart + frameDuration_;
  // Runs on the capture thread, and the buffer is requeued only after it returns. The receiver may
  // keep the frame, which has its own memory, but a slow handler leaves the driver with one buffer
  // less.
  events_->onFrame(std::move(frame));
}

}  // namespace Orbelin::V4l2
