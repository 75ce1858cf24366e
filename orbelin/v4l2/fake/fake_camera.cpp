/*
 * Answers V4L2 ioctls, mmap and poll from memory, so that a capture client runs without a kernel
 * driver. Open handles forward their calls to a shared camera, whose mutex guards format,
 * controls, buffers and stream state. A client sets a format, requests, maps and queues buffers,
 * starts the stream, then repeats poll, dequeue and queue. Requesting buffers makes a handle the
 * owner and shuts other handles out of streaming until it frees them or closes. Frames are made
 * when poll or dequeue looks at the clock, or on demand through pushFrames. A small system layer
 * plugs and unplugs cameras and tells its listeners.
 */
#include "orbelin/v4l2/fake/fake_camera.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

namespace Orbelin::V4l2::Fake {

namespace {

using Clock = std::chrono::steady_clock;

// Fills a fixed-size text field. Zeroing first and copying at most N - 1 bytes keeps the text
// terminated; a 40-character name in a 32-byte field is cut to 31.
template <std::size_t N>
void copyText(std::uint8_t (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}
// The same for fields that the kernel headers declare as plain char, such as the name in
// v4l2_query_ext_ctrl.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

// Bits per pixel of an uncompressed format. Formats not listed count as one byte per pixel, so
// callers test compressed() before relying on the result.
std::uint32_t bitsOf(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return 16;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return 24;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_ABGR32:
      return 32;
    default:
      return 8;
  }
}

bool compressed(std::uint32_t fourcc) {
  return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

// A zero denominator gives 0 seconds instead of a division by zero; catchUpClock makes no timed
// frames for such an interval.
double seconds(const v4l2_fract& f) {
  return f.denominator == 0 ? 0.0 : static_cast<double>(f.numerator) / f.denominator;
}

Clock::duration durationOf(const v4l2_fract& f) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds(f)));
}

// Granularity of the buffer offsets that reqbufs hands out for mmap.
constexpr std::uint32_t kPage = 4096;

}  // namespace

// One open handle.
class FakeDevice final : public Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeCamera> camera) : camera_(std::move(camera)) {}
  // Runs before camera_ is released, so the camera is still alive while it drops this handle and,
  // if the handle was the owner, its stream.
  ~FakeDevice() override { camera_->closed(this); }

  int ioctl(unsigned long request, void* arg) override {
    return camera_->ioctl(this, request, arg);
  }
  void* mmap(std::size_t length, off_t offset, int* error) override {
    return camera_->mmap(this, length, offset, error);
  }
  void munmap(void* address, std::size_t length) override { camera_->munmap(address, length); }
  PollResult poll(int timeoutMs) override { return camera_->poll(this, timeoutMs); }
  void interrupt() override { camera_->interrupt(this); }

  bool wake = false;  // guarded by the camera's mutex

 private:
  std::shared_ptr<FakeCamera> camera_;
};

// ---------------------------------------------------------------------------

FakeCamera::FakeCamera(CameraSpec spec) : spec_(std::move(spec)) {
  // queryControl answers a "next" request with the first control whose id is greater than the
  // given one, which finds them in sequence only if the list is sorted by id.
  std::sort(spec_.controls.begin(), spec_.controls.end(),
            [](const ControlSpec& a, const ControlSpec& b) { return a.id < b.id; });
  for (const auto& c : spec_.controls)
    controls_.push_back({c, c.defaultValue});
  // Takes the position from the bounds; the size is replaced at the end of the constructor, once
  // the starting format is known.
  if (spec_.cropBounds)
    crop_ = *spec_.cropBounds;
  // The first listed standard that input 0 accepts becomes current. This has to precede fitFormat,
  // which limits the height of range formats for 525-line standards.
  if (!spec_.inputs.empty() && spec_.inputs[0].standards) {
    for (const auto& s : spec_.standards) {
      if (s.id & spec_.inputs[0].standards) {
        standard_ = s.id;
        break;
      }
    }
  }
  // The standard's rate is the starting value; a rate listed by the first format replaces it
  // below.
  if (auto period = standardPeriod())
    interval_ = *period;
  v4l2_pix_format wanted{};
  if (!spec_.formats.empty()) {
    const auto& f = spec_.formats[0];
    wanted.pixelformat = f.fourcc;
    if (!f.sizes.empty()) {
      wanted.width = f.sizes[0].first;
      wanted.height = f.sizes[0].second;
    } else if (f.range) {
      wanted.width = f.range->max_width;
      wanted.height = f.range->max_height;
    }
    format_ = fitFormat(wanted);
    // A format with discrete rates starts at its first one, a format with a range at the range's
    // minimum, which is the shortest interval and so the fastest rate.
    if (!f.intervals.empty())
      interval_ = f.intervals[0];
    else if (f.intervalRange)
      interval_ = f.intervalRange->min;
  }
  if (spec_.cropBounds) {
    crop_.width = format_.width;
    crop_.height = format_.height;
  }
}

FakeCamera::~FakeCamera() = default;

std::unique_ptr<Device> FakeCamera::open(int* error) {
  std::lock_guard lock(mutex_);
  if (unplugged_) {
    if (error)
      *error = ENODEV;
    return nullptr;
  }
  // An exclusive camera admits one handle at a time; the next open succeeds after closed() has
  // removed the first.
  if (spec_.exclusive && !handles_.empty()) {
    if (error)
      *error = EBUSY;
    return nullptr;
  }
  // shared_from_this needs a camera that is held by a shared_ptr, as plug() creates it. handles_
  // keeps a raw pointer, which stays valid because the handle's destructor removes it through
  // closed().
  auto device = std::make_unique<FakeDevice>(shared_from_this());
  handles_.push_back(device.get());
  return device;
}

void FakeCamera::closed(FakeDevice* handle) {
  std::lock_guard lock(mutex_);
  handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
  // Closing the owner ends the stream and frees ownership, so another handle can request buffers
  // once no mapping is left.
  if (owner_ == handle) {
    streaming_ = false;
    owner_ = nullptr;
    // Mappings outlive the handle, as the kernel's do; the memory stays.
    bool mapped = std::any_of(buffers_.begin(), buffers_.end(), [](auto& b) { return b.maps > 0; });
    // A client may still hold pointers into mapped buffers. Those stay until munmap releases the
    // last one and clears the list itself.
    if (!mapped)
      buffers_.clear();
  }
  // A poll waiting on another thread has to look at the changed state again.
  changed_.notify_all();
}

// From here on ioctl and mmap answer ENODEV and poll reports Error. The notification ends a poll
// that is already waiting; handles and mappings stay until their holder releases them.
void FakeCamera::unplug() {
  std::lock_guard lock(mutex_);
  unplugged_ = true;
  changed_.notify_all();
}

bool FakeCamera::unplugged() const {
  std::lock_guard lock(mutex_);
  return unplugged_;
}

// Makes a request fail with the given error for a number of calls. With times = 2 the next two
// calls fail and the third reaches dispatch; a negative count does not run out, and 0 has no
// effect. A new call for the same request replaces the old setting.
void FakeCamera::failIoctl(unsigned long request, int error, int times) {
  std::lock_guard lock(mutex_);
  failures_[request] = {error, times};
}

