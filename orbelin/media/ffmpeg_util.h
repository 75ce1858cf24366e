#pragma once
// FFmpeg helpers shared by the media sources of the library (not installed).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}
#include <string>

namespace Orbelin::Media {

inline std::string avErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

/// The codec id of an encoder name; AV_CODEC_ID_NONE when it is not installed.
inline AVCodecID encoderId(const std::string& name) {
  const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
  return c != nullptr ? c->id : AV_CODEC_ID_NONE;
}

}  // namespace Orbelin::Media
