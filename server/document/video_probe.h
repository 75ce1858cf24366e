#pragma once
// What a recorded video file holds, read with FFmpeg: for the check of the last
// recording.
#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::server {

struct VideoFileInfo {
  double durationSeconds = 0;  ///< 0 when the container does not say
  std::int64_t frames = 0;     ///< frames of the video stream (counted when not stored)
  int width = 0;
  int height = 0;
  std::string codec;  ///< the codec's short name ("mjpeg", "rawvideo", ...)
};

/// The first video stream of the file; nullopt when the file cannot be opened as a
/// video or has no video stream.
std::optional<VideoFileInfo> probeVideoFile(const std::string& path);

/// The lines the check window shows ("Duration: 2.00 s", ...).
std::string describeVideoFile(const VideoFileInfo& info);

}  // namespace zorvi::server
