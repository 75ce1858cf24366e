// The media stream sink: frames are copied into a bounded queue on the delivery thread
// and encoded and written on the sink's own thread.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "orbelin/colorformat.h"
#include "orbelin/media/ffmpeg_util.h"
#include "orbelin/media/media.h"

namespace Orbelin {
namespace {

// Records the grabber's frames into a video file through FFmpeg. sinkStart opens encoder,
// converter and file and then starts a thread; sinkFrame copies each accepted frame into a bounded
// queue, and encoderLoop takes frames out, stamps, converts, encodes and writes them. Frame
// buffers travel in a circle from the spare list through the queue to the encoder and back. The
// first error ends the writing, empties the queue and is reported once. sinkStop lets the thread
// work off the queue and finish the file before the FFmpeg state is released.
constexpr AVRational kReferenceTimeBase{1, 10'000'000};
// The codec time base of containers that keep exact times (a multiple of the
// usual frame rates, below 65536 for the MPEG-4 encoder).
constexpr AVRational kFineTimeBase{1, 60000};

AVPixelFormat pixelFormatOf(const GUID& subtype) {
  // Eight-bit RGB is treated as plain grey, without a palette.
  if (subtype == MEDIASUBTYPE_Y800 || subtype == MEDIASUBTYPE_RGB8) {
    return AV_PIX_FMT_GRAY8;
  }
  if (subtype == MEDIASUBTYPE_UYVY) {
    return AV_PIX_FMT_UYVY422;
  }
  if (subtype == MEDIASUBTYPE_YUY2) {
    return AV_PIX_FMT_YUYV422;
  }
  if (subtype == MEDIASUBTYPE_RGB24) {
    // The RGB subtypes store blue first in memory, which FFmpeg calls BGR24 and BGRA.
    return AV_PIX_FMT_BGR24;
  }
  if (subtype == MEDIASUBTYPE_RGB32) {
    return AV_PIX_FMT_BGRA;
  }
  // Encoder::open turns this into an error, so an unmapped subtype stops the start of the stream.
  return AV_PIX_FMT_NONE;
}

unsigned rawFourcc(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_Y800) {
    // MKTAG puts the first letter into the lowest byte, so the characters appear in reading order
    // in a little-endian file.
    return MKTAG('Y', '8', '0', '0');
  }
  if (subtype == MEDIASUBTYPE_UYVY) {
    return MKTAG('U', 'Y', 'V', 'Y');
  }
  return 0;  // RGB: BI_RGB, rows bottom-up
}

// Encoders whose files standard players expect in 4:2:0.
AVPixelFormat preferredEncoderFormat(const AVCodec* codec, AVPixelFormat input) {
  const std::string name = codec->name;
  if (name == "mjpeg") {
    return AV_PIX_FMT_YUVJ420P;
  }
  if (name == "libx264" || name == "libx265" || name == "mpeg4" || name == "libvpx") {
    return AV_PIX_FMT_YUV420P;
  }
  // An encoder that publishes no list gets the frames as they come. Otherwise the closest listed
  // format to the input is chosen, which spares the conversion when the input itself is listed.
  if (codec->pix_fmts == nullptr) {
    return input;
  }
  return avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, input, 0, nullptr);
}

Error fileError(const std::string& what, const std::wstring& file, int code) {
  return Error(eFILE_ERROR, what + " " + toUtf8(file) + ": " + Media::avErrorText(code));
}

}  // namespace

// ---- FFmpeg state of one file (encoder thread after the stream started) -----------------