// Simulates a stream failure with the device still present: poll reports Error and queueing or
// dequeueing gives EIO, while other requests are still answered.
void FakeCamera::breakStream() {
  std::lock_guard lock(mutex_);
  broken_ = true;
  changed_.notify_all();
}

// Marks the next n delivered frames with the driver's error flag. Their pixels are unchanged, and
// frames dropped for want of a queued buffer do not use up the count.
void FakeCamera::corruptFrames(int n) {
  std::lock_guard lock(mutex_);
  corrupt_ = n;
}

void FakeCamera::setManualClock(bool manual) {
  std::lock_guard lock(mutex_);
  manual_ = manual;
  // Restarting the schedule one interval from now keeps a return to the real clock from producing
  // a burst for the time spent in manual mode.
  nextFrame_ = Clock::now() + durationOf(interval_);
  changed_.notify_all();
}

void FakeCamera::pushFrames(int n) {
  std::lock_guard lock(mutex_);
  // Without a running stream there is no sequence to advance, so the call does nothing.
  if (!streaming_ || unplugged_)
    return;
  for (int i = 0; i < n; ++i)
    produceFrame();
  changed_.notify_all();
}

int FakeCamera::openHandles() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}
bool FakeCamera::streaming() const {
  std::lock_guard lock(mutex_);
  return streaming_;
}
std::uint32_t FakeCamera::bufferCount() const {
  std::lock_guard lock(mutex_);
  // Buffers that outlive their owner through leftover mappings are not counted, since no handle
  // can stream with them.
  return owner_ ? static_cast<std::uint32_t>(buffers_.size()) : 0;
}
int FakeCamera::mappedBuffers() const {
  std::lock_guard lock(mutex_);
  int n = 0;
  // Counts buffers, not mappings: a buffer mapped twice adds one.
  for (const auto& b : buffers_)
    n += b.maps > 0;
  return n;
}
std::uint32_t FakeCamera::framesProduced() const {
  std::lock_guard lock(mutex_);
  return produced_;
}
v4l2_pix_format FakeCamera::format() const {
  std::lock_guard lock(mutex_);
  return format_;
}
v4l2_fract FakeCamera::interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}
v4l2_std_id FakeCamera::standard() const {
  std::lock_guard lock(mutex_);
  return standard_;
}
std::uint32_t FakeCamera::input() const {
  std::lock_guard lock(mutex_);
  return input_;
}
v4l2_rect FakeCamera::crop() const {
  std::lock_guard lock(mutex_);
  return crop_;
}
std::int64_t FakeCamera::controlValue(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  const Control* c = findControl(id);
  // An unknown id reads as 0, the same as a control that holds 0.
  return c ? c->value : 0;
}
std::uint32_t FakeCamera::controlFlags(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  const Control* c = findControl(id);
  return c ? flagsOf(*c) : 0;
}
// Stores the value as it is, bypassing the clamping, step rounding and flag checks of setControl.
// Controls governed by this one see the change in their flags at the next query.
void FakeCamera::setControlValue(std::uint32_t id, std::int64_t value) {
  std::lock_guard lock(mutex_);
  if (Control* c = findControl(id))
    c->value = value;
}
int FakeCamera::callCount(unsigned long request) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(request);
  return it == calls_.end() ? 0 : it->second;
}

// ---------------------------------------------------------------------------

int FakeCamera::ioctl(FakeDevice* handle, unsigned long request, void* arg) {
  std::lock_guard lock(mutex_);
  // Counted before the checks below, so callCount includes calls that failed.
  ++calls_[request];
  if (unplugged_)
    return ENODEV;
  auto f = failures_.find(request);
  // Injected failures come before the argument check and dispatch, so a failed call leaves the
  // camera's state alone. A positive count drops by one per call and its entry is erased at zero.
  if (f != failures_.end() && f->second.second != 0) {
    int error = f->second.first;
    if (f->second.second > 0 && --f->second.second == 0)
      failures_.erase(f);
    return error;
  }
  if (!arg)
    return EFAULT;
  int result = dispatch(handle, request, arg);
  // Requests such as STREAMON, QBUF or STREAMOFF change what a waiting poll should report, so
  // waiters are woken after a dispatched request, whatever its result.
  changed_.notify_all();
  return result;
}

// True when another handle owns the buffers. With no owner it is false for everyone, so whichever
// handle calls REQBUFS first gets them.
bool FakeCamera::busyFor(FakeDevice* handle) const {
  return owner_ && owner_ != handle;
}

// Frame period of the first listed standard that shares a bit with the current one. A current
// standard of 0 matches nothing and gives no value.
std::optional<v4l2_fract> FakeCamera::standardPeriod() const {
  for (const auto& s : spec_.standards) {
    if (s.id & standard_)
      return s.framePeriod;
  }
  return std::nullopt;
}

const FormatSpec* FakeCamera::findFormat(std::uint32_t fourcc) const {
  for (const auto& f : spec_.formats) {
    if (f.fourcc == fourcc)
      return &f;
  }
  return nullptr;
}

void FakeCamera::fillSizes(v4l2_pix_format& pix) const {
  if (compressed(pix.pixelformat)) {
    pix.bytesperline = 0;
    // Compressed frames vary in length and have no row size, so the buffer reserves two bytes per
    // pixel; fillFrame reports the real length in bytesused.
    pix.sizeimage = pix.width * pix.height * 2;
    return;
  }
  std::uint32_t row = pix.width * bitsOf(pix.pixelformat) / 8;
  std::uint32_t align = std::max<std::uint32_t>(spec_.strideAlign, 1);
  // Rounds the row up to a multiple of the alignment. A 638-pixel BGR24 row has 1914 bytes; at
  // alignment 64 this gives 1977 / 64 = 30 units, or 1920 bytes.
  pix.bytesperline = (row + align - 1) / align * align;
  pix.sizeimage = pix.bytesperline * pix.height;
}

// Turns a wish into a format the camera offers, adjusting instead of refusing: an unknown pixel
// format becomes the first one, and the size moves to a supported one. A camera without formats
// gives a zeroed result. It changes no state, so TRY_FMT and the interval listing can use it
// freely.
v4l2_pix_format FakeCamera::fitFormat(const v4l2_pix_format& wanted) const {
  v4l2_pix_format pix{};
  const FormatSpec* f = findFormat(wanted.pixelformat);
  if (!f && !spec_.formats.empty())
    f = &spec_.formats[0];
  if (!f)
    return pix;
  pix.pixelformat = f->fourcc;
  pix.field = V4L2_FIELD_NONE;
  pix.colorspace = compressed(f->fourcc) ? V4L2_COLORSPACE_JPEG : V4L2_COLORSPACE_SRGB;
  if (!f->sizes.empty()) {
    // Nearest means the smallest sum of width and height differences. For 800x600, 640x480 is 280
    // away and 1280x720 is 600 away, so 640x480 wins; on a tie the earlier entry stays.
    std::int64_t best = -1;
    for (auto [w, h] : f->sizes) {
      std::int64_t d =
          std::llabs(std::int64_t(w) - wanted.width) + std::llabs(std::int64_t(h) - wanted.height);
      if (best < 0 || d < best) {
        best = d;
        pix.width = w;
        pix.height = h;
      }
    }
  } else if (f->range) {
    // Works on a copy, so the limit for 525-line standards does not alter the camera's
    // description.
    auto r = *f->range;
    if (standard_ & V4L2_STD_525_60)
      r.max_height = std::min<std::uint32_t>(r.max_height, 480);
    // Clamps, then rounds down to a step counted from the minimum. With lo 160 and step 16, 650
    // becomes 160 + 490 / 16 * 16 = 640. Clamping first also keeps the unsigned v - lo from
    // wrapping.
    auto fit = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi, std::uint32_t step) {
      v = std::clamp(v, lo, hi);
      step = std::max<std::uint32_t>(step, 1);
      return lo + (v - lo) / step * step;
    };
    pix.width = fit(wanted.width, r.min_width, r.max_width, f->continuous ? 1 : r.step_width);
    pix.height = fit(wanted.height, r.min_height, r.max_height, f->continuous ? 1 : r.step_height);
  }
  fillSizes(pix);
  return pix;
}

