/*
 * Opens a video file, picks its best video stream and runs that stream's packets through the
 * decoder, turning each decoded picture into tightly packed BGRA so that the frame number in the
 * picture can be read. What it learns gathers in one FileFacts, where frameNumbers and times grow
 * in step with decodedFrames, so one index names the same frame in both lists. A ThreadSanitizer
 * hook at the end supplies suppressions for the FFmpeg libraries.
 */
#include "media_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <vector>

#include "orbelin/colorformat.h"
#include "orbelin/frame.h"
#include "orbelin/sim.h"

namespace media_test {
namespace {
std::string avText(int rc) {
  char t[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, t, sizeof t);
  return t;
}
}  // namespace

FileFacts readVideoFile(const std::string& path) {
  FileFacts facts;
  AVFormatContext* fmt = nullptr;
  int rc = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    facts.error = "open: " + avText(rc);
    return facts;
  }
  rc = avformat_find_stream_info(fmt, nullptr);
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (rc < 0 || index < 0) {
    facts.error = "no video stream";
    avformat_close_input(&fmt);
    return facts;
  }
  // Set once a video stream is found, so a file without a usable decoder comes back with opened
  // true and error "no decoder".
  facts.opened = true;
  facts.formatName = fmt->iformat->name;
  AVStream* st = fmt->streams[index];
  const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
  facts.fourcc = st->codecpar->codec_tag;
  facts.width = st->codecpar->width;
  facts.height = st->codecpar->height;
  // A zero numerator means the average rate is unknown; the zero denominator check below keeps
  // av_q2d from dividing by zero.
  const AVRational rate = st->avg_frame_rate.num != 0 ? st->avg_frame_rate : st->r_frame_rate;
  facts.frameRate = rate.den != 0 ? av_q2d(rate) : 0;
  AVCodecContext* ctx = avcodec_alloc_context3(dec);
  avcodec_parameters_to_context(ctx, st->codecpar);
  if (dec == nullptr || avcodec_open2(ctx, dec, nullptr) < 0) {
    facts.error = "no decoder";
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return facts;
  }
  facts.codecName = dec->name;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<std::uint8_t> rgb;
  auto take = [&]() {
    // One packet can yield no frame or several, so this drains the decoder until it wants more
    // input or has reached its end.
    while (avcodec_receive_frame(ctx, frame) == 0) {
      facts.decodedFrames++;
      const std::int64_t ts = frame->best_effort_timestamp;
      // Ticks become seconds: with a time base of 1/1000, a timestamp of 17 gives 0.017. A missing
      // timestamp is stored as -1.
      facts.times.push_back(ts == AV_NOPTS_VALUE ? -1.0 : ts * av_q2d(st->time_base));
      sws = sws_getCachedContext(
          sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
          frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
      rgb.assign(static_cast<std::size_t>(frame->width) * frame->height * 4, 0);
      std::uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
      int lines[4] = {frame->width * 4, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, lines);
      const Orbelin::FrameTypeInfo type =
          Orbelin::FrameTypeInfo::make(Orbelin::eRGB32, frame->width, frame->height);
      const auto number = Orbelin::Sim::decodeFrameNumber(rgb.data(), type);
      facts.frameNumbers.push_back(number ? *number : 0);
    }
  };
  while (av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index && pkt->size > 0) {
      if (avcodec_send_packet(ctx, pkt) == 0) {
        take();
      }
    }
    av_packet_unref(pkt);
  }
  // A null packet starts draining; without it, frames the decoder still holds back would be
  // missing from the end of the lists.
  avcodec_send_packet(ctx, nullptr);
  take();
  sws_freeContext(sws);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return facts;
}

}  // namespace media_test

// Under ThreadSanitizer: FFmpeg's encoder and conversion threads synchronise inside the
// uninstrumented libraries, which the sanitizer cannot see.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so.59\n"
         "called_from_lib:libavutil.so.57\n"
         "called_from_lib:libswscale.so.6\n"
         "race:libavcodec.so.59\n"
         "race:libavutil.so.57\n"
         "race:libswscale.so.6\n";
}