struct MediaStreamSink::Encoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* source = nullptr;  // the queued frame, without a buffer of its own
  AVPacket* packet = nullptr;
  // Layout of the queued frames. It equals the encoder's format when no scaler is needed.
  AVPixelFormat inputFormat = AV_PIX_FMT_NONE;
  bool bottomUp = false;      // the frames' rows are stored bottom-up
  bool keepBottomUp = false;  // raw RGB in AVI: written as it is stored
  bool headerWritten = false;
  int width = 0;
  int height = 0;
  int stride = 0;
  AVRational frameRate{30, 1};
  // Time stamps
  bool haveBase = false;
  // Frame time that counts as zero in the file; ptsOf moves it after a pause so that the pause
  // leaves no gap.
  REFERENCE_TIME base = 0;
  // Place of the last frame on the file's time line, in 100 ns units, before any correction by the
  // minimum step.
  REFERENCE_TIME lastRelative = 0;
  std::int64_t lastPts = AV_NOPTS_VALUE;
  std::wstring fileName;

  // Also cleans up after an open() that stopped halfway, since the FFmpeg free functions used here
  // accept null. The file has to be closed before the format context goes, because freeing the
  // context does not close it.
  ~Encoder() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_frame_free(&source);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    if (format != nullptr) {
      if (format->pb != nullptr) {
        avio_closep(&format->pb);
      }
      avformat_free_context(format);
    }
  }

  Error open(const MediaStreamContainer& container, const std::string& encoderName,
             const std::map<std::string, std::string>& settings, const GUID& rawSubtype,
             const FrameTypeInfo& type, double fps, const std::wstring& file) {
    // On an error the parts made so far stay in the members for the destructor. The output file is
    // created near the end, so an encoder or converter that fails leaves an existing file of that
    // name untouched.
    fileName = file;
    inputFormat = pixelFormatOf(type.subtype);
    if (inputFormat == AV_PIX_FMT_NONE || type.width <= 0 || type.height <= 0) {
      return Error(eINVALID_PARAM_VAL, "the media stream sink cannot take " + type.toString());
    }
    width = static_cast<int>(type.width);
    height = static_cast<int>(type.height);
    stride = static_cast<int>(type.stride());
    bottomUp = type.isBottomUp();
    // An empty encoder name is how sinkStart asks for uncompressed video.
    const bool raw = encoderName.empty();
    keepBottomUp = raw && bottomUp && container.formatName() == "avi";
    const bool avi = container.formatName() == "avi";
    // The rate becomes a fraction, with a limit high enough for rates such as 30000/1001.
    frameRate = av_d2q(fps > 0 ? fps : 30.0, 1001000);

    int rc =
        avformat_alloc_output_context2(&format, nullptr, container.formatName().c_str(), nullptr);
    if (rc < 0 || format == nullptr) {
      return Error(eNOT_AVAILABLE,
                   "no " + container.formatName() + " muxer: " + Media::avErrorText(rc));
    }
    const AVCodec* enc = raw ? avcodec_find_encoder(AV_CODEC_ID_RAWVIDEO)
                             : avcodec_find_encoder_by_name(encoderName.c_str());
    if (enc == nullptr) {
      return Error(eNOT_AVAILABLE, "the encoder " + (raw ? std::string("rawvideo") : encoderName) +
                                       " is not installed");
    }
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(enc);
    frame = av_frame_alloc();
    source = av_frame_alloc();
    packet = av_packet_alloc();
    if (stream == nullptr || codec == nullptr || frame == nullptr || source == nullptr ||
        packet == nullptr) {
      return Error(eOUT_OF_MEMORY, "no memory for the encoder");
    }
    codec->width = width;
    codec->height = height;
    // Raw video keeps the input layout, so no scaler is created for it further down.
    codec->pix_fmt = raw ? inputFormat : preferredEncoderFormat(enc, inputFormat);
    codec->framerate = frameRate;
    // AVI counts frames, so one tick is one frame period, 1/30 s at 30 frames per second. The
    // other containers store times and get the finer base.
    codec->time_base = avi ? av_inv_q(frameRate) : kFineTimeBase;
    codec->sample_aspect_ratio = AVRational{1, 1};
    if (raw) {
      codec->codec_tag = rawFourcc(rawSubtype);
    }
    // Such containers keep the codec's setup data once in the file header instead of in the
    // stream. The encoder has to know this before it is opened.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    // The values passed validValue or are table defaults, so std::stoi finds a number.
    for (const auto& [name, value] : settings) {
      if (name == "qscale") {
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg takes the quality in lambda units: qscale 3 becomes 3 * 118 = 354.
        codec->global_quality = std::stoi(value) * FF_QP2LAMBDA;
      } else if (name == "keyint") {
        codec->gop_size = std::stoi(value);
      } else if (name == "bitrate") {
        // The setting is in kbit/s and FFmpeg wants bit/s, so 8000 becomes 8,000,000.
        codec->bit_rate = static_cast<std::int64_t>(std::stoi(value)) * 1000;
      } else {
        av_dict_set(&options, name.c_str(), value.c_str(), 0);
      }
    }
    // The encoder's own threads (slices or frames) where it has them: one core
    // alone does not keep up with 1080p at 30 frames per second.
    codec->thread_count = 0;
    if (encoderName == "mjpeg") {
      // Full-range 4:2:0 is what the encoder and players expect of motion JPEG.
      codec->color_range = AVCOL_RANGE_JPEG;
    }
    rc = avcodec_open2(codec, enc, &options);
    // avcodec_open2 takes out the options it used and leaves the rest in the dictionary, which is
    // ours to free whether or not the call succeeded.
    av_dict_free(&options);
    if (rc < 0) {
      return Error(eNOT_AVAILABLE, std::string("the encoder ") + enc->name +
                                       " does not open: " + Media::avErrorText(rc));
    }
    // Has to follow avcodec_open2, because the encoder creates its setup data while opening and
    // the muxer needs it for the header.
    rc = avcodec_parameters_from_context(stream->codecpar, codec);
    if (rc < 0) {
      return Error(eUNKNOWN, "encoder parameters: " + Media::avErrorText(rc));
    }
    if (raw) {
      stream->codecpar->codec_tag = rawFourcc(rawSubtype);
    }
    // Only a request: avformat_write_header may choose another time base for the stream, which is
    // why writePackets converts each packet.
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = frameRate;
    stream->r_frame_rate = frameRate;

    // A null scaler later tells encode() that frames can go to the encoder as they are.
    if (codec->pix_fmt != inputFormat) {
      // The conversion runs on slices in threads of its own (1080p colour conversion
      // takes as long as the encoding on one core).
      scaler = sws_alloc_context();
      if (scaler != nullptr) {
        av_opt_set_int(scaler, "srcw", width, 0);
        av_opt_set_int(scaler, "srch", height, 0);
        av_opt_set_int(scaler, "src_format", inputFormat, 0);
        av_opt_set_int(scaler, "dstw", width, 0);
        av_opt_set_int(scaler, "dsth", height, 0);
        av_opt_set_int(scaler, "dst_format", codec->pix_fmt, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
        // Zero lets the library choose the number of threads. The options count only if they are
        // set before sws_init_context.
        av_opt_set_int(scaler, "threads", 0, 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
          sws_freeContext(scaler);
          scaler = nullptr;
        }
      }
      if (scaler == nullptr) {
        return Error(eNOT_AVAILABLE, "no conversion from " + type.toString() + " for " + enc->name);
      }
      frame->format = codec->pix_fmt;
      frame->width = width;
      frame->height = height;
      // The converted picture needs memory of its own. Without a scaler the frame borrows the
      // queued buffer instead.
      if (av_frame_get_buffer(frame, 0) < 0) {
        return Error(eOUT_OF_MEMORY, "no memory for the encoder's frame");
      }
    }

    // The prefix makes FFmpeg take the rest as a path; a colon in it, as after a drive letter,
    // could otherwise be read as the end of a protocol name.
    const std::string url = "file:" + toUtf8(file);
    rc = avio_open(&format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
      return fileError("cannot create", file, rc);
    }
    rc = avformat_write_header(format, nullptr);
    if (rc < 0) {
      return fileError("cannot write the header of", file, rc);
    }
    // finish() writes the trailer only after a complete header, as FFmpeg requires.
    headerWritten = true;
    return {};
  }

  std::int64_t ptsOf(const QueuedFrame& f, bool timeCorrection) {
    std::int64_t pts = 0;
    if (timeCorrection) {
      // At 30 frames per second this is 333,333 units of 100 ns.
      const REFERENCE_TIME period = av_rescale_q(1, av_inv_q(frameRate), kReferenceTimeBase);
      if (!haveBase) {
        base = f.time;
        haveBase = true;
      } else if (f.resync) {
        // A pause: the stream goes on one frame period after the last frame.
        base = f.time - (lastRelative + period);
      }
      const REFERENCE_TIME relative = f.time - base;
      lastRelative = relative;
      pts = av_rescale_q_rnd(relative, kReferenceTimeBase, codec->time_base,
                             static_cast<AVRounding>(AV_ROUND_NEAR_INF));
    } else {
      // Without correction only the frame number counts: index 4 at 30 frames per second is tick
      // 8000 of the fine time base.
      pts = av_rescale_q(f.index, av_inv_q(frameRate), codec->time_base);
    }
    // Times strictly increase, by at least a millisecond (the resolution of
    // Matroska files) or one tick of a coarser time base.
    const std::int64_t minStep =
        std::max<std::int64_t>(1, av_rescale_q(10'000, kReferenceTimeBase, codec->time_base));
    // In the fine time base the step is 60 ticks. After 8000, a frame only half a millisecond
    // later would get 8030 and is moved to 8060. In AVI at 30 frames per second a second frame on
    // tick 4 moves to 5.
    if (lastPts != AV_NOPTS_VALUE && pts < lastPts + minStep) {
      pts = lastPts + minStep;
    }
    lastPts = pts;
    return pts;
  }

  // One frame can yield no packet or several, so packets are fetched until the encoder wants more
  // input (EAGAIN) or is fully drained (EOF). Both are normal ends, not errors.
  Error writePackets() {
    for (;;) {
      int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
        return {};
      }
      if (rc < 0) {
        return Error(eUNKNOWN, std::string("the encoder ") + codec->codec->name +
                                   " failed: " + Media::avErrorText(rc));
      }
      // The encoder counts in its own time base and the muxer in the stream's, which may have
      // changed when the header was written.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      rc = av_interleaved_write_frame(format, packet);
      av_packet_unref(packet);
      if (rc < 0) {
        return fileError("cannot write to", fileName, rc);
      }
      // Output is buffered, so a failed disk write can show up in the I/O context although the
      // call above returned success.
      if (format->pb != nullptr && format->pb->error < 0) {
        return fileError("cannot write to", fileName, format->pb->error);
      }
    }
  }

  Error encode(QueuedFrame& f, bool timeCorrection) {
    const std::int64_t pts = ptsOf(f, timeCorrection);
    std::uint8_t* top = f.data.data();
    int lineSize = stride;
    // Bottom-up rows are turned over without a copy: start at the last stored row and step
    // backwards. With height 480 and stride 1920 the start is at byte 919,680 and the line size is
    // -1920.
    if (bottomUp && !keepBottomUp) {
      top = f.data.data() + static_cast<std::ptrdiff_t>(height - 1) * stride;
      lineSize = -stride;
    }
    AVFrame* input = frame;
    if (scaler != nullptr) {
      // The encoder may still hold a reference to the previous picture. This call then gives the
      // frame a new buffer, so the conversion does not overwrite a picture still in use.
      if (av_frame_make_writable(frame) < 0) {
        return Error(eOUT_OF_MEMORY, "no memory for the encoder's frame");
      }
      source->format = inputFormat;
      source->width = width;
      source->height = height;
      source->data[0] = top;
      source->linesize[0] = lineSize;
      const int rc = sws_scale_frame(scaler, frame, source);
      // The pointer belongs to the queued frame, whose buffer is reused after encode() returns, so
      // it must not stay behind here.
      source->data[0] = nullptr;
      if (rc < 0) {
        return Error(eUNKNOWN, "the colour conversion failed: " + Media::avErrorText(rc));
      }
    } else {
      // The encoder copies a frame without its own buffer before it keeps it.
      av_frame_unref(frame);
      frame->format = inputFormat;
      frame->width = width;
      frame->height = height;
      frame->data[0] = top;
      frame->linesize[0] = lineSize;
    }
    input->pts = pts;
    int rc = avcodec_send_frame(codec, input);
    if (scaler == nullptr) {
      frame->data[0] = nullptr;
    }
    if (rc < 0) {
      return Error(eUNKNOWN, std::string("the encoder ") + codec->codec->name +
                                 " refused a frame: " + Media::avErrorText(rc));
    }
    // Packets are fetched after each frame, which keeps the encoder ready to accept the next one.
    return writePackets();
  }

  /// Drains the encoder and writes the index. Returns the first error.
  Error finish(bool drain) {
    Error e;
    // A null frame tells the encoder that no more input follows, and it then gives out the
    // pictures it held back. Callers pass false when the encoder failed or had no frames.
    if (drain && codec != nullptr) {
      if (avcodec_send_frame(codec, nullptr) >= 0) {
        e = writePackets();
      }
    }
    // The trailer is written even when draining failed, so that what reached the file gets its
    // index where possible. Later failures do not replace the first error.
    if (headerWritten) {
      const int rc = av_write_trailer(format);
      if (!e.isError() && rc < 0) {
        e = fileError("cannot finish", fileName, rc);
      }
      headerWritten = false;
    }
    if (format != nullptr && format->pb != nullptr) {
      avio_flush(format->pb);
      if (!e.isError() && format->pb->error < 0) {
        e = fileError("cannot write to", fileName, format->pb->error);
      }
      // Closing sets pb to null, so the destructor does not close the file a second time.
      const int rc = avio_closep(&format->pb);
      if (!e.isError() && rc < 0) {
        e = fileError("cannot close", fileName, rc);
      }
    }
    return e;
  }
};

// ---- The sink -------------------------------------------------------------------------

namespace {
// Presents a plain buffer to a frame filter as an IFrame. It does not own the pixels, so the
// buffer must outlive the view; type and sample description are copied.
class QueuedFrameView : public IFrame {
 public:
  QueuedFrameView(const FrameTypeInfo& type, std::uint8_t* data, const tsMediaSampleDesc& desc)
      : type_(type), data_(data), desc_(desc) {}
  const FrameTypeInfo& getFrameType() const override { return type_; }
  std::uint8_t* getPtr() const override { return data_; }
  const tsMediaSampleDesc& getSampleDesc() const override { return desc_; }

 private:
  FrameTypeInfo type_;
  std::uint8_t* data_;
  tsMediaSampleDesc desc_;
};

bool filterPasses(IFrameFilter* filter, const IFrame& src, IFrame& dest) {
  const HRESULT hr = filter->transform(src, dest);
  // Only S_OK passes. Other success codes, such as S_FALSE, reject the frame just like an error.
  return hr == S_OK;
}
}  // namespace

MediaStreamSink::MediaStreamSink(tMediaStreamContainerPtr container, tCodecPtr codec,
                                 const GUID& subtype)
    : container_(std::move(container)), codec_(std::move(codec)), subtype_(subtype) {
  // FFmpeg's notes go to stderr; the sink reports its errors itself.
  static std::once_flag quiet;
  // The log level belongs to the whole process, so it is set once, with the first sink.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
}

MediaStreamSink::~MediaStreamSink() {
  // Destroying a std::thread that is still joinable ends the program, so a running stream is
  // stopped and its file finished first.
  if (thread_.joinable()) {
    sinkStop();
  }
}

smart_ptr<MediaStreamSink> MediaStreamSink::create(const tMediaStreamContainerPtr& container,
                                                   IFrameFilter* filter) {
  if (!container) {
    setLastError(Error(eINVALID_PARAM_VAL, "no container"));
    return {};
  }
  tCodecPtr codec;
  // A container without a choice gets a Codec made on the spot from its fixed encoder, with no
  // options. That encoder need not be in the codec table.
  if (!container->isCustomCodecSupported()) {
    const AVCodec* enc = avcodec_find_encoder_by_name(container->fixedCodec().c_str());
    if (enc == nullptr) {
      setLastError(
          Error(eNOT_AVAILABLE, "the encoder " + container->fixedCodec() + " is not installed"));
      return {};
    }
    codec = tCodecPtr(new Codec(toWide(container->fixedCodec()), container->fixedCodec(), {}));
  } else {
    auto codecs = Codec::getAvailableCodecs();
    // The first installed codec the container can hold wins, so the order of the codec table
    // decides the default.
    for (const tCodecPtr& c : *codecs) {
      if (container->canHold(*c)) {
        codec = c;
        break;
      }
    }
    if (!codec) {
      setLastError(Error(eNOT_AVAILABLE, "no installed encoder suits " + container->toString()));
      return {};
    }
  }
  smart_ptr<MediaStreamSink> sink(new MediaStreamSink(container, codec, GUID{}));
  sink->setFrameFilter(filter);
  return sink;
}

smart_ptr<MediaStreamSink> MediaStreamSink::create(const tMediaStreamContainerPtr& container,
                                                   const tCodecPtr& codec, IFrameFilter* filter) {
  if (!container || !codec) {
    setLastError(Error(eINVALID_PARAM_VAL, "no container or no codec"));
    return {};
  }
  if (!container->isCustomCodecSupported() || !container->canHold(*codec)) {
    setLastError(
        Error(eNOT_AVAILABLE, container->toString() + " files cannot carry " + codec->toString()));
    return {};
  }
  smart_ptr<MediaStreamSink> sink(new MediaStreamSink(container, codec, GUID{}));
  sink->setFrameFilter(filter);
  return sink;
}

smart_ptr<MediaStreamSink> MediaStreamSink::create(const tMediaStreamContainerPtr& container,
                                                   const GUID& subtype, IFrameFilter* filter) {
  if (!container) {
    setLastError(Error(eINVALID_PARAM_VAL, "no container"));
    return {};
  }
  // Checked here so that a wrong pairing fails when the sink is made and not when the stream
  // starts.
  if (!container->isCustomCodecSupported() || !container->canHold(subtype)) {
    setLastError(Error(eNOT_AVAILABLE, container->toString() +
                                           " files cannot carry the uncompressed subtype " +
                                           guidToString(subtype)));
    return {};
  }
  smart_ptr<MediaStreamSink> sink(new MediaStreamSink(container, tCodecPtr(), subtype));
  sink->setFrameFilter(filter);
  return sink;
}

bool MediaStreamSink::setFilename(const std::wstring& fileName) {
  // The name is read once, in sinkStart; a change during a stream would make getFilename() name a
  // different file from the one being written.
  if (isAttached()) {
    setLastError(Error(eNOT_ALLOWED_WHILE_LIVE, "the sink is writing a file"));
    return false;
  }
  std::lock_guard lock(configMutex_);
  fileName_ = fileName;
  return true;
}

std::wstring MediaStreamSink::getFilename() const {
  std::lock_guard lock(configMutex_);
  return fileName_;
}

bool MediaStreamSink::setFrameFilter(IFrameFilter* filter) {
  if (isAttached()) {
    setLastError(Error(eNOT_ALLOWED_WHILE_LIVE, "the sink is writing a file"));
    return false;
  }
  std::lock_guard lock(configMutex_);
  filter_ = tFrameFilterPtr(filter);
  return true;
}

tFrameFilterPtr MediaStreamSink::getFrameFilter() const {
  std::lock_guard lock(configMutex_);
  return filter_;
}

void MediaStreamSink::setFrameRate(double fps) {
  std::lock_guard lock(configMutex_);
  // Zero and negative rates fall back to 30. sinkStart copies the value, so a change counts from
  // the next start.
  fps_ = fps > 0 ? fps : 30.0;
}

double MediaStreamSink::getFrameRate() const {
  std::lock_guard lock(configMutex_);
  return fps_;
}

void MediaStreamSink::setQueueLength(std::size_t frames) {
  std::lock_guard lock(queueMutex_);
  // A length of zero would drop each frame, so it becomes 1. Frames already waiting stay queued
  // when the length shrinks.
  queueLength_ = std::max<std::size_t>(frames, 1);
}

Error MediaStreamSink::getError() const {
  std::lock_guard lock(queueMutex_);
  return error_;
}

void MediaStreamSink::setErrorCallback(tErrorCallback callback) {
  std::lock_guard lock(configMutex_);
  onError_ = std::move(callback);
}

bool MediaStreamSink::waitUntilWritten(std::uint32_t timeoutMs) const {
  std::unique_lock lock(queueMutex_);
  // An empty queue is not enough, because the encoder thread may still be working on the frame it
  // took out; busy_ covers that. fail() empties the queue, so the wait also ends after an error.
  return queueChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return queue_.empty() && !busy_; });
}