FakeCamera::Control* FakeCamera::findControl(std::uint32_t id) {
  for (auto& c : controls_) {
    if (c.spec.id == id)
      return &c;
  }
  return nullptr;
}
const FakeCamera::Control* FakeCamera::findControl(std::uint32_t id) const {
  for (const auto& c : controls_) {
    if (c.spec.id == id)
      return &c;
  }
  return nullptr;
}

// Works out the flags on each call instead of storing them. A control is inactive while at least
// one control that governs it holds one of its own inactiveValues: with inactiveValues {1}, a
// master at 1 locks what it governs, and moving it to 0 unlocks them unless another master still
// applies.
std::uint32_t FakeCamera::flagsOf(const Control& c) const {
  std::uint32_t flags = c.spec.flags;
  for (const auto& master : controls_) {
    if (std::find(master.spec.governs.begin(), master.spec.governs.end(), c.spec.id) ==
        master.spec.governs.end())
      continue;
    if (std::find(master.spec.inactiveValues.begin(), master.spec.inactiveValues.end(),
                  master.value) != master.spec.inactiveValues.end())
      flags |= V4L2_CTRL_FLAG_INACTIVE;
  }
  return flags;
}

int FakeCamera::queryControl(std::uint32_t id, v4l2_query_ext_ctrl* out) const {
  const Control* c = nullptr;
  // Enumeration: the client starts at id 0 with the flag set and passes back the last id it
  // received until EINVAL ends the list. Both "next" flags are treated alike here.
  if (id & (V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND)) {
    std::uint32_t after = id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND);
    for (const auto& x : controls_) {
      if (x.spec.id > after) {
        c = &x;
        break;
      }
    }
  } else {
    c = findControl(id);
  }
  if (!c)
    return EINVAL;
  // The id arrives by value, so clearing the structure is harmless even though dispatch reads the
  // id from that same structure.
  std::memset(out, 0, sizeof *out);
  out->id = c->spec.id;
  out->type = c->spec.type;
  copyText(out->name, c->spec.name);
  out->minimum = c->spec.minimum;
  out->maximum = c->spec.maximum;
  out->step = static_cast<std::uint64_t>(c->spec.step);
  out->default_value = c->spec.defaultValue;
  out->flags = flagsOf(*c);
  out->elem_size = c->spec.type == V4L2_CTRL_TYPE_INTEGER64 ? 8 : 4;
  out->elems = 1;
  return 0;
}

// One set of rules for trying and writing: with apply false the value is checked and nothing is
// stored. Numbers are adjusted to the range and step while bad menu entries are refused, so
// callers read the control back to learn what was stored.
int FakeCamera::setControl(std::uint32_t id, std::int64_t value, bool apply) {
  Control* c = findControl(id);
  if (!c)
    return EINVAL;
  std::uint32_t flags = flagsOf(*c);
  if (c->spec.type == V4L2_CTRL_TYPE_CTRL_CLASS)
    return EACCES;
  if (flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_DISABLED))
    return EACCES;
  // Uses the computed flags, so a control locked by its master's current value refuses writes
  // until the master changes.
  if (flags & V4L2_CTRL_FLAG_INACTIVE)
    return EACCES;
  switch (c->spec.type) {
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_INTEGER64: {
      // A step of 0 in the description would divide by zero below.
      std::int64_t step = std::max<std::int64_t>(c->spec.step, 1);
      value = std::clamp(value, c->spec.minimum, c->spec.maximum);
      // Rounds to the nearest step from the minimum: with minimum 0 and step 10, 14 becomes 10 and
      // 15 becomes 20.
      value = c->spec.minimum + (value - c->spec.minimum + step / 2) / step * step;
      // Rounding up can pass a maximum that is not on a step. With range 0 to 255 and step 10, 255
      // rounds to 260 and is taken back to 250.
      if (value > c->spec.maximum)
        value -= step;
      break;
    }
    case V4L2_CTRL_TYPE_BOOLEAN:
      value = value != 0;
      break;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: {
      // An index outside the range gives ERANGE; one inside it that has no menu entry gives EINVAL
      // below.
      if (value < c->spec.minimum || value > c->spec.maximum)
        return ERANGE;
      auto index = static_cast<std::uint32_t>(value);
      bool known = c->spec.type == V4L2_CTRL_TYPE_MENU ? c->spec.menu.count(index) > 0
                                                       : c->spec.integerMenu.count(index) > 0;
      if (!known)
        return EINVAL;
      break;
    }
    case V4L2_CTRL_TYPE_BUTTON:
      if (apply)
        ++c->value;  // a press; the value counts presses for the tests
      return 0;
    default:
      return EINVAL;
  }
  if (apply)
    c->value = value;
  return 0;
}

