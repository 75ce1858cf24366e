#pragma once
// Frame buffers of a frame handler sink.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "orbelin/frame.h"
#include "orbelin/smart_ptr.h"

namespace Orbelin {

/// One frame buffer of a sink. A buffer that is locked (lock count above 0) is never
/// written by the library; lock() waits while the library is writing the buffer, so a
/// locked buffer always holds one whole frame. lock and unlock may be called on any
/// thread and must be paired.
class MemBuffer {
 public:
  MemBuffer(const FrameTypeInfo& type, std::uint32_t index);
  virtual ~MemBuffer();
  MemBuffer(const MemBuffer&) = delete;
  MemBuffer& operator=(const MemBuffer&) = delete;

  void lock();
  void unlock();
  bool isLocked() const;
  long getLockCount() const;

  /// First byte of the pixel data.
  std::uint8_t* getPtr() const { return data_; }
  std::uint32_t getBufferSize() const { return type_.buffersize; }
  const FrameTypeInfo& getFrameType() const { return type_; }
  tColorformatEnum getColorformat() const { return type_.getColorformat(); }
  SIZE getSize() const { return {type_.width, type_.height}; }
  int getBitsPerPixel() const { return type_.getBitsPerPixel(); }
  /// The bitmap header that describes this buffer (a new copy per call).
  smart_ptr<BITMAPINFOHEADER> getBitmapInfoHeader() const;
  /// Index of the buffer in its collection.
  std::uint32_t getIndex() const { return index_; }

  /// Numbering and times of the frame it holds (FrameNumber 0 before the first frame).
  tsMediaSampleDesc getSampleDesc() const;
  std::uint32_t getFrameNumber() const { return getSampleDesc().FrameNumber; }

  // ---- Used by the library's sinks -------------------------------------------
  /// Claims the buffer for writing when nobody holds a lock; false otherwise.
  bool tryBeginWrite();
  /// Ends the write and records the frame's numbering and times.
  void endWrite(const tsMediaSampleDesc& desc);

 private:
  FrameTypeInfo type_;
  std::uint32_t index_;
  std::uint8_t* data_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable writeDone_;
  long locks_ = 0;
  bool writing_ = false;
  tsMediaSampleDesc desc_;
};

using tMemBufferPtr = smart_ptr<MemBuffer>;

/// The buffers of one frame handler sink, all of one frame type.
class MemBufferCollection {
 public:
  MemBufferCollection(const FrameTypeInfo& type, std::uint32_t count);
  virtual ~MemBufferCollection() = default;

  std::uint32_t getBufferCount() const { return static_cast<std::uint32_t>(buffers_.size()); }
  tMemBufferPtr getBuffer(std::uint32_t index) const;
  const FrameTypeInfo& getFrameType() const { return type_; }
  tColorformatEnum getColorformat() const { return type_.getColorformat(); }
  std::uint32_t getBufferSize() const { return type_.buffersize; }
  SIZE getFrameSize() const { return {type_.width, type_.height}; }

 private:
  FrameTypeInfo type_;
  std::vector<tMemBufferPtr> buffers_;
};

using tMemBufferCollectionPtr = smart_ptr<MemBufferCollection>;

}  // namespace Orbelin
