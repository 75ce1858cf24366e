/*
 * Copies incoming video frames into a ring of reusable memory buffers and lets a caller block
 * until a requested number has arrived. sinkStart has to accept a frame type before sinkFrame
 * stores anything, and sinkStop ends the run. The run state, the snap counter and the newest
 * buffer are shared under mutex_, while snapDone_ wakes snapImages when that state changes.
 */
#include "orbelin/sink.h"

#include <chrono>
#include <cstring>

namespace Orbelin {

smart_ptr<FrameHandlerSink> FrameHandlerSink::create(const GUID& subtype,
                                                     std::uint32_t bufferCount) {
  // An unknown subtype yields an empty pointer, with the reason left in the calling thread's last
  // error.
  if (getColorformatFromSubtype(subtype) == eInvalidColorformat) {
    setLastError(Error(eINVALID_PARAM_VAL,
                       "frame handler sink for an unknown subtype " + guidToString(subtype)));
    return smart_ptr<FrameHandlerSink>();
  }
  // A count of 0 is raised to 1, since sinkFrame drops every frame it finds no buffer for.
  return smart_ptr<FrameHandlerSink>(
      new FrameHandlerSink(subtype, bufferCount < 1 ? 1 : bufferCount));
}

smart_ptr<FrameHandlerSink> FrameHandlerSink::create(tColorformatEnum colorformat,
                                                     std::uint32_t bufferCount) {
  return create(getSubtypeFromColorformat(colorformat), bufferCount);
}

FrameHandlerSink::FrameHandlerSink(const GUID& subtype, std::uint32_t bufferCount)
    : subtype_(subtype), bufferCount_(bufferCount), type_(subtype) {}

FrameHandlerSink::~FrameHandlerSink() = default;

void FrameHandlerSink::setSnapMode(bool snap) {
  std::lock_guard lock(mutex_);
  snapMode_ = snap;
  if (!snap)
    snapPending_ = 0;
  snapDone_.notify_all();
}

bool FrameHandlerSink::getSnapMode() const {
  std::lock_guard lock(mutex_);
  return snapMode_;
}

Error FrameHandlerSink::snapImages(std::uint32_t count, std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (!snapMode_)
    return Error(eINVALID_PARAM_VAL, "the sink is not in snap mode");
  if (!streaming_)
    return Error(eNOT_IN_LIVEMODE);
  if (count == 0)
    return Error();
  // sinkFrame counts this down once per stored frame, so dropped frames don't shorten the wait.
  snapPending_ += count;
  // Stopping the stream or leaving snap mode must also end the wait, otherwise an infinite timeout
  // could block forever.
  auto done = [this] { return snapPending_ == 0 || !streaming_ || !snapMode_; };
  if (timeoutMs == kInfinite) {
    snapDone_.wait(lock, done);
  } else if (!snapDone_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done)) {
    // Clears the remainder so that later frames are not stored for a request that has already
    // failed.
    snapPending_ = 0;
    return Error(eTIMEOUT, "the snap did not complete in time");
  }
  if (snapPending_ != 0) {
    snapPending_ = 0;
    return Error(eNOT_IN_LIVEMODE, "live video stopped during the snap");
  }
  return Error();
}

std::uint32_t FrameHandlerSink::getFrameCount() const {
  std::lock_guard lock(mutex_);
  return frameCount_;
}

tMemBufferPtr FrameHandlerSink::getLastAcqMemBuffer() const {
  std::lock_guard lock(mutex_);
  return last_;
}

tMemBufferCollectionPtr FrameHandlerSink::getMemBufferCollection() const {
  std::lock_guard lock(mutex_);
  return collection_;
}

FrameTypeInfo FrameHandlerSink::getFrameType() const {
  std::lock_guard lock(mutex_);
  return type_;
}

std::vector<FrameTypeInfo> FrameHandlerSink::getAcceptedTypes() const {
  return {FrameTypeInfo(subtype_)};
}

bool FrameHandlerSink::sinkStart(const FrameTypeInfo& type) {
  if (type.subtype != subtype_)
    return false;
  std::lock_guard lock(mutex_);
  // A restart with an equal type keeps the collection, the last buffer and the ring position; a
  // changed type replaces them all.
  if (!collection_ || !(collection_->getFrameType() == type)) {
    collection_.reset(new MemBufferCollection(type, bufferCount_));
    last_.reset();
    next_ = 0;
  }
  type_ = type;
  streaming_ = true;
  setAttached(true);
  return true;
}

void FrameHandlerSink::sinkStop() {
  {
    std::lock_guard lock(mutex_);
    streaming_ = false;
    setAttached(false);
  }
  snapDone_.notify_all();
}

tMemBufferPtr FrameHandlerSink::sinkFrame(const IFrame& frame) {
  tMemBufferCollectionPtr collection;
  std::uint32_t start;
  {
    std::lock_guard lock(mutex_);
    if (!streaming_ || !collection_)
      return tMemBufferPtr();
    // In snap mode, frames nobody asked for are dropped before they take a buffer or raise
    // frameCount_.
    if (snapMode_ && snapPending_ == 0)
      return tMemBufferPtr();
    collection = collection_;
    start = next_;
  }
  // The newest frame's buffer is kept as long as another one is free, so that
  // getLastAcqMemBuffer stays readable while new frames arrive.
  const std::uint32_t n = collection->getBufferCount();
  tMemBufferPtr target;
  tMemBufferPtr last = getLastAcqMemBuffer();
  // Pass 0 skips the newest buffer and pass 1 allows it as a last resort. With n = 3 and start = 2
  // the order is 2, 0, 1.
  for (std::uint32_t pass = 0; pass < 2 && !target; ++pass) {
    for (std::uint32_t k = 0; k < n; ++k) {
      tMemBufferPtr b = collection->getBuffer((start + k) % n);
      if (pass == 0 && n > 1 && b.get() == last.get())
        continue;
      if (b->tryBeginWrite()) {
        target = b;
        break;
      }
    }
  }
  if (!target)
    return tMemBufferPtr();  // every buffer locked: dropped
  // The smaller size bounds the copy: a 1000-byte frame going into an 800-byte buffer copies 800
  // bytes.
  const std::uint32_t bytes = std::min(frame.getFrameType().buffersize, target->getBufferSize());
  if (frame.getPtr() != nullptr)
    std::memcpy(target->getPtr(), frame.getPtr(), bytes);
  target->endWrite(frame.getSampleDesc());
  {
    // The lock is retaken only after the copy, so getters aren't held up by the memcpy.
    std::lock_guard lock(mutex_);
    last_ = target;
    next_ = (target->getIndex() + 1) % n;
    ++frameCount_;
    if (snapPending_ > 0) {
      --snapPending_;
      if (snapPending_ == 0)
        snapDone_.notify_all();
    }
  }
  return target;
}

}  // namespace Orbelin