int FakeCamera::extControls(unsigned long request, v4l2_ext_controls* ec) {
  // Rejects a null array with a nonzero count before it is read. A count of 0 is valid and
  // succeeds without doing anything.
  if (ec->count > 1024 || (ec->count && !ec->controls))
    return EINVAL;
  const bool get = request == VIDIOC_G_EXT_CTRLS;
  const bool defaults = ec->which == V4L2_CTRL_WHICH_DEF_VAL;
  // Default values can be read but not written or tried.
  if (defaults && !get)
    return EINVAL;
  // The first pass checks the whole list without storing anything, so a bad entry is reported
  // before the second pass changes a control.
  for (std::uint32_t i = 0; i < ec->count; ++i) {
    v4l2_ext_control& x = ec->controls[i];
    Control* c = findControl(x.id);
    if (!c || c->spec.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
      // For a write, an index equal to count tells the client that validation failed and nothing
      // was applied; reading and trying report the entry at fault.
      ec->error_idx = request == VIDIOC_S_EXT_CTRLS ? ec->count : i;
      return EINVAL;
    }
    if (get) {
      if (c->spec.type == V4L2_CTRL_TYPE_BUTTON) {
        ec->error_idx = i;
        return EACCES;
      }
      continue;
    }
    // Value and value64 share a union, so the control's type decides which member holds the
    // number.
    std::int64_t v = c->spec.type == V4L2_CTRL_TYPE_INTEGER64 ? x.value64 : x.value;
    int e = setControl(x.id, v, false);
    if (e) {
      ec->error_idx = request == VIDIOC_S_EXT_CTRLS ? ec->count : i;
      return e;
    }
  }
  for (std::uint32_t i = 0; i < ec->count; ++i) {
    v4l2_ext_control& x = ec->controls[i];
    Control* c = findControl(x.id);
    if (get) {
      std::int64_t v = defaults ? c->spec.defaultValue : c->value;
      if (c->spec.type == V4L2_CTRL_TYPE_INTEGER64)
        x.value64 = v;
      else
        x.value = static_cast<std::int32_t>(v);
    } else if (request == VIDIOC_S_EXT_CTRLS) {
      std::int64_t v = c->spec.type == V4L2_CTRL_TYPE_INTEGER64 ? x.value64 : x.value;
      setControl(x.id, v, true);
      // Returns the stored value, so the client sees clamping and rounding. A button's press count
      // is kept out of its reply.
      if (c->spec.type == V4L2_CTRL_TYPE_INTEGER64)
        x.value64 = c->value;
      else if (c->spec.type != V4L2_CTRL_TYPE_BUTTON)
        x.value = static_cast<std::int32_t>(c->value);
    }
  }
  return 0;
}

int FakeCamera::reqbufs(FakeDevice* handle, v4l2_requestbuffers* r) {
  if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
    return EINVAL;
  if (r->memory != V4L2_MEMORY_MMAP)
    return EINVAL;
  if (busyFor(handle))
    return EBUSY;
  bool mapped = std::any_of(buffers_.begin(), buffers_.end(), [](auto& b) { return b.maps > 0; });
  r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
  // A count of 0 frees the buffers, stops the stream and gives up ownership. It is refused while a
  // buffer is mapped, since the client's pointers would then refer to freed memory.
  if (r->count == 0) {
    if (mapped)
      return EBUSY;
    streaming_ = false;
    buffers_.clear();
    owner_ = nullptr;
    return 0;
  }
  // Replacing the list would invalidate mapped memory or buffers in use by the stream. An idle,
  // unmapped set may be replaced directly.
  if (streaming_ || mapped)
    return EBUSY;
  // The client must read the count back: with a minimum of 2, a request for 1 gives 2 buffers.
  std::uint32_t count = std::clamp(r->count, spec_.minBuffers, spec_.maxBuffers);
  buffers_.clear();
  buffers_.resize(count);
  // Rounds the spacing up to whole pages: a 6000-byte image takes 8192, putting buffers at offsets
  // 0, 8192 and 16384. The memory itself keeps the exact image size, which is also the longest
  // mapping mmap accepts.
  std::uint32_t size = (format_.sizeimage + kPage - 1) / kPage * kPage;
  for (std::uint32_t i = 0; i < count; ++i) {
    buffers_[i].memory.assign(format_.sizeimage, 0);
    buffers_[i].offset = i * size;
  }
  // This is the one place where ownership is taken; format changes are refused from here until it
  // is given up.
  owner_ = handle;
  r->count = count;
  return 0;
}

void FakeCamera::fillBufferInfo(std::uint32_t index, v4l2_buffer* b) const {
  // Starts from what was recorded with the last frame (length used, timestamp, sequence, error
  // flag) and then writes the current index, offset and state over it.
  const Buffer& buf = buffers_[index];
  *b = buf.info;
  b->index = index;
  b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  b->memory = V4L2_MEMORY_MMAP;
  b->m.offset = buf.offset;
  b->length = static_cast<std::uint32_t>(buf.memory.size());
  // The state bits are cleared and derived again from the buffer's state and mapping count, so old
  // ones cannot leak through; other bits such as the error flag survive.
  b->flags = (b->flags & ~(V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE | V4L2_BUF_FLAG_MAPPED)) |
             V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
  if (buf.state == Buffer::State::Queued)
    b->flags |= V4L2_BUF_FLAG_QUEUED;
  if (buf.state == Buffer::State::Done)
    b->flags |= V4L2_BUF_FLAG_DONE;
  if (buf.maps > 0)
    b->flags |= V4L2_BUF_FLAG_MAPPED;
}

// Returns a one-colour JPEG of the given size, encoded at first use and kept for later frames. If
// encoding fails the entry stays empty, and the next call tries again.
const std::vector<std::uint8_t>& FakeCamera::jpegFrame(std::uint32_t w, std::uint32_t h) {
  auto& jpeg = jpegs_[{w, h}];
  if (!jpeg.empty())
    return jpeg;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = kRed;
    rgb[i + 1] = kGreen;
    rgb[i + 2] = kBlue;
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows, which is how rgb was filled. The library allocates the
  // output, so it has to be released with tjFree.
  if (tj && tjCompress2(tj, rgb.data(), static_cast<int>(w), 0, static_cast<int>(h), TJPF_RGB, &out,
                        &size, TJSAMP_422, 90, 0) == 0) {
    jpeg.assign(out, out + size);
  }
  if (out)
    tjFree(out);
  if (tj)
    tjDestroy(tj);
  return jpeg;
}

void FakeCamera::fillFrame(Buffer& b) {
  const auto& pix = format_;
  const std::uint32_t seq = sequence_;
  if (compressed(pix.pixelformat)) {
    const auto& jpeg = jpegFrame(pix.width, pix.height);
    // A tiny picture can encode to more bytes than the buffer holds; the copy is then cut to the
    // buffer and bytesused gives the shortened length.
    std::size_t n = std::min(jpeg.size(), b.memory.size());
    std::memcpy(b.memory.data(), jpeg.data(), n);
    b.info.bytesused = static_cast<std::uint32_t>(n);
    return;
  }
  const std::uint32_t row = pix.width * bitsOf(pix.pixelformat) / 8;
  for (std::uint32_t y = 0; y < pix.height; ++y) {
    std::uint8_t* d = b.memory.data() + static_cast<std::size_t>(pix.bytesperline) * y;
    // Stops before a row that would end beyond the buffer.
    if (static_cast<std::size_t>(pix.bytesperline) * (y + 1) > b.memory.size())
      break;
    // RGB formats get one solid colour, so swapped channels are visible. Other formats get a byte
    // that depends on frame and row, which identifies a frame: row 5 of frame 2 holds 7 * 2 + 5 =
    // 19.
    switch (pix.pixelformat) {
      case V4L2_PIX_FMT_RGB24:
        for (std::uint32_t x = 0; x < pix.width; ++x) {
          d[3 * x] = kRed;
          d[3 * x + 1] = kGreen;
          d[3 * x + 2] = kBlue;
        }
        break;
      case V4L2_PIX_FMT_BGR24:
        for (std::uint32_t x = 0; x < pix.width; ++x) {
          d[3 * x] = kBlue;
          d[3 * x + 1] = kGreen;
          d[3 * x + 2] = kRed;
        }
        break;
      case V4L2_PIX_FMT_BGR32:
      case V4L2_PIX_FMT_XBGR32:
      case V4L2_PIX_FMT_ABGR32:
        for (std::uint32_t x = 0; x < pix.width; ++x) {
          d[4 * x] = kBlue;
          d[4 * x + 1] = kGreen;
          d[4 * x + 2] = kRed;
          d[4 * x + 3] = 0xFF;
        }
        break;
      default:
        // Row y of frame n holds the byte (7 n + y) mod 256.
        std::memset(d, static_cast<int>((seq * 7 + y) & 0xFF), row);
    }
    // Padding has a filler of its own, so padding taken for pixels shows up in the picture.
    if (pix.bytesperline > row)
      std::memset(d + row, 0xEE, pix.bytesperline - row);
  }
  b.info.bytesused = pix.sizeimage;
}

