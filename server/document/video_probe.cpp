/*
 * Reads the size, codec, duration and frame count of a file's video stream through FFmpeg and
 * formats them as text. Only a file without a stored frame count is read to its end.
 */
#include "server/document/video_probe.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace zorvi::server {

std::optional<VideoFileInfo> probeVideoFile(const std::string& path) {
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
    return std::nullopt;
  }
  // Closes the input on every return below. It is set up after the open succeeds because
  // avformat_open_input frees the context itself when it fails.
  struct Closer {
    AVFormatContext*& c;
    ~Closer() { avformat_close_input(&c); }
  } closer{context};
  if (avformat_find_stream_info(context, nullptr) < 0) {
    return std::nullopt;
  }
  const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    return std::nullopt;
  }
  const AVStream* stream = context->streams[index];
  VideoFileInfo info;
  info.width = stream->codecpar->width;
  info.height = stream->codecpar->height;
  if (const AVCodecDescriptor* d = avcodec_descriptor_get(stream->codecpar->codec_id)) {
    info.codec = d->name;
  }
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    // The stream counts in its own time base, so 180000 ticks of 1/90000 are 2 s; the container's
    // value, used as fallback, counts in AV_TIME_BASE units.
    info.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
  } else if (context->duration != AV_NOPTS_VALUE && context->duration > 0) {
    info.durationSeconds = static_cast<double>(context->duration) / AV_TIME_BASE;
  }
  info.frames = stream->nb_frames;
  if (info.frames <= 0) {
    // Not stored: count the packets of the stream.
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
      return std::nullopt;
    }
    // Packets of other streams come through here too and need the unref before the packet is
    // reused. End of file and a read error both end the count.
    while (av_read_frame(context, packet) >= 0) {
      if (packet->stream_index == index) {
        ++info.frames;
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  return info;
}

std::string describeVideoFile(const VideoFileInfo& info) {
  char text[256];
  std::snprintf(text, sizeof text, "Duration: %.2f s\nFrames: %lld\nSize: %d x %d\nCodec: %s",
                info.durationSeconds, static_cast<long long>(info.frames), info.width, info.height,
                info.codec.empty() ? "unknown" : info.codec.c_str());
  return text;
}

}  // namespace zorvi::server
