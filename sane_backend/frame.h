#pragma once
// What the SANE backend hands its caller: the server's packed bitmap (bottom-up,
// 8, 24 or 32 bits) turned into SANE's top-down rows in the chosen mode, cut to
// the chosen area. No SANE types here, so it is tested on its own.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::sane {

enum class Mode { Color, Gray };

/// An area in pixels, `left`/`top` included, `right`/`bottom` excluded.
struct Area {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
};

/// The part of a `width` x `height` frame that `wanted` covers (corners in any
/// order, clamped to the frame); empty (all 0) when nothing of it is left.
Area clampArea(const Area& wanted, std::uint32_t width, std::uint32_t height);

/// SANE rows: 3 bytes R, G, B per pixel (Color) or 1 byte (Gray), top line first.
struct Frame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytesPerLine = 0;
  Mode mode = Mode::Color;
  std::vector<std::uint8_t> bytes;
};

/// Grey of a colour pixel: (15 B + 75 G + 38 R) / 128, the weights the data
/// source uses, so both front doors give the same grey.
constexpr std::uint8_t luminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  return static_cast<std::uint8_t>((15u * blue + 75u * green + 38u * red) >> 7);
}

/// Converts the packed bitmap `dib` (`available` bytes: header, palette for 8
/// bits, padded rows bottom-up) of the announced size. Fails with a reason when
/// the bitmap does not hold what was announced or the area is empty.
struct ConvertResult {
  std::optional<Frame> frame;
  std::string error;
};
ConvertResult convertBitmap(const std::uint8_t* dib, std::size_t available, std::uint32_t width,
                            std::uint32_t height, std::uint32_t bits, Mode mode,
                            const Area& wanted);

}  // namespace zorvi::sane
