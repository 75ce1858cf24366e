#pragma once
// Sinks: where the grabber's device chain delivers frames. FrameHandlerSink keeps the
// frames in a collection of memory buffers; media stream sinks (video files,
// orbelin/media/media.h) derive from the same base.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "orbelin/error.h"
#include "orbelin/frame.h"
#include "orbelin/membuffer.h"
#include "orbelin/smart_ptr.h"

namespace Orbelin {

class Grabber;

enum tSinkModes {
  eRUN = 1,    ///< frames are delivered into the sink
  ePAUSE = 2,  ///< frames are dropped before the sink
};

/// Base of all sinks. The grabber calls the pipeline operations on its delivery thread.
class GrabberSinkType {
 public:
  enum tSinkType {
    eFRAMEHANDLERSINK = 8,
    eMEDIASTREAMSINK = 16,
  };

  GrabberSinkType() = default;
  virtual ~GrabberSinkType() = default;
  GrabberSinkType(const GrabberSinkType&) = delete;
  GrabberSinkType& operator=(const GrabberSinkType&) = delete;

  virtual tSinkType getSinkType() const = 0;
  void setSinkMode(tSinkModes mode) {
    mode_.store(mode);
    onSinkModeChanged(mode);
  }
  tSinkModes getSinkMode() const { return mode_.load(); }
  /// True while a stream is connected to the sink.
  bool isAttached() const { return attached_.load(); }

  // ---- Pipeline (called by the grabber) --------------------------------------------
  /// The types the sink takes, in its order of preference (width, height 0 = any).
  virtual std::vector<FrameTypeInfo> getAcceptedTypes() const = 0;
  /// The stream starts with this complete type; false refuses it.
  virtual bool sinkStart(const FrameTypeInfo& type) = 0;
  virtual void sinkStop() = 0;
  /// One frame in running mode. A frame handler sink returns the buffer it stored the
  /// frame in (empty when it dropped it); other sinks return an empty pointer.
  virtual tMemBufferPtr sinkFrame(const IFrame& frame) = 0;

 protected:
  void setAttached(bool attached) { attached_.store(attached); }
  /// After each setSinkMode, on the caller's thread.
  virtual void onSinkModeChanged(tSinkModes /*mode*/) {}

 private:
  std::atomic<tSinkModes> mode_{eRUN};
  std::atomic<bool> attached_{false};
};

using tSinkTypePtr = smart_ptr<GrabberSinkType>;

/// Keeps frames in a collection of buffers of one colour format, filled in turn. A
/// locked buffer is skipped; when every buffer is locked the frame is dropped for the
/// sink. In snap mode only the frames asked for with snapImages are stored.
class FrameHandlerSink : public GrabberSinkType {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  /// A sink for frames of that media subtype (any size) with bufferCount buffers
  /// (at least 1).
  static smart_ptr<FrameHandlerSink> create(const GUID& subtype, std::uint32_t bufferCount);
  static smart_ptr<FrameHandlerSink> create(tColorformatEnum colorformat,
                                            std::uint32_t bufferCount);
  ~FrameHandlerSink() override;

  tSinkType getSinkType() const override { return eFRAMEHANDLERSINK; }
  GUID getSubtype() const { return subtype_; }
  tColorformatEnum getColorformat() const { return getColorformatFromSubtype(subtype_); }
  std::uint32_t getBufferCount() const { return bufferCount_; }

  void setSnapMode(bool snap);
  bool getSnapMode() const;
  /// In snap mode: stores the next count frames and waits until they are stored or the
  /// timeout (milliseconds) ran out (eTIMEOUT). Fails with eNOT_IN_LIVEMODE when no
  /// stream is connected. Must not be called on the grabber's delivery thread.
  Error snapImages(std::uint32_t count, std::uint32_t timeoutMs = kInfinite);

  /// Frames stored since the sink was created.
  std::uint32_t getFrameCount() const;
  /// The buffer that holds the newest stored frame; empty before the first one.
  tMemBufferPtr getLastAcqMemBuffer() const;
  /// The buffers; empty until a stream was connected for the first time. A new stream
  /// with another frame size replaces the collection.
  tMemBufferCollectionPtr getMemBufferCollection() const;
  /// The complete frame type of the stream (subtype only before the first stream).
  FrameTypeInfo getFrameType() const;

  // GrabberSinkType
  std::vector<FrameTypeInfo> getAcceptedTypes() const override;
  bool sinkStart(const FrameTypeInfo& type) override;
  void sinkStop() override;
  tMemBufferPtr sinkFrame(const IFrame& frame) override;

 private:
  FrameHandlerSink(const GUID& subtype, std::uint32_t bufferCount);

  GUID subtype_;
  std::uint32_t bufferCount_;
  mutable std::mutex mutex_;
  std::condition_variable snapDone_;
  bool snapMode_ = false;
  bool streaming_ = false;
  std::uint32_t snapPending_ = 0;
  std::uint32_t frameCount_ = 0;
  std::uint32_t next_ = 0;
  FrameTypeInfo type_;
  tMemBufferCollectionPtr collection_;
  tMemBufferPtr last_;
};

using tFrameHandlerSinkPtr = smart_ptr<FrameHandlerSink>;

}  // namespace Orbelin
