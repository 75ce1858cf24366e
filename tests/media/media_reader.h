#pragma once
// Reads a video file back with libavformat/libavcodec: stream facts, and every decoded
// frame as RGB32 for the simulated picture's frame number.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace media_test {

struct FileFacts {
  bool opened = false;
  std::string error;
  std::string formatName;  ///< demuxer name
  std::string codecName;   ///< decoder name
  std::uint32_t fourcc = 0;
  int width = 0;
  int height = 0;
  double frameRate = 0;  ///< the stream's average (or nominal) rate
  int decodedFrames = 0;
  std::vector<std::uint32_t> frameNumbers;  ///< decoded from each frame (0 when none)
  std::vector<double> times;                ///< presentation times in seconds
};

/// Opens, demuxes and decodes the whole file.
FileFacts readVideoFile(const std::string& path);

}  // namespace media_test