// Advances the stream by one frame. The caller must hold the mutex and have checked that the
// stream runs, as pushFrames and catchUpClock do.
void FakeCamera::produceFrame() {
  const std::uint32_t seq = sequence_;
  // The buffer queued first gets the frame.
  Buffer* target = nullptr;
  for (auto& b : buffers_) {
    if (b.state == Buffer::State::Queued && (!target || b.order < target->order))
      target = &b;
  }
  // With no queued buffer the frame is lost, yet the sequence number still advances. The client
  // sees a gap: numbers 4 and then 6 mean that one frame was dropped. produced_ counts delivered
  // frames only.
  if (target) {
    fillFrame(*target);
    // Computed from the start time and sequence number, not from the time of the call, so spacing
    // stays even when several frames are made at once. At 1/30 s, frame 0 is stamped about 33 ms
    // after the start and frame 2 about 100 ms.
    auto stamp = streamStart_ + durationOf(interval_) * (seq + 1);
    auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
    // Splits nanoseconds into the two fields: 5250000000 gives 5 s and 250000 microseconds.
    target->info.timestamp.tv_sec = ns / 1000000000;
    target->info.timestamp.tv_usec = (ns % 1000000000) / 1000;
    target->info.sequence = seq;
    target->info.field = V4L2_FIELD_NONE;
    target->info.flags = 0;
    if (corrupt_ > 0) {
      --corrupt_;
      target->info.flags |= V4L2_BUF_FLAG_ERROR;
    }
    target->state = Buffer::State::Done;
    // A new number from the counter that also orders queueing; dequeueing uses it to return
    // finished buffers oldest first.
    target->order = ++order_;
    ++produced_;
  }
  ++sequence_;
}

// Makes the frames that fell due since the last look at the clock. No thread produces frames, so
// poll and DQBUF call this before looking for a finished buffer.
void FakeCamera::catchUpClock() {
  if (manual_ || !streaming_)
    return;
  auto now = Clock::now();
  auto step = durationOf(interval_);
  if (step <= Clock::duration::zero())
    return;
  int n = 0;
  // Limits one call to 64 frames, so a long pause does not hold the mutex for an endless backlog.
  while (nextFrame_ <= now && n < 64) {
    produceFrame();
    nextFrame_ += step;
    ++n;
  }
  // Time beyond that limit is skipped without advancing the sequence, and the next frame is due
  // one interval from now.
  if (nextFrame_ <= now)
    nextFrame_ = now + step;  // far behind: skip ahead
}

PollResult FakeCamera::poll(FakeDevice* handle, int timeoutMs) {
  std::unique_lock lock(mutex_);
  auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked first, so an interrupt is reported even when a frame is ready or the camera is gone.
    // Clearing the flag makes one interrupt end one poll.
    if (handle->wake) {
      handle->wake = false;
      return PollResult::Interrupted;
    }
    if (unplugged_ || broken_)
      return PollResult::Error;
    if (!streaming_ || owner_ != handle)
      return PollResult::Error;
    // Done before the deadline check below, so a timeout of 0 still reports a frame that is due or
    // already waiting.
    catchUpClock();
    for (const auto& b : buffers_) {
      if (b.state == Buffer::State::Done)
        return PollResult::Ready;
    }
    // Sleeps until the earlier of the deadline and the next frame, then loops to produce that
    // frame. In manual mode there is no due time, and the notification from pushFrames ends the
    // wait.
    auto until = deadline;
    if (!manual_)
      until = std::min(until, nextFrame_);
    if (Clock::now() >= deadline)
      return PollResult::Timeout;
    // The maximum stands for no limit, so a plain wait is used. Both waits release the mutex,
    // which lets other threads queue buffers, interrupt or unplug meanwhile.
    if (until == Clock::time_point::max())
      changed_.wait(lock);
    else
      changed_.wait_until(lock, until);
  }
}

void FakeCamera::interrupt(FakeDevice* handle) {
  std::lock_guard lock(mutex_);
  // The flag stays set if nobody is waiting, and the handle's next poll returns at once.
  handle->wake = true;
  changed_.notify_all();
}

void* FakeCamera::mmap(FakeDevice* handle, std::size_t length, off_t offset, int* error) {
  std::lock_guard lock(mutex_);
  auto fail = [&](int e) -> void* {
    if (error)
      *error = e;
    return nullptr;
  };
  if (unplugged_)
    return fail(ENODEV);
  // Only the handle that requested the buffers may map them.
  if (owner_ != handle)
    return fail(EINVAL);
  for (auto& b : buffers_) {
    // The offset must be exactly one that reqbufs assigned; an address inside a buffer does not
    // match.
    if (b.offset == static_cast<std::uint32_t>(offset)) {
      if (length == 0 || length > b.memory.size())
        return fail(EINVAL);
      // The client gets a pointer straight into the buffer's memory. The count is what keeps
      // closed() and reqbufs from freeing that memory while it is in use.
      ++b.maps;
      return b.memory.data();
    }
  }
  return fail(EINVAL);
}

// Finds the buffer by its start address and ignores the length. It works after an unplug too, so a
// client can still clean up.
void FakeCamera::munmap(void* address, std::size_t) {
  std::lock_guard lock(mutex_);
  for (auto& b : buffers_) {
    if (b.memory.data() == address && b.maps > 0) {
      --b.maps;
      break;
    }
  }
  // Completes what closed() put off: after the owner has gone, the last unmapping frees the
  // buffers.
  if (!owner_ && std::none_of(buffers_.begin(), buffers_.end(), [](auto& b) { return b.maps > 0; }))
    buffers_.clear();
}

// ---------------------------------------------------------------------------