std::vector<FrameTypeInfo> MediaStreamSink::getAcceptedTypes() const {
  if (codec_) {
    // What the encoder's conversion takes, the camera's own formats first.
    return {FrameTypeInfo(MEDIASUBTYPE_UYVY), FrameTypeInfo(MEDIASUBTYPE_YUY2),
            FrameTypeInfo(MEDIASUBTYPE_Y800), FrameTypeInfo(MEDIASUBTYPE_RGB24),
            FrameTypeInfo(MEDIASUBTYPE_RGB32)};
  }
  // Uncompressed files take exactly their own subtype, which is why no conversion is needed for
  // them.
  return {FrameTypeInfo(subtype_)};
}

void MediaStreamSink::onSinkModeChanged(tSinkModes mode) {
  // The first frame after a pause continues the file's time line. (A frame that
  // passed the mode check before the pause began may still be on its way in.)
  if (mode == ePAUSE) {
    paused_.store(true);
  } else if (paused_.exchange(false)) {
    resync_.store(true);
  }
}

bool MediaStreamSink::sinkStart(const FrameTypeInfo& type) {
  // A stream still running is finished first; assigning to a joinable std::thread would end the
  // program.
  if (thread_.joinable()) {
    sinkStop();
  }
  std::wstring file;
  double fps = 30.0;
  tFrameFilterPtr filter;
  {
    // The settings are copied so that configMutex_ is not held while the file is opened and the
    // filter is called.
    std::lock_guard lock(configMutex_);
    file = fileName_;
    fps = fps_;
    filter = filter_;
  }
  if (file.empty()) {
    setLastError(Error(eINVALID_PARAM_VAL, "the media stream sink has no file name"));
    return false;
  }
  {
    // The error and counters of the last file stay readable after a stop and are cleared only
    // here, by the next start.
    std::lock_guard lock(queueMutex_);
    error_ = Error();
    queue_.clear();
    stopping_ = false;
    busy_ = false;
  }
  failed_.store(false);
  delivered_.store(0);
  written_.store(0);
  dropped_.store(0);
  frameIndex_ = 0;
  resync_.store(false);
  // A sink may be started while already paused; the switch to running must then be noticed as
  // well.
  paused_.store(getSinkMode() == ePAUSE);
  type_ = type;

  // The encoder stays local until all steps have succeeded, so a failed start releases it on
  // return and leaves the sink detached.
  auto encoder = std::make_unique<Encoder>();
  const std::string encoderName = codec_ ? codec_->encoderName() : std::string();
  const std::map<std::string, std::string> settings =
      codec_ ? codec_->getSettings() : std::map<std::string, std::string>();
  Error e = encoder->open(*container_, encoderName, settings, subtype_, type, fps, file);
  if (e.isError()) {
    setLastError(e);
    return false;
  }
  if (filter) {
    const HRESULT hr = filter->notifyStart(type, type);
    if (hr != S_OK) {
      // No frame has been encoded, so there is nothing to drain; the file is only completed and
      // closed.
      encoder->finish(false);
      setLastError(Error(eFILTER_FAILED, "the sink's frame filter refused " + type.toString()));
      return false;
    }
  }
  // The thread comes last because encoderLoop dereferences encoder_ as soon as it runs.
  encoder_ = std::move(encoder);
  setAttached(true);
  thread_ = std::thread([this] { encoderLoop(); });
  return true;
}

