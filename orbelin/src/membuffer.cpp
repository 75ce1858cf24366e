/*
 * Keeps zeroed, 64-byte aligned frame buffers that are shared between one writer and any number of
 * lock holders. tryBeginWrite succeeds only without locks and without another writer, and endWrite
 * must follow each success, because lock waits until the write is over.
 */
#include "orbelin/membuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace Orbelin {

MemBuffer::MemBuffer(const FrameTypeInfo& type, std::uint32_t index) : type_(type), index_(index) {
  // aligned_alloc wants a multiple of the alignment, so 100 bytes become 128. A size of 0 still
  // gets 64 bytes.
  const std::size_t size = (type.buffersize + 63u) / 64u * 64u;
  data_ = static_cast<std::uint8_t*>(std::aligned_alloc(64, size == 0 ? 64 : size));
  if (data_ == nullptr)
    throw std::bad_alloc();
  std::memset(data_, 0, size == 0 ? 64 : size);
}

MemBuffer::~MemBuffer() {
  std::free(data_);
}

void MemBuffer::lock() {
  std::unique_lock lock(mutex_);
  writeDone_.wait(lock, [this] { return !writing_; });
  ++locks_;
}

void MemBuffer::unlock() {
  std::lock_guard lock(mutex_);
  // A surplus unlock is ignored, so the count does not go negative.
  if (locks_ > 0)
    --locks_;
}

bool MemBuffer::isLocked() const {
  std::lock_guard lock(mutex_);
  return locks_ > 0;
}

long MemBuffer::getLockCount() const {
  std::lock_guard lock(mutex_);
  return locks_;
}

smart_ptr<BITMAPINFOHEADER> MemBuffer::getBitmapInfoHeader() const {
  smart_ptr<BITMAPINFOHEADER> h(new BITMAPINFOHEADER);
  h->biWidth = static_cast<std::int32_t>(type_.width);
  const long height = type_.height < 0 ? -type_.height : type_.height;
  // A negative height reverses the direction the subtype normally has. A bottom-up subtype with
  // height -480 is top-down, and biHeight becomes -480.
  const bool bottomUp = type_.isBottomUp() == (type_.height >= 0);
  h->biHeight = static_cast<std::int32_t>(bottomUp ? height : -height);
  h->biBitCount = static_cast<std::uint16_t>(type_.getBitsPerPixel());
  h->biCompression = isBottomUpFrameType(type_.subtype) ? BI_RGB : type_.subtype.Data1;
  h->biSizeImage = type_.buffersize;
  h->biClrUsed = h->biBitCount == 8 ? 256 : 0;
  return h;
}

tsMediaSampleDesc MemBuffer::getSampleDesc() const {
  std::lock_guard lock(mutex_);
  return desc_;
}

bool MemBuffer::tryBeginWrite() {
  std::lock_guard lock(mutex_);
  if (locks_ > 0 || writing_)
    return false;
  writing_ = true;
  return true;
}

void MemBuffer::endWrite(const tsMediaSampleDesc& desc) {
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
    // Stored in the same locked step that ends the write, so a woken reader sees the description
    // that belongs to the new data.
    desc_ = desc;
  }
  writeDone_.notify_all();
}

MemBufferCollection::MemBufferCollection(const FrameTypeInfo& type, std::uint32_t count)
    : type_(type) {
  buffers_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i)
    buffers_.emplace_back(new MemBuffer(type, i));
}

tMemBufferPtr MemBufferCollection::getBuffer(std::uint32_t index) const {
  if (index >= buffers_.size())
    return tMemBufferPtr();
  return buffers_[index];
}

}  // namespace Orbelin