int FakeCamera::dispatch(FakeDevice* handle, unsigned long request, void* arg) {
  // A camera without inputs has no standards either, so the standard requests below answer
  // ENODATA.
  const InputSpec* input = input_ < spec_.inputs.size() ? &spec_.inputs[input_] : nullptr;
  const v4l2_std_id inputStd = input ? input->standards : 0;
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      std::memset(cap, 0, sizeof *cap);
      copyText(cap->driver, spec_.driver);
      copyText(cap->card, spec_.card);
      copyText(cap->bus_info, spec_.busInfo);
      cap->version = 0x060100;
      cap->device_caps = spec_.deviceCaps;
      // The extra bit tells the client that device_caps is filled in.
      cap->capabilities = spec_.deviceCaps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* d = static_cast<v4l2_fmtdesc*>(arg);
      if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= spec_.formats.size())
        return EINVAL;
      const auto& f = spec_.formats[d->index];
      // Clearing the reply would also erase the client's index, so it is saved first; the other
      // listings below do the same.
      std::uint32_t index = d->index;
      std::memset(d, 0, sizeof *d);
      d->index = index;
      d->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      d->pixelformat = f.fourcc;
      d->flags = compressed(f.fourcc) ? V4L2_FMT_FLAG_COMPRESSED : 0;
      copyText(d->description, f.description);
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(arg);
      const FormatSpec* f = findFormat(s->pixel_format);
      if (!f)
        return EINVAL;
      // A size range is a single entry, so index 1 already ends the listing.
      if (f->range) {
        if (s->index != 0)
          return EINVAL;
        s->type = f->continuous ? V4L2_FRMSIZE_TYPE_CONTINUOUS : V4L2_FRMSIZE_TYPE_STEPWISE;
        s->stepwise = *f->range;
        // The same limit as in fitFormat, so the listed maximum matches what a format request can
        // get.
        if (standard_ & V4L2_STD_525_60)
          s->stepwise.max_height = std::min<std::uint32_t>(s->stepwise.max_height, 480);
        if (f->continuous)
          s->stepwise.step_width = s->stepwise.step_height = 1;
        return 0;
      }
      if (s->index >= f->sizes.size())
        return EINVAL;
      s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
      s->discrete.width = f->sizes[s->index].first;
      s->discrete.height = f->sizes[s->index].second;
      return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* iv = static_cast<v4l2_frmivalenum*>(arg);
      const FormatSpec* f = findFormat(iv->pixel_format);
      if (!f)
        return EINVAL;
      v4l2_pix_format want{};
      want.pixelformat = f->fourcc;
      want.width = iv->width;
      want.height = iv->height;
      // A size is supported exactly when fitting leaves it unchanged, which covers both size lists
      // and ranges.
      v4l2_pix_format got = fitFormat(want);
      if (got.width != iv->width || got.height != iv->height)
        return EINVAL;
      if (f->intervals.empty() && !f->intervalRange) {
        // Analog cards: the one rate of the current standard.
        auto period = standardPeriod();
        if (!period || iv->index != 0)
          return EINVAL;
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv->discrete = *period;
        return 0;
      }
      if (f->intervalRange) {
        if (iv->index != 0)
          return EINVAL;
        iv->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
        iv->stepwise = *f->intervalRange;
        return 0;
      }
      if (iv->index >= f->intervals.size())
        return EINVAL;
      iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
      iv->discrete = f->intervals[iv->index];
      return 0;
    }
    case VIDIOC_G_FMT: {
      auto* fmt = static_cast<v4l2_format*>(arg);
      if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
      fmt->fmt.pix = format_;
      return 0;
    }
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
      auto* fmt = static_cast<v4l2_format*>(arg);
      if (fmt->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
      v4l2_pix_format pix = fitFormat(fmt->fmt.pix);
      if (request == VIDIOC_S_FMT) {
        // Existing buffers were sized for the current format, so it stays fixed until they are
        // freed. TRY_FMT skips this block and changes nothing.
        if (owner_ || streaming_)
          return EBUSY;
        // There is no scaling: the crop window and the image have the same size, so a new format
        // resizes the window as well.
        if (spec_.cropBounds) {
          const auto& b = *spec_.cropBounds;
          pix.width = std::min(pix.width, b.width);
          pix.height = std::min(pix.height, b.height);
          fillSizes(pix);
          crop_.width = pix.width;
          crop_.height = pix.height;
          // Keeps the window inside the bounds. With bounds starting at 0 and 1920 wide, a
          // 640-pixel window can start at 1280 at most.
          crop_.left = std::clamp<std::int32_t>(crop_.left, b.left,
                                                b.left + std::int32_t(b.width - pix.width));
          crop_.top = std::clamp<std::int32_t>(crop_.top, b.top,
                                               b.top + std::int32_t(b.height - pix.height));
        }
        bool changed = pix.pixelformat != format_.pixelformat || pix.width != format_.width ||
                       pix.height != format_.height;
        format_ = pix;
        // The current interval is kept if the new format lists the same numerator and denominator,
        // so 1/30 and 2/60 count as different. Otherwise the first listed interval is used.
        if (changed) {
          // The rate falls back to the nearest one the new format offers.
          const FormatSpec* f = findFormat(pix.pixelformat);
          if (f && !f->intervals.empty() &&
              std::none_of(f->intervals.begin(), f->intervals.end(), [&](const v4l2_fract& x) {
                return x.numerator == interval_.numerator && x.denominator == interval_.denominator;
              }))
            interval_ = f->intervals[0];
        }
      }
      fmt->fmt.pix = pix;
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
      if (request == VIDIOC_S_PARM) {
        if (busyFor(handle))
          return EBUSY;
        if (streaming_)
          return EBUSY;
        const FormatSpec* f = findFormat(format_.pixelformat);
        v4l2_fract want = p->parm.capture.timeperframe;
        if (f && f->intervalRange) {
          // An interval without a denominator selects the range's minimum; others are clamped and
          // stored in microseconds, so 1/30 becomes 33333/1000000.
          double s = want.denominator ? seconds(want) : seconds(f->intervalRange->min);
          s = std::clamp(s, seconds(f->intervalRange->min), seconds(f->intervalRange->max));
          interval_ = {static_cast<std::uint32_t>(std::lround(s * 1000000.0)), 1000000};
        } else if (f && !f->intervals.empty()) {
          v4l2_fract best = f->intervals[0];
          // An interval with a zero part keeps the first listed rate; otherwise the one closest in
          // seconds wins.
          if (want.denominator && want.numerator) {
            double w = seconds(want);
            for (const auto& x : f->intervals) {
              if (std::abs(seconds(x) - w) < std::abs(seconds(best) - w))
                best = x;
            }
          }
          interval_ = best;
        }
      }
      // Both requests end here, so a client that set a rate gets back the one in effect.
      std::memset(&p->parm, 0, sizeof p->parm);
      const FormatSpec* f = findFormat(format_.pixelformat);
      // A format without rates of its own runs at the standard's rate. A capability of 0 tells the
      // client that it cannot be set.
      bool fixed = f && f->intervals.empty() && !f->intervalRange;
      if (fixed) {
        if (auto period = standardPeriod())
          interval_ = *period;
      }
      p->parm.capture.capability = fixed ? 0 : V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = interval_;
      p->parm.capture.readbuffers = 0;
      return 0;
    }
    case VIDIOC_ENUMSTD: {
      auto* s = static_cast<v4l2_standard*>(arg);
      if (!inputStd)
        return ENODATA;
      std::uint32_t n = 0;
      for (const auto& st : spec_.standards) {
        if (!(st.id & inputStd))
          continue;
        // The index counts only standards the current input accepts: if entries 0 and 2 of the
        // list qualify, index 1 returns entry 2.
        if (n++ == s->index) {
          std::uint32_t index = s->index;
          std::memset(s, 0, sizeof *s);
          s->index = index;
          s->id = st.id;
          copyText(s->name, st.name);
          s->frameperiod = st.framePeriod;
          s->framelines = st.lines;
          return 0;
        }
      }
      return EINVAL;
    }
    case VIDIOC_G_STD: {
      if (!inputStd)
        return ENODATA;
      *static_cast<v4l2_std_id*>(arg) = standard_;
      return 0;
    }
    case VIDIOC_S_STD: {
      if (!inputStd)
        return ENODATA;
      // Bits the input does not accept are dropped; the request fails only if none remain.
      v4l2_std_id want = *static_cast<v4l2_std_id*>(arg) & inputStd;
      if (!want)
        return EINVAL;
      // The new standard can change the image height, which existing buffers would not match.
      if (owner_ || streaming_)
        return EBUSY;
      standard_ = want;
      // The frame height and rate follow the standard.
      format_ = fitFormat(format_);
      if (auto period = standardPeriod())
        interval_ = *period;
      return 0;
    }
    case VIDIOC_QUERYSTD:
      return ENOTTY;
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(arg);
      if (in->index >= spec_.inputs.size())
        return EINVAL;
      const auto& i = spec_.inputs[in->index];
      std::uint32_t index = in->index;
      std::memset(in, 0, sizeof *in);
      in->index = index;
      copyText(in->name, i.name);
      in->type = i.type;
      in->std = i.standards;
      in->capabilities = i.standards ? V4L2_IN_CAP_STD : 0;
      return 0;
    }
    case VIDIOC_G_INPUT:
      *static_cast<int*>(arg) = static_cast<int>(input_);
      return 0;
    case VIDIOC_S_INPUT: {
      int index = *static_cast<int*>(arg);
      if (index < 0 || static_cast<std::size_t>(index) >= spec_.inputs.size())
        return EINVAL;
      if (busyFor(handle))
        return EBUSY;
      input_ = static_cast<std::uint32_t>(index);
      v4l2_std_id s = spec_.inputs[input_].standards;
      // An input without standards clears the current one. Otherwise a standard the new input also
      // accepts is kept, and failing that its first listed match is taken.
      if (!s) {
        standard_ = 0;
      } else if (!(standard_ & s)) {
        for (const auto& st : spec_.standards) {
          if (st.id & s) {
            standard_ = st.id;
            break;
          }
        }
      }
      return 0;
    }
    case VIDIOC_QUERYCTRL: {
      auto* q = static_cast<v4l2_queryctrl*>(arg);
      // Reuses the extended query, including its "next" handling, and narrows the answer to the
      // older structure.
      v4l2_query_ext_ctrl x{};
      int e = queryControl(q->id, &x);
      if (e)
        return e;
      std::memset(q, 0, sizeof *q);
      q->id = x.id;
      q->type = x.type;
      std::memcpy(q->name, x.name, sizeof q->name);
      // 64-bit limits do not fit the 32-bit fields, so they stay zero for such controls.
      if (x.type != V4L2_CTRL_TYPE_INTEGER64) {
        q->minimum = static_cast<std::int32_t>(x.minimum);
        q->maximum = static_cast<std::int32_t>(x.maximum);
        q->step = static_cast<std::int32_t>(x.step);
        q->default_value = static_cast<std::int32_t>(x.default_value);
      }
      q->flags = x.flags;
      return 0;
    }
    case VIDIOC_QUERY_EXT_CTRL:
      return queryControl(static_cast<v4l2_query_ext_ctrl*>(arg)->id,
                          static_cast<v4l2_query_ext_ctrl*>(arg));
    case VIDIOC_QUERYMENU: {
      auto* m = static_cast<v4l2_querymenu*>(arg);
      const Control* c = findControl(m->id);
      if (!c)
        return EINVAL;
      // Indexes between the limits may still be missing from the menu; they also give EINVAL, so a
      // client walks the whole range and skips them.
      if (static_cast<std::int64_t>(m->index) < c->spec.minimum ||
          static_cast<std::int64_t>(m->index) > c->spec.maximum)
        return EINVAL;
      if (c->spec.type == V4L2_CTRL_TYPE_MENU) {
        auto it = c->spec.menu.find(m->index);
        if (it == c->spec.menu.end())
          return EINVAL;
        std::uint8_t name[32];
        copyText(name, it->second);
        std::memcpy(m->name, name, sizeof name);
        return 0;
      }
      if (c->spec.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
        auto it = c->spec.integerMenu.find(m->index);
        if (it == c->spec.integerMenu.end())
          return EINVAL;
        m->value = it->second;
        return 0;
      }
      return EINVAL;
    }
    case VIDIOC_G_CTRL: {
      auto* c = static_cast<v4l2_control*>(arg);
      const Control* x = findControl(c->id);
      // This request carries a 32-bit value, so 64-bit controls have to be read with G_EXT_CTRLS.
      if (!x || x->spec.type == V4L2_CTRL_TYPE_CTRL_CLASS ||
          x->spec.type == V4L2_CTRL_TYPE_INTEGER64)
        return EINVAL;
      if (x->spec.type == V4L2_CTRL_TYPE_BUTTON)
        return EACCES;
      c->value = static_cast<std::int32_t>(x->value);
      return 0;
    }
    case VIDIOC_S_CTRL: {
      auto* c = static_cast<v4l2_control*>(arg);
      const Control* x = findControl(c->id);
      if (x && x->spec.type == V4L2_CTRL_TYPE_INTEGER64)
        return EINVAL;
      int e = setControl(c->id, c->value, true);
      if (e)
        return e;
      // x points at the live control, so after setControl it shows the adjusted value that is
      // returned.
      if (x && x->spec.type != V4L2_CTRL_TYPE_BUTTON)
        c->value = static_cast<std::int32_t>(x->value);
      return 0;
    }
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
      return extControls(request, static_cast<v4l2_ext_controls*>(arg));
    case VIDIOC_G_SELECTION:
    case VIDIOC_S_SELECTION: {
      auto* s = static_cast<v4l2_selection*>(arg);
      if (s->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !spec_.cropBounds)
        return EINVAL;
      const v4l2_rect& b = *spec_.cropBounds;
      if (request == VIDIOC_G_SELECTION) {
        switch (s->target) {
          case V4L2_SEL_TGT_CROP:
            s->r = crop_;
            return 0;
          case V4L2_SEL_TGT_CROP_DEFAULT:
          case V4L2_SEL_TGT_CROP_BOUNDS:
            s->r = b;
            return 0;
          default:
            return EINVAL;
        }
      }
      if (s->target != V4L2_SEL_TGT_CROP)
        return EINVAL;
      if (busyFor(handle))
        return EBUSY;
      v4l2_pix_format want = format_;
      want.width = s->r.width;
      want.height = s->r.height;
      // The requested size is fitted to what the pixel format supports, then limited to the
      // bounds.
      v4l2_pix_format pix = fitFormat(want);
      pix.width = std::min(pix.width, b.width);
      pix.height = std::min(pix.height, b.height);
      bool resize = pix.width != format_.width || pix.height != format_.height;
      // Moving the window is allowed while streaming; resizing it changes the image size and needs
      // the buffers freed first.
      if (resize && (owner_ || streaming_))
        return EBUSY;
      v4l2_rect r;
      r.width = pix.width;
      r.height = pix.height;
      r.left =
          std::clamp<std::int32_t>(s->r.left, b.left, b.left + std::int32_t(b.width - r.width));
      r.top = std::clamp<std::int32_t>(s->r.top, b.top, b.top + std::int32_t(b.height - r.height));
      crop_ = r;
      if (resize) {
        fillSizes(pix);
        format_ = pix;
      }
      // Tells the client the rectangle actually in effect.
      s->r = r;
      return 0;
    }
    // The older crop requests are unknown to this camera, so clients have to use the selection
    // requests.
    case VIDIOC_CROPCAP:
    case VIDIOC_G_CROP:
    case VIDIOC_S_CROP:
      return ENOTTY;
    case VIDIOC_REQBUFS:
      return reqbufs(handle, static_cast<v4l2_requestbuffers*>(arg));
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (busyFor(handle))
        return EBUSY;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buffers_.size() || !owner_)
        return EINVAL;
      fillBufferInfo(b->index, b);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (busyFor(handle))
        return EBUSY;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
          b->index >= buffers_.size() || !owner_)
        return EINVAL;
      Buffer& buf = buffers_[b->index];
      // A buffer that is waiting for a frame, or holds one not yet dequeued, cannot be queued
      // again. Queueing before STREAMON is allowed.
      if (buf.state != Buffer::State::Dequeued)
        return EINVAL;
      if (broken_)
        return EIO;
      buf.state = Buffer::State::Queued;
      // The growing number lets produceFrame fill buffers in the order they were queued.
      buf.order = ++order_;
      fillBufferInfo(b->index, b);
      return 0;
    }
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (busyFor(handle))
        return EBUSY;
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP)
        return EINVAL;
      if (broken_)
        return EIO;
      if (!streaming_)
        return EINVAL;
      // Lets a client that dequeues without polling receive the frames that are due.
      catchUpClock();
      Buffer* done = nullptr;
      std::uint32_t index = 0;
      for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
        Buffer& x = buffers_[i];
        if (x.state == Buffer::State::Done && (!done || x.order < done->order)) {
          done = &x;
          index = i;
        }
      }
      // Does not block, as on a node opened in non-blocking mode; the client polls and tries
      // again.
      if (!done)
        return EAGAIN;
      // Set before the reply is filled, so the client sees the buffer as neither queued nor done.
      done->state = Buffer::State::Dequeued;
      fillBufferInfo(index, b);
      b->flags &= ~V4L2_BUF_FLAG_DONE;
      return 0;
    }
    case VIDIOC_STREAMON: {
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
      if (busyFor(handle))
        return EBUSY;
      if (!owner_ || buffers_.empty())
        return EINVAL;
      // A second start succeeds without resetting the sequence or the clock.
      if (streaming_)
        return 0;
      streaming_ = true;
      // Frame numbers restart at 0, and the timestamps and the first due time count from this
      // moment.
      sequence_ = 0;
      streamStart_ = Clock::now();
      nextFrame_ = streamStart_ + durationOf(interval_);
      return 0;
    }
    case VIDIOC_STREAMOFF: {
      if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return EINVAL;
      if (busyFor(handle))
        return EBUSY;
      streaming_ = false;
      // Queued and finished buffers go back to the client, and frames not yet dequeued are lost.
      // They must be queued again before the next start; the buffers and their ownership remain.
      for (auto& b : buffers_)
        b.state = Buffer::State::Dequeued;
      return 0;
    }
    default:
      return ENOTTY;
  }
}