void MediaStreamSink::sinkStop() {
  {
    std::lock_guard lock(queueMutex_);
    // The flag is set under the mutex so that the encoder thread cannot miss it between testing
    // its condition and going to sleep.
    stopping_ = true;
  }
  queueChanged_.notify_all();
  if (thread_.joinable()) {
    // The thread writes the remaining queue and the trailer before it ends, so this can take a
    // while. The filter is told to stop and the encoder destroyed only afterwards.
    thread_.join();
  }
  tFrameFilterPtr filter = getFrameFilter();
  // The filter hears of a stop only if the start got as far as attaching the sink.
  if (filter && isAttached()) {
    filter->notifyStop();
  }
  encoder_.reset();
  setAttached(false);
}

tMemBufferPtr MediaStreamSink::sinkFrame(const IFrame& frame) {
  if (failed_.load() || !isAttached()) {
    return {};
  }
  const FrameTypeInfo& type = frame.getFrameType();
  // The encoder was opened for one subtype and size, so frames of another shape are ignored.
  if (!(type.subtype == type_.subtype) || type.width != type_.width ||
      type.height != type_.height || frame.getPtr() == nullptr) {
    return {};
  }
  tFrameFilterPtr filter = getFrameFilter();
  const bool filterWrites = filter && filter->modifiesData();
  // A filter that only looks at the picture runs on the grabber's own buffer, before the copy, so
  // a rejected frame costs no memcpy.
  if (filter && !filterWrites) {
    QueuedFrameView same(type, frame.getPtr(), frame.getSampleDesc());
    if (!filterPasses(filter.get(), frame, same)) {
      return {};
    }
  }
  const bool resync = resync_.exchange(false);
  std::vector<std::uint8_t> data;
  {
    // Room is checked before the copy. Between here and the push the encoder thread only takes
    // frames out, so the queue cannot have grown in the meantime.
    std::lock_guard lock(queueMutex_);
    if (queue_.size() >= queueLength_) {
      dropped_.fetch_add(1);
      frameIndex_++;  // the frame's period stays in the file's timing
      return {};
    }
    if (!spare_.empty()) {
      // Reusing a buffer the encoder has given back avoids allocating a full frame each time.
      // Without a spare, data is empty and the resize below allocates it.
      data = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // The smaller size limits the copy, so it neither reads past the frame nor writes past the
  // buffer.
  const std::size_t size = std::min<std::size_t>(type.buffersize, type_.buffersize);
  data.resize(type_.buffersize);
  std::memcpy(data.data(), frame.getPtr(), size);
  if (filterWrites) {
    // A filter that changes pixels works in place on the copy, which leaves the grabber's frame
    // untouched. If it rejects the frame, the buffer goes back to the spare list.
    QueuedFrameView copy(type, data.data(), frame.getSampleDesc());
    if (!filterPasses(filter.get(), copy, copy)) {
      std::lock_guard lock(queueMutex_);
      spare_.push_back(std::move(data));
      return {};
    }
  }
  QueuedFrame queued;
  queued.data = std::move(data);
  queued.time = frame.getSampleDesc().SampleStart;
  queued.index = frameIndex_++;
  queued.resync = resync;
  delivered_.fetch_add(1);
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(queued));
  }
  queueChanged_.notify_all();
  // The empty result fits the copy made above: the sink keeps no hold on the grabber's buffer.
  return {};
}

