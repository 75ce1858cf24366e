#pragma once
// Media files: containers (file types), codecs with their settings, and the media
// stream sink that encodes the grabber's frames into a video file. Built on FFmpeg
// (libavformat, libavcodec, libswscale); no FFmpeg type appears here.
//
// Thread rules: containers and codecs are made and configured on one thread (the
// program's GUI thread); a sink copies the codec settings when its stream starts.
// MediaStreamSink: the grabber calls the pipeline operations on its delivery thread,
// the sink encodes and writes on a thread of its own; the error callback runs on that
// encoder thread; everything else may be called from any one other thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orbelin/error.h"
#include "orbelin/filter.h"
#include "orbelin/items.h"
#include "orbelin/sink.h"
#include "orbelin/smart_ptr.h"
#include "orbelin/types.h"

namespace Orbelin {

// ---- Containers ------------------------------------------------------------------------

inline constexpr GUID MSC_AviContainer = makeGUID("{C3A7B9E0-31D4-4B8E-9E0A-5A1D2C3B4A01}");
inline constexpr GUID MSC_MatroskaContainer = makeGUID("{C3A7B9E0-31D4-4B8E-9E0A-5A1D2C3B4A02}");
inline constexpr GUID MSC_Mp4Container = makeGUID("{C3A7B9E0-31D4-4B8E-9E0A-5A1D2C3B4A03}");
/// WebM with its one video codec (VP8): a container without a choice of codec.
inline constexpr GUID MSC_WebMContainer = makeGUID("{C3A7B9E0-31D4-4B8E-9E0A-5A1D2C3B4A04}");

class Codec;
using tCodecPtr = smart_ptr<Codec>;
using tCodecList = std::vector<tCodecPtr>;
using tCodecListPtr = smart_ptr<tCodecList>;

class MediaStreamContainer {
 public:
  /// The containers the installed FFmpeg can write, AVI first.
  static smart_ptr<std::vector<smart_ptr<MediaStreamContainer>>>
  getAvailableMediaStreamContainers();
  /// The container with that id; empty (and getLastError set) when it is not available.
  static smart_ptr<MediaStreamContainer> create(const GUID& id);

  GUID getId() const { return id_; }
  std::wstring toStringW() const { return name_; }
  std::string toString() const;
  /// False for containers with a fixed codec (the sink picks it itself).
  bool isCustomCodecSupported() const { return customCodecs_; }
  /// Without a dot: "avi", "mkv", "mp4", "webm".
  std::wstring getPreferredFileExtensionW() const;
  std::string getPreferredFileExtension() const { return extension_; }
  /// Whether the container can carry that codec or uncompressed subtype.
  bool canHold(const Codec& codec) const;
  bool canHold(const GUID& subtype) const;
  /// The FFmpeg muxer name ("avi", "matroska", ...).
  const std::string& formatName() const { return format_; }

  MediaStreamContainer(GUID id, std::wstring name, std::string format, std::string extension,
                       bool customCodecs, std::string fixedCodec);
  /// The encoder a container without codec choice uses.
  const std::string& fixedCodec() const { return fixedCodec_; }

 private:
  GUID id_;
  std::wstring name_;
  std::string format_;
  std::string extension_;
  bool customCodecs_;
  std::string fixedCodec_;
};

using tMediaStreamContainerPtr = smart_ptr<MediaStreamContainer>;
using tMediaStreamContainerList = std::vector<tMediaStreamContainerPtr>;
using tMediaStreamContainerListPtr = smart_ptr<tMediaStreamContainerList>;

// ---- Codecs ------------------------------------------------------------------------------

/// One setting of a codec as its settings dialog shows it.
struct CodecOption {
  enum Kind { eINTEGER, eCHOICE };
  std::string name;    ///< key in the settings text ("quality", "keyint", "preset", ...)
  std::wstring label;  ///< text for the dialog
  Kind kind = eINTEGER;
  int minimum = 0;
  int maximum = 0;
  std::vector<std::string> choices;  ///< eCHOICE: the allowed values
  std::string defaultValue;
};

/// A video encoder of the installed FFmpeg that suits capture, with its settings.
class Codec {
 public:
  /// MJPEG, FFV1, H.264 (libx264), ... as far as the installed FFmpeg has them.
  static tCodecListPtr getAvailableCodecs();
  /// The codec with that name (toStringW); empty when it is not installed.
  static tCodecPtr create(const std::wstring& name);

  std::wstring toStringW() const { return name_; }
  std::string toString() const;
  /// The FFmpeg encoder name ("mjpeg", "ffv1", "libx264", ...).
  const std::string& encoderName() const { return encoder_; }

  /// True when the codec has settings to edit.
  bool hasDialog() const { return !options_.empty(); }
  /// Shows the settings dialog (the program installs it with setDialogFunction);
  /// true when the user accepted it. The parent may be null.
  bool callDialog(void* parent = nullptr);
  using tDialogFunction = std::function<bool(Codec& codec, void* parent)>;
  static void setDialogFunction(tDialogFunction function);

  const std::vector<CodecOption>& getOptions() const { return options_; }
  /// The current value of a setting (its default when never set); empty for none.
  std::string getOption(const std::string& name) const;
  /// Sets a value; false (nothing changed) when the name or the value is not valid.
  bool setOption(const std::string& name, const std::string& value);
  /// All settings as text, one "name=value" line each, and back. setCodecData applies
  /// nothing when a line is malformed or invalid.
  std::string getCodecData() const;
  bool setCodecData(const std::string& data);
  /// A copy of the settings (what a sink takes when its stream starts).
  std::map<std::string, std::string> getSettings() const;

  Codec(std::wstring name, std::string encoder, std::vector<CodecOption> options);

