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

/// A system error as the tool reports it ("no space left" for a full disk).
std::string errorText(int error);

/// The BMP file being written: a temporary file beside its final name, which
/// replaces that name only once every byte is written and the file is closed.
/// An existing file of that name is left as it was when anything fails, and
/// the temporary file is removed.
class BmpOutput {
 public:
  BmpOutput() = default;
  BmpOutput(const BmpOutput&) = delete;
  BmpOutput& operator=(const BmpOutput&) = delete;
  ~BmpOutput();

  /// Makes the temporary file (so an output folder that cannot be written is
  /// found before the image is asked for). False with `error` set.
  bool open(const std::string& path, std::string& error);
  /// Writes the file header and the packed DIB, checks every write and the
  /// close, and renames the file to its name. False with `error` set.
  bool commit(const std::uint8_t* dib, std::size_t size, std::string& error);

 private:
  void discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

}  // namespace zorvi::acquire