// ---------------------------------------------------------------------------

struct FakeSystem::Listeners {
  std::mutex mutex;
  std::map<int, NodeEventCallback> callbacks;
  int next = 0;
};

// Registration of one callback. It shares ownership of the listener list, so it can be destroyed
// after the system that created it.
class FakeSystem::Watch final : public NodeWatch {
 public:
  Watch(std::shared_ptr<Listeners> listeners, int id) : listeners_(std::move(listeners)), id_(id) {}
  ~Watch() override {
    std::lock_guard lock(listeners_->mutex);
    listeners_->callbacks.erase(id_);
  }

 private:
  std::shared_ptr<Listeners> listeners_;
  int id_;
};

FakeSystem::FakeSystem() : listeners_(std::make_shared<Listeners>()) {}
FakeSystem::~FakeSystem() = default;

std::shared_ptr<FakeCamera> FakeSystem::plug(const std::string& node, CameraSpec spec) {
  auto camera = std::make_shared<FakeCamera>(std::move(spec));
  {
    std::lock_guard lock(mutex_);
    // Stored before the event is sent, so a callback that opens the node finds the camera.
    cameras_[node] = camera;
  }
  notify({NodeEvent::Kind::Added, node});
  return camera;
}

void FakeSystem::unplug(const std::string& node) {
  std::shared_ptr<FakeCamera> camera;
  {
    std::lock_guard lock(mutex_);
    auto it = cameras_.find(node);
    if (it == cameras_.end())
      return;
    camera = it->second;
    // Removed first, so the node can no longer be opened when the event arrives. Handles still
    // open keep the camera alive and get ENODEV; an unknown node causes no event.
    cameras_.erase(it);
  }
  camera->unplug();
  notify({NodeEvent::Kind::Removed, node});
}

