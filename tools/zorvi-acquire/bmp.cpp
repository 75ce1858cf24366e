/*
 * Turns an acquired image into a BMP file on disk. packedDibSize measures a bitmap the source
 * built itself, while dibFromStrips builds one from raw rows; both deal in a 40-byte header, an
 * optional palette of 4-byte entries and rows padded to 4 bytes. BmpOutput::open must succeed
 * before commit, which puts a 14-byte file header in front of that block. Until the rename
 * succeeds, discard can still close and unlink the temporary file.
 */
#include "tools/zorvi-acquire/bmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zorvi::acquire {

namespace {
// memcpy is used because p + offset need not be aligned for T.
template <typename T>
T at(const std::uint8_t* p, std::size_t offset) {
  T v{};
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}
template <typename T>
void put(std::uint8_t* p, std::size_t offset, T v) {
  std::memcpy(p + offset, &v, sizeof v);
}
// Rows fill whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16
// bytes hold 15 bytes of pixels.
std::uint64_t rowLength(std::uint64_t width, std::uint64_t bits) {
  return ((width * bits + 31) / 32) * 4;
}
}  // namespace

std::optional<std::size_t> packedDibSize(const std::uint8_t* dib, std::size_t available) {
  if (dib == nullptr || available < 40 || at<std::uint32_t>(dib, 0) != 40)
    return std::nullopt;
  const auto width = at<std::int32_t>(dib, 4);
  const auto height = at<std::int32_t>(dib, 8);
  const auto bits = at<std::uint16_t>(dib, 14);
  const auto colours = at<std::uint32_t>(dib, 32);
  // A negative height, which marks top-down rows in a DIB, is refused too.
  if (width <= 0 || height <= 0 || (bits != 8 && bits != 24) || colours > 256)
    return std::nullopt;
  // Computed in 64 bits, where even the largest int32 width and height at 24 bits cannot wrap. 5 x
  // 2 pixels of 24 bits without a palette give 40 + 0 + 16 * 2 = 72.
  const std::uint64_t size = 40 + 4ull * colours + rowLength(width, bits) * height;
  if (size > available)
    return std::nullopt;
  return static_cast<std::size_t>(size);
}

std::vector<std::uint8_t> dibFromStrips(std::uint32_t width, std::uint32_t height,
                                        std::uint32_t bitsPerPixel, std::uint32_t bytesPerRow,
                                        const std::vector<std::uint8_t>& rows) {
  const std::size_t row = rowLength(width, bitsPerPixel);
  const std::size_t palette = bitsPerPixel == 8 ? 1024 : 0;
  std::vector<std::uint8_t> dib(40 + palette + row * height, 0);
  std::uint8_t* p = dib.data();
  put<std::uint32_t>(p, 0, 40);
  put<std::int32_t>(p, 4, static_cast<std::int32_t>(width));
  put<std::int32_t>(p, 8, static_cast<std::int32_t>(height));
  put<std::uint16_t>(p, 12, 1);
  put<std::uint16_t>(p, 14, static_cast<std::uint16_t>(bitsPerPixel));
  put<std::uint32_t>(p, 20, static_cast<std::uint32_t>(row * height));
  put<std::uint32_t>(p, 32, bitsPerPixel == 8 ? 256 : 0);
  put<std::uint32_t>(p, 36, bitsPerPixel == 8 ? 256 : 0);
  for (std::uint32_t i = 0; palette && i < 256; ++i) {
    p[40 + 4 * i] = p[41 + 4 * i] = p[42 + 4 * i] = static_cast<std::uint8_t>(i);
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * (bitsPerPixel / 8);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t from = static_cast<std::size_t>(y) * bytesPerRow;
    // Rows that never arrived keep the zero fill and show as black lines at the bottom of the
    // image.
    if (from + pixels > rows.size())
      break;
    // A positive height means bottom-up storage: of 3 rows, delivered row 0 goes to slot 2.
    std::uint8_t* to = p + 40 + palette + static_cast<std::size_t>(height - 1 - y) * row;
    if (bitsPerPixel == 24) {
      for (std::size_t x = 0; x + 2 < pixels; x += 3) {
        to[x] = rows[from + x + 2];
        to[x + 1] = rows[from + x + 1];
        to[x + 2] = rows[from + x];
      }
    } else {
      std::memcpy(to, rows.data() + from, pixels);
    }
  }
  return dib;
}

std::string errorText(int error) {
  if (error == ENOSPC)
    return "no space left";
  return std::strerror(error);
}

BmpOutput::~BmpOutput() {
  discard();
}

void BmpOutput::discard() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty())
    ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool BmpOutput::open(const std::string& path, std::string& error) {
  discard();
  path_ = path;
  std::string pattern = path + ".XXXXXX";
  // mkostemp replaces the X's in place, so pattern then holds the real name. Being in the target's
  // folder lets commit use a plain rename.
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error = errorText(errno);
    return false;
  }
  temporary_ = pattern;
  // mkstemp makes the file for its owner alone; an image file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  (void)::fchmod(fd_, 0666 & ~mask);
  return true;
}

bool BmpOutput::commit(const std::uint8_t* dib, std::size_t size, std::string& error) {
  if (fd_ < 0) {
    error = errorText(EBADF);
    return false;
  }
  std::uint8_t header[14] = {'B', 'M'};
  const auto colours = at<std::uint32_t>(dib, 32);
  put<std::uint32_t>(header, 2, static_cast<std::uint32_t>(14 + size));
  // Offset of the first pixel: with 256 palette entries, 14 + 40 + 1024 = 1078.
  put<std::uint32_t>(header, 10, 14 + 40 + 4 * colours);
  // Returns 0 or an errno value; short writes continue where they stopped.
  auto writeAll = [this](const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
      const ssize_t n = ::write(fd_, data, length);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return n < 0 ? errno : EIO;
      data += n;
      length -= static_cast<std::size_t>(n);
    }
    return 0;
  };
  int failure = writeAll(header, sizeof header);
  if (failure == 0)
    failure = writeAll(dib, size);
  if (failure == 0 && ::fsync(fd_) != 0)
    failure = errno;
  // Forgetting the descriptor before closing it keeps discard from closing the same number twice.
  // temporary_ stays set, so a failed close or rename still unlinks the file.
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && failure == 0)
    failure = errno;
  if (failure == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0)
    failure = errno;
  if (failure != 0) {
    error = errorText(failure);
    discard();
    return false;
  }
  temporary_.clear();
  return true;
}

}  // namespace zorvi::acquire