 private:
  bool validValue(const CodecOption& option, const std::string& value) const;

  std::wstring name_;
  std::string encoder_;
  std::vector<CodecOption> options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> values_;
};

/// The four uncompressed subtypes a recording can use instead of a codec.
struct UncompressedFormat {
  const wchar_t* name;  ///< "Y800", "RGB24", "RGB32", "UYVY"
  GUID subtype;
};
const std::vector<UncompressedFormat>& getUncompressedFormats();
/// Found by exact name; false when there is none.
bool findUncompressedFormat(const std::wstring& name, GUID& subtype);

// ---- Media stream sink ------------------------------------------------------------------

class MediaStreamSink : public GrabberSinkType {
 public:
  /// A sink with the container's own codec (for containers without codec choice, or
  /// the container's default encoder).
  static smart_ptr<MediaStreamSink> create(const tMediaStreamContainerPtr& container,
                                           IFrameFilter* filter = nullptr);
  /// A sink with a codec; empty (getLastError) when the container cannot carry it.
  static smart_ptr<MediaStreamSink> create(const tMediaStreamContainerPtr& container,
                                           const tCodecPtr& codec, IFrameFilter* filter = nullptr);
  /// A sink writing one of the uncompressed subtypes (getUncompressedFormats).
  static smart_ptr<MediaStreamSink> create(const tMediaStreamContainerPtr& container,
                                           const GUID& subtype, IFrameFilter* filter = nullptr);
  ~MediaStreamSink() override;

  tSinkType getSinkType() const override { return eMEDIASTREAMSINK; }
  tMediaStreamContainerPtr getContainer() const { return container_; }
  /// Empty for an uncompressed sink.
  tCodecPtr getCodec() const { return codec_; }
  /// The uncompressed subtype; the null GUID for a sink with a codec.
  GUID getSubtype() const { return subtype_; }

  /// The file the next stream writes (replaced when it exists). Not while streaming.
  bool setFilename(const std::wstring& fileName);
  std::wstring getFilename() const;
  /// A filter run on every frame before it is queued (delivery thread). A frame the
  /// filter fails is not written. The sink keeps a reference. Not while streaming.
  bool setFrameFilter(IFrameFilter* filter);
  tFrameFilterPtr getFrameFilter() const;
  /// On: time stamps from the frames' own times (a paused or irregular stream plays
  /// at its real speed, pauses leave no gap). Off: one frame period per frame.
  void setFrameTimeCorrection(bool on) { timeCorrection_.store(on); }
  bool getFrameTimeCorrection() const { return timeCorrection_.load(); }
  /// The nominal frame rate of the file (default 30). Not while streaming.
  void setFrameRate(double fps);
  double getFrameRate() const;
  /// Frames that may wait for the encoder (default 16, at least 1).
  void setQueueLength(std::size_t frames);

  // ---- Counters and errors (any thread) --------------------------------------------
  /// Frames the grabber delivered while the sink ran and the frame filter passed.
  std::uint64_t getFramesDelivered() const { return delivered_.load(); }
  /// Frames encoded and written.
  std::uint64_t getFramesWritten() const { return written_.load(); }
  /// Frames dropped because the queue was full.
  std::uint64_t getFramesDropped() const { return dropped_.load(); }
  /// The first write or encoder error of the current file (eNOERROR when none). After
  /// an error the sink writes no more frames; stopping still tries to finish the file.
  Error getError() const;
  bool hasError() const { return failed_.load(); }
  /// Called once per file, on the encoder thread, when an error stopped the sink.
  using tErrorCallback = std::function<void(const Error& error)>;
  void setErrorCallback(tErrorCallback callback);
  /// Waits until every queued frame is written (or the timeout, ms, ran out).
  bool waitUntilWritten(std::uint32_t timeoutMs) const;

  // GrabberSinkType
  std::vector<FrameTypeInfo> getAcceptedTypes() const override;
  bool sinkStart(const FrameTypeInfo& type) override;
  /// Writes what is queued, finishes the file (index) and closes it.
  void sinkStop() override;
  tMemBufferPtr sinkFrame(const IFrame& frame) override;

 protected:
  void onSinkModeChanged(tSinkModes mode) override;

 private:
  MediaStreamSink(tMediaStreamContainerPtr container, tCodecPtr codec, const GUID& subtype);
  struct Encoder;
  struct QueuedFrame {
    std::vector<std::uint8_t> data;
    REFERENCE_TIME time = 0;
    std::int64_t index = 0;  ///< frame periods, for time correction off
    bool resync = false;     ///< the first frame after a pause
  };
  void encoderLoop();
  void fail(const Error& error);

  tMediaStreamContainerPtr container_;
  tCodecPtr codec_;
  GUID subtype_;

  mutable std::mutex configMutex_;  // file name, filter, frame rate, callback
  std::wstring fileName_;
  tFrameFilterPtr filter_;
  double fps_ = 30.0;
  tErrorCallback onError_;
  std::atomic<bool> timeCorrection_{true};

  // Lock order: configMutex_ before queueMutex_ (never the other way).
  mutable std::mutex queueMutex_;
  mutable std::condition_variable queueChanged_;
  std::deque<QueuedFrame> queue_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t queueLength_ = 16;
  bool stopping_ = false;
  bool busy_ = false;  // the encoder thread holds a frame
  Error error_;

  std::atomic<bool> failed_{false};
  std::atomic<bool> resync_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::int64_t frameIndex_ = 0;  // delivery thread only
  FrameTypeInfo type_;
  std::unique_ptr<Encoder> encoder_;
  std::thread thread_;
};

using tMediaStreamSinkPtr = smart_ptr<MediaStreamSink>;

}  // namespace Orbelin
