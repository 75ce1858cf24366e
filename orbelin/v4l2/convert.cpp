/*
 * Moves driver data into the caller's frame layout, through libjpeg-turbo for JPEG or by copying
 * rows otherwise. convertFrame is the entry point: it refuses an empty frame, hands JPEG mappings
 * to the decoder it was given, and for raw data checks both row sizes and the source length before
 * touching a pixel. Failures return false, with a short reason if the caller passed an error
 * string.
 */
#include "orbelin/v4l2/convert.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace Orbelin::V4l2 {

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
  if (handle_)
    tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegDecoder::decode(const std::uint8_t* data, std::size_t size, Colour colour,
                         const FrameLayout& out, std::uint8_t* dst, std::string* error) {
  auto fail = [&](const char* why) {
    if (error)
      *error = why;
    return false;
  };
  if (!handle_)
    return fail("no JPEG decoder");
  // Start and end markers alone take four bytes, so less cannot be a picture.
  if (size < 4 || size > 0x7fffffff)
    return fail("empty JPEG frame");
  auto h = static_cast<tjhandle>(handle_);
  int w = 0;
  int ht = 0;
  int subsamp = 0;
  int cs = 0;
  if (tjDecompressHeader3(h, data, static_cast<unsigned long>(size), &w, &ht, &subsamp, &cs) != 0)
    return fail("corrupt JPEG frame");
  // Checked before decoding, because the decoder writes w by ht pixels and a larger picture would
  // run past the rows that out describes.
  if (static_cast<std::uint32_t>(w) != out.width || static_cast<std::uint32_t>(ht) != out.height)
    return fail("JPEG frame of another size");
  int pf = colour == Colour::RGB32 ? TJPF_BGRX : TJPF_BGR;
  int flags = TJFLAG_FASTDCT | (out.bottomUp ? TJFLAG_BOTTOMUP : 0);
  if (tjDecompress2(h, data, static_cast<unsigned long>(size), dst, w, static_cast<int>(out.stride),
                    ht, pf, flags) != 0) {
    // A warning (a truncated last scan, say) still leaves a usable picture.
    if (tjGetErrorCode(h) != TJERR_WARNING)
      return fail("corrupt JPEG frame");
  }
  return true;
}

bool convertFrame(const PixelMapping& mapping, const std::uint8_t* src, std::size_t srcBytes,
                  std::size_t srcStride, const FrameLayout& out, std::uint8_t* dst,
                  JpegDecoder* decoder, std::string* error) {
  auto fail = [&](const char* why) {
    if (error)
      *error = why;
    return false;
  };
  if (out.width == 0 || out.height == 0)
    return fail("empty frame");
  if (mapping.conversion == Conversion::DecodeJpeg) {
    if (!decoder)
      return fail("no JPEG decoder");
    return decoder->decode(src, srcBytes, mapping.colour, out, dst, error);
  }
  const std::size_t rowBytes = static_cast<std::size_t>(out.width) * colourBits(mapping.colour) / 8;
  if (srcStride == 0)
    srcStride = rowBytes;
  if (srcStride < rowBytes)
    return fail("driver row shorter than the frame width");
  if (out.stride < rowBytes)
    return fail("frame stride too small");
  // The last row needs only its pixels, not the padding after them.
  const std::size_t needed = srcStride * (out.height - 1) + rowBytes;
  // For example, 3 rows of 1920 bytes at a stride of 2048 need 2 * 2048 + 1920 = 6016 bytes.
  if (srcBytes < needed)
    return fail("short frame");
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* s = src + srcStride * y;
    // Bottom-up output mirrors the row index: of 480 rows, source row 0 lands in row 479.
    std::uint8_t* d = dst + out.stride * (out.bottomUp ? out.height - 1 - y : y);
    if (mapping.conversion == Conversion::SwapRB24) {
      for (std::uint32_t x = 0; x < out.width; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    } else {
      std::memcpy(d, s, rowBytes);
    }
    // Clears the row's tail so that no old bytes of dst remain in the padding.
    if (out.stride > rowBytes)
      std::memset(d + rowBytes, 0, out.stride - rowBytes);
  }
  return true;
}

}  // namespace Orbelin::V4l2
