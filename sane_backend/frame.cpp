/*
 * Checks a packed bottom-up bitmap against its announced size and depth, then copies the wanted
 * area into top-down rows of R, G, B or grey. The checks run in a fixed order, because the header
 * is read only once the length has been tested and the pixels only once the area is known. A
 * failed check returns with `error` filled and `frame` empty.
 */
#include "sane_backend/frame.h"

#include <algorithm>
#include <cstring>

#include "server_link/protocol.h"

namespace zorvi::sane {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened first, since as a plain int a value of 128 or more would shift into
  // the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

Area clampArea(const Area& wanted, std::uint32_t width, std::uint32_t height) {
  auto clamp = [](std::int64_t v, std::uint32_t limit) {
    return std::clamp<std::int64_t>(v, 0, limit);
  };
  Area area;
  // Corners are ordered before clamping: left 120 and right -10 in a frame 100 wide give 0 to 100.
  area.left = clamp(std::min(wanted.left, wanted.right), width);
  area.right = clamp(std::max(wanted.left, wanted.right), width);
  area.top = clamp(std::min(wanted.top, wanted.bottom), height);
  area.bottom = clamp(std::max(wanted.top, wanted.bottom), height);
  if (area.left == area.right || area.top == area.bottom)
    return Area{};
  return area;
}

ConvertResult convertBitmap(const std::uint8_t* dib, std::size_t available, std::uint32_t width,
                            std::uint32_t height, std::uint32_t bits, Mode mode,
                            const Area& wanted) {
  ConvertResult out;
  if (bits != 8 && bits != 24 && bits != 32) {
    out.error = "unsupported depth of " + std::to_string(bits) + " bits";
    return out;
  }
  if (width == 0 || height == 0 || !link::bitmapSizeFits(width, height, bits)) {
    out.error = "unusable image size " + std::to_string(width) + "x" + std::to_string(height);
    return out;
  }
  const std::uint64_t needed = link::bitmapSize(width, height, bits);
  if (dib == nullptr || available < needed) {
    out.error = "the image is shorter than its format";
    return out;
  }
  // The header must describe what the format announced.
  const std::uint32_t headerBits = dib[14] | (dib[15] << 8);
  if (le32(dib) != link::kBitmapInfoHeaderSize || le32(dib + 4) != width ||
      le32(dib + 8) != height || headerBits != bits) {
    out.error = "the bitmap header does not match the announced format";
    return out;
  }
  const Area area = clampArea(wanted, width, height);
  // A non-empty area has right above left and left at least 0, so right is 0 only for the empty
  // area.
  if (area.right == 0) {
    out.error = "the scan area lies outside the " + std::to_string(width) + "x" +
                std::to_string(height) + " frame";
    return out;
  }

  const std::uint8_t* palette = bits == 8 ? dib + link::kBitmapInfoHeaderSize : nullptr;
  // The palette holds 256 entries of 4 bytes, so no index byte can point past it.
  const std::uint8_t* pixels = dib + link::kBitmapInfoHeaderSize + (bits == 8 ? 1024 : 0);
  const std::uint64_t row = link::bitmapRowLength(width, bits);
  const std::uint32_t step = bits / 8;

  Frame frame;
  frame.mode = mode;
  frame.width = static_cast<std::uint32_t>(area.right - area.left);
  frame.height = static_cast<std::uint32_t>(area.bottom - area.top);
  frame.bytesPerLine = frame.width * (mode == Mode::Color ? 3 : 1);
  frame.bytes.resize(static_cast<std::size_t>(frame.bytesPerLine) * frame.height);
  std::uint8_t* to = frame.bytes.data();
  for (std::int64_t y = area.top; y < area.bottom; ++y) {
    // Bitmap rows run bottom-up.
    const std::uint8_t* from = pixels + (height - 1 - static_cast<std::uint64_t>(y)) * row;
    for (std::int64_t x = area.left; x < area.right; ++x) {
      // With a palette the pixel is an index; otherwise the colour stands in place as blue, green,
      // red, and the fourth byte of a 32-bit pixel is skipped.
      const std::uint8_t* bgr = palette ? palette + 4u * from[x] : from + x * step;
      if (mode == Mode::Color) {
        *to++ = bgr[2];
        *to++ = bgr[1];
        *to++ = bgr[0];
      } else {
        *to++ = luminance(bgr[0], bgr[1], bgr[2]);
      }
    }
  }
  out.frame = std::move(frame);
  return out;
}

}  // namespace zorvi::sane
