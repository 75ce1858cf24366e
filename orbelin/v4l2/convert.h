#pragma once
// Turns one filled driver buffer into a frame of the delivered colour format:
// rows repacked to the frame's stride, R and B swapped where the driver's byte
// order differs, JPEG frames decoded. Every read stays inside the driver's
// bytesused; a short or corrupt buffer is refused.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orbelin/v4l2/mapping.h"

namespace Orbelin::V4l2 {

/// Layout of the frame written by convertFrame.
struct FrameLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  ///< bytes per row of the destination
  bool bottomUp = false;   ///< first row of the destination is the bottom line
  std::size_t bytes() const { return stride * height; }
};

/// Decodes JPEG frames; keeps one decoder handle for a stream.
class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  /// Decodes into 24-bit B,G,R or 32-bit B,G,R,X rows. False (with a reason
  /// in *error) for data that is not a JPEG of the expected size.
  bool decode(const std::uint8_t* data, std::size_t size, Colour colour, const FrameLayout& out,
              std::uint8_t* dst, std::string* error);

 private:
  void* handle_;
};

/// Converts one driver buffer. srcStride is the driver's bytesperline (0: the
/// packed row size). Returns false with a reason when the buffer is too short
/// for the format or cannot be decoded; dst is then left in an unspecified
/// state. The decoder is needed only for JPEG formats.
bool convertFrame(const PixelMapping& mapping, const std::uint8_t* src, std::size_t srcBytes,
                  std::size_t srcStride, const FrameLayout& out, std::uint8_t* dst,
                  JpegDecoder* decoder, std::string* error);

}  // namespace Orbelin::V4l2