std::shared_ptr<FakeCamera> FakeSystem::camera(const std::string& node) const {
  std::lock_guard lock(mutex_);
  auto it = cameras_.find(node);
  return it == cameras_.end() ? nullptr : it->second;
}

std::vector<std::string> FakeSystem::listNodes() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> nodes;
  for (const auto& [node, camera] : cameras_)
    nodes.push_back(node);
  // Sorted by number, because text order would put /dev/video10 before /dev/video2.
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return videoNodeNumber(a) < videoNodeNumber(b);
  });
  return nodes;
}

std::unique_ptr<Device> FakeSystem::open(const std::string& node, int* error) {
  auto camera = this->camera(node);
  if (!camera) {
    if (error)
      *error = ENOENT;
    return nullptr;
  }
  return camera->open(error);
}

NodeInfo FakeSystem::nodeInfo(const std::string& node) {
  auto camera = this->camera(node);
  return camera ? camera->spec().node : NodeInfo{};
}

std::unique_ptr<NodeWatch> FakeSystem::watch(NodeEventCallback callback) {
  std::lock_guard lock(listeners_->mutex);
  // Numbers are not reused, so destroying an old watch cannot remove a newer callback.
  int id = listeners_->next++;
  listeners_->callbacks[id] = std::move(callback);
  return std::make_unique<Watch>(listeners_, id);
}

void FakeSystem::notify(const NodeEvent& event) {
  // Callbacks run on a copy of the list, after the lock is released. One that adds or destroys a
  // watch would otherwise block on the mutex held here.
  std::vector<NodeEventCallback> callbacks;
  {
    std::lock_guard lock(listeners_->mutex);
    for (const auto& [id, cb] : listeners_->callbacks)
      callbacks.push_back(cb);
  }
  for (const auto& cb : callbacks)
    cb(event);
}

}  // namespace Orbelin::V4l2::Fake
