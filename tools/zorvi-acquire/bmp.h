#pragma once
// BMP files from the bitmaps a TWAIN source hands over.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::acquire {

/// The size of a packed DIB (40-byte header, palette, rows) as its header
/// describes it; nullopt when the header is not one we can write, or when it
/// claims more than `available` bytes.
std::optional<std::size_t> packedDibSize(const std::uint8_t* dib, std::size_t available);

/// A packed DIB from rows delivered top-down by memory transfer. Colour rows
/// arrive red, green, blue and are stored blue, green, red; grey images get a
/// grey palette.
std::vector<std::uint8_t> dibFromStrips(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t bitsPerPixel, std::uint32_t bytesPerRow,
                                        const std::vector<std::uint8_t>& rows);

/// Writes the file header and the packed DIB. False with `error` set on failure.
bool writeBmp(const std::string& path, const std::uint8_t* dib, std::size_t size,
              std::string& error);

}  // namespace zorvi::acquire