void MediaStreamSink::fail(const Error& error) {
  bool first = false;
  {
    std::lock_guard lock(queueMutex_);
    // error_ is stored before failed_ is set, under the same mutex, so whoever sees hasError()
    // also gets the error from getError(). Later errors do not replace it.
    if (!failed_.load()) {
      error_ = error;
      first = true;
      failed_.store(true);
    }
    for (QueuedFrame& f : queue_) {
      spare_.push_back(std::move(f.data));
    }
    queue_.clear();
  }
  // Waiters in waitUntilWritten need this, since the queue has just become empty.
  queueChanged_.notify_all();
  if (first) {
    tErrorCallback callback;
    {
      // queueMutex_ has already been released, so the two mutexes are not nested here. The
      // callback is called with neither held and may query the sink, but it runs on the encoder
      // thread and must not stop the sink, which would make the thread join itself.
      std::lock_guard lock(configMutex_);
      callback = onError_;
    }
    if (callback) {
      callback(error);
    }
  }
}

void MediaStreamSink::encoderLoop() {
  Encoder& enc = *encoder_;
  for (;;) {
    QueuedFrame f;
    {
      std::unique_lock lock(queueMutex_);
      // A stop request does not end the loop while frames are waiting; they are taken out one by
      // one first.
      queueChanged_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      if (queue_.empty()) {
        break;  // stopping and everything written
      }
      f = std::move(queue_.front());
      queue_.pop_front();
      // Set in the same locked section as the pop, so waitUntilWritten cannot see an empty queue
      // and an idle encoder while a frame is in hand.
      busy_ = true;
    }
    // A frame that sinkFrame had already let through when the error came can still be queued after
    // fail() emptied the queue. It is taken out here and its buffer recycled without encoding.
    if (!failed_.load()) {
      const Error e = enc.encode(f, timeCorrection_.load());
      if (e.isError()) {
        fail(e);
      } else {
        written_.fetch_add(1);
      }
    }
    {
      std::lock_guard lock(queueMutex_);
      spare_.push_back(std::move(f.data));
      busy_ = false;
    }
    queueChanged_.notify_all();
  }
  // After an error the encoder is not drained, but the trailer is still written and the file
  // closed. An error at this point is reported through fail() as well, unless one came before it.
  const Error e = enc.finish(!failed_.load());
  if (e.isError()) {
    fail(e);
  }
  std::lock_guard lock(queueMutex_);
  spare_.clear();  // the memory of a finished file goes back
}

}  // namespace Orbelin
