/*
 * Turns an image from the server into a bitmap for the host, in global memory, and hands it over
 * whole or in strips. buildHostBitmap checks the image against the given dimensions and writes a
 * new 8-bit or 24-bit block. HostImage owns such a block, first as ready_ and then, once a strip
 * transfer begins, as transfer_, which stays locked because StripCursor keeps a pointer into it.
 * The cursor walks the bottom-up rows from the top of the image and can swap red and blue on the
 * way. One mutex guards both handles and the cursor, so images can be offered and taken from
 * different threads.
 */
#include "twain_source/host_bitmap.h"

#include <cstring>
#include <limits>

#include <libyuv/convert_from_argb.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "server_link/protocol.h"
#include "twain_source/capabilities.h"

namespace zorvi::twain {

namespace gm = zorvi::platform;

namespace {

constexpr std::size_t kHeader = sizeof(BitmapInfoHeader);
constexpr std::size_t kPalette = 1024;

// Copies the header out instead of casting the pointer, so the bytes need no particular alignment.
BitmapInfoHeader readHeader(const std::uint8_t* at) {
  BitmapInfoHeader header{};
  std::memcpy(&header, at, sizeof header);
  return header;
}

/// Bytes of pixel rows plus header and palette; 0 when it cannot be a bitmap
/// that fits a 32-bit size.
std::uint64_t packedSize(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
  // The size is computed in 64 bits and compared before anything narrows it; the later casts to
  // biSizeImage rely on this limit.
  const std::uint64_t size = link::bitmapSize(width, height, bits);
  return size > std::numeric_limits<std::uint32_t>::max() ? 0 : size;
}

}  // namespace

namespace {

// Steps by bytesPerPixel but reads three bytes, so one loop serves 24-bit and 32-bit rows. Row
// padding in the destination is left untouched.
void colourRowToGrey(const std::uint8_t* from, std::size_t bytesPerPixel, std::uint8_t* to,
                     std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, from += bytesPerPixel)
    to[x] = luminance(from[0], from[1], from[2]);
}

// Palette entries are four bytes apart: a pixel value of 10 reads the bytes at offsets 40, 41 and
// 42, and the fourth byte is ignored.
void greyRowToColour(const std::uint8_t* from, const std::uint8_t* palette, std::uint8_t* to,
                     std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, to += 3) {
    const std::uint8_t* entry = palette + 4u * from[x];
    to[0] = entry[0];
    to[1] = entry[1];
    to[2] = entry[2];
  }
}

}  // namespace

// Rejected input returns the untouched default result, while a failed allocation or lock is
// reported as NoMemory. On Ok the caller receives an unlocked handle and must free it or pass it
// on, for instance to HostImage::offer. The source image is never modified.
BuildResult buildHostBitmap(const std::uint8_t* image, std::size_t available, std::uint32_t width,
                            std::uint32_t height, std::uint32_t bits, HostPixels pixels) {
  BuildResult result;
  if (image == nullptr || available < kHeader)
    return result;
  if (bits != 8 && bits != 24 && bits != 32)
    return result;
  // The header stores width and height as signed 32-bit values, so anything above 0x7fffffff could
  // not match it.
  if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
    return result;
  const std::uint64_t sourceSize = packedSize(width, height, bits);
  if (sourceSize == 0 || sourceSize > available)
    return result;
  // (Rows are handed to row functions that count in int.)
  if (link::bitmapRowLength(width, bits) >
      static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return result;
  }

  const BitmapInfoHeader source = readHeader(image);
  // All offsets below come from the arguments, so the embedded header has to agree with them.
  // Since height casts to a positive number, a top-down bitmap (negative biHeight) is refused here
  // too, which lets StripCursor assume bottom-up rows.
  if (source.biSize != kHeader || source.biWidth != static_cast<std::int32_t>(width) ||
      source.biHeight != static_cast<std::int32_t>(height) || source.biBitCount != bits ||
      source.biCompression != 0) {
    return result;
  }
  // Only an 8-bit image carries a palette, and then all 256 entries (or none
  // counted): its pixel rows always start behind a full palette, and a shorter
  // count would make every reader of the bitmap look for them too early.
  const std::uint32_t colours = source.biClrUsed;
  if (bits == 8 ? colours != 0 && colours != 256 : colours != 0)
    return result;

  // Without a grey or RGB request the depth is kept, except that 32 bits become 24. An explicit
  // request overrides this: a 32-bit image asked for as Grey comes out with 8 bits.
  std::uint32_t outBits = bits == 32 ? 24 : bits;
  if (pixels == HostPixels::Grey)
    outBits = 8;
  if (pixels == HostPixels::Rgb)
    outBits = 24;
  const std::uint64_t outSize = packedSize(width, height, outBits);
  if (outSize == 0)
    return result;
  gm::GlobalHandle handle = gm::globalAlloc(static_cast<std::size_t>(outSize));
  auto* out = handle ? static_cast<std::uint8_t*>(gm::globalLock(handle)) : nullptr;
  if (out == nullptr) {
    if (handle)
      gm::globalFree(handle);
    result.status = BuildStatus::NoMemory;
    return result;
  }

  // The pixel offset depends on depth alone: a full 1024-byte palette is skipped for 8 bits even
  // when biClrUsed is 0.
  const std::size_t inPixels = kHeader + (bits == 8 ? kPalette : 0);
  const std::size_t outPixels = kHeader + (outBits == 8 ? kPalette : 0);
  const std::size_t inRow = static_cast<std::size_t>(link::bitmapRowLength(width, bits));
  const std::size_t outRow = static_cast<std::size_t>(link::bitmapRowLength(width, outBits));
  // True when exactly one side is 8-bit, so 24 or 32 to 8, and 8 to 24. Equal depths and 32 to 24
  // fall through to the copy below.
  if ((bits == 8) != (outBits == 8)) {
    // Between grey and colour: a header of the host's depth, rows converted.
    BitmapInfoHeader header = source;
    header.biBitCount = static_cast<std::uint16_t>(outBits);
    header.biSizeImage = static_cast<std::uint32_t>(outRow * height);
    header.biClrUsed = header.biClrImportant = outBits == 8 ? 256 : 0;
    std::memcpy(out, &header, sizeof header);
    std::uint8_t grey[kPalette];
    for (std::uint32_t i = 0; i < 256; ++i) {
      grey[4 * i] = grey[4 * i + 1] = grey[4 * i + 2] = static_cast<std::uint8_t>(i);
      grey[4 * i + 3] = 0;
    }
    if (outBits == 8)
      std::memcpy(out + kHeader, grey, kPalette);
    // An 8-bit image without a palette count is read through the grey ramp.
    const std::uint8_t* palette = colours == 256 ? image + kHeader : grey;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* from = image + inPixels + y * inRow;
      std::uint8_t* to = out + outPixels + y * outRow;
      if (outBits == 8) {
        colourRowToGrey(from, bits / 8, to, width);
      } else {
        greyRowToColour(from, palette, to, width);
      }
    }
    gm::globalUnlock(handle);
    result.status = BuildStatus::Ok;
    result.bitmap = handle;
    return result;
  }
  // Copies the header and, with 256 colours counted, the 1024 palette bytes. The earlier check
  // allows no other count than 0 or 256, so this cannot run into the pixel rows.
  std::memcpy(out, image, kHeader + 4u * colours);
  if (bits == 8 && colours == 0) {
    // A bitmap without a palette count: give the host the grey ramp.
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint8_t* entry = out + kHeader + 4 * i;
      entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(i);
      entry[3] = 0;
    }
    // The count has to be written along with the ramp: StripCursor::begin finds the pixels at 4 *
    // biClrUsed behind the header, and a count of 0 would make it start 1024 bytes early, inside
    // the palette.
    BitmapInfoHeader header = readHeader(out);
    header.biClrUsed = 256;
    std::memcpy(out, &header, sizeof header);
  }

  if (bits == 32) {
    BitmapInfoHeader header = readHeader(out);
    header.biBitCount = 24;
    header.biSizeImage = static_cast<std::uint32_t>(outRow * height);
    std::memcpy(out, &header, sizeof header);
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* from = image + inPixels + y * inRow;
      std::uint8_t* to = out + outPixels + y * outRow;
      // Each pixel's first three bytes (blue, green, red), the fourth dropped:
      // libyuv's ARGB to RGB24.
      libyuv::ARGBToRGB24(from, static_cast<int>(inRow), to, static_cast<int>(outRow),
                          static_cast<int>(width), 1);
      // padding stays zero (the block is zero-filled)
    }
  } else {
    // The depth is unchanged here, so both row lengths are equal and the rows can be copied as one
    // block, padding included.
    std::memcpy(out + outPixels, image + inPixels, inRow * height);
  }
  gm::globalUnlock(handle);
  result.status = BuildStatus::Ok;
  result.bitmap = handle;
  return result;
}

// Returns false for any depth other than 8 or 24; by then the resolution, the dimensions and the
// cleared BitsPerSample have already been written to info.
bool imageInfoFromHeader(const BitmapInfoHeader& header, float xResolution, float yResolution,
                         TW_IMAGEINFO& info) {
  info.XResolution = floatToFix32(xResolution);
  info.YResolution = floatToFix32(yResolution);
  info.ImageWidth = header.biWidth;
  info.ImageLength = header.biHeight;
  for (auto& b : info.BitsPerSample)
    b = 0;
  if (header.biBitCount == 8) {
    info.SamplesPerPixel = 1;
    info.BitsPerSample[0] = 8;
    info.BitsPerPixel = 8;
    info.PixelType = TWPT_GRAY;
  } else if (header.biBitCount == 24) {
    info.SamplesPerPixel = 3;
    info.BitsPerSample[0] = info.BitsPerSample[1] = info.BitsPerSample[2] = 8;
    info.BitsPerPixel = 24;
    info.PixelType = TWPT_RGB;
  } else {
    return false;
  }
  info.Planar = TW_FALSE;
  info.Compression = TWCP_NONE;
  return true;
}

// ---- StripCursor -------------------------------------------------------------------

namespace {

// Saves the first byte before overwriting it, so from and to may be the same buffer. One or two
// bytes left after the last whole group are not written.
void swapRedBlueScalar(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes) {
  for (std::size_t i = 0; i + 2 < bytes; i += 3) {
    const std::uint8_t first = from[i];
    to[i + 1] = from[i + 1];
    to[i] = from[i + 2];
    to[i + 2] = first;
  }
}

#if defined(__x86_64__)
// Five pixels per 16-byte shuffle; the sixteenth byte, the next group's first,
// is written again by the next step.
__attribute__((target("ssse3"))) void swapRedBlueSsse3(const std::uint8_t* from, std::uint8_t* to,
                                                       std::size_t bytes) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t i = 0;
  // The bound is 16 because each step loads and stores 16 bytes although it advances by 15. With
  // 48 bytes the loop runs at 0, 15 and 30, then stops at 45 and leaves one pixel to the scalar
  // loop.
  for (; i + 16 <= bytes; i += 15) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_shuffle_epi8(pixels, order));
  }
  swapRedBlueScalar(from + i, to + i, bytes - i);
}

// The processor is asked once and the answer kept, as this is called for every row.
bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void swapRedBlue(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes) {
#if defined(__x86_64__)
  if (hasSsse3()) {
    swapRedBlueSsse3(from, to, bytes);
    return;
  }
#endif
  swapRedBlueScalar(from, to, bytes);
}

// Borrows the memory without copying it: dib must stay locked and in place until the last next().
// Clearing pixels_ first means that after a failed begin, next() returns an empty strip instead of
// reading the previous image.
bool StripCursor::begin(const std::uint8_t* dib, std::size_t size) {
  pixels_ = nullptr;
  if (dib == nullptr || size < kHeader)
    return false;
  const BitmapInfoHeader header = readHeader(dib);
  if (header.biWidth <= 0 || header.biHeight <= 0)
    return false;
  const auto width = static_cast<std::uint32_t>(header.biWidth);
  const auto height = static_cast<std::uint32_t>(header.biHeight);
  const std::uint64_t row = link::bitmapRowLength(width, header.biBitCount);
  // A count of 256 puts the pixels 1024 bytes behind the header, a count of 0 directly behind it.
  // The 64-bit sum cannot wrap in the check below, where row is limited to the int range before it
  // is multiplied.
  const std::uint64_t start = kHeader + 4ull * header.biClrUsed;
  // (Rows are handed to row functions that count in int.)
  if (row == 0 || row > std::numeric_limits<int>::max() || start + row * height > size) {
    return false;
  }
  rowBytes_ = static_cast<std::uint32_t>(row);
  columns_ = width;
  height_ = height;
  nextY_ = 0;
  pixels_ = dib + start;
  return true;
}

// Writes whole rows only. With 300-byte rows, 7 of them, and a length of 1000, successive calls
// give 3, 3 and 1 rows, the last one with done set. A length shorter than a row gives zero rows
// and does not advance. begin refuses a zero row length, so the division is defined.
StripCursor::Strip StripCursor::next(std::uint8_t* dest, std::uint32_t length, bool rgbOrder) {
  Strip strip;
  if (pixels_ == nullptr)
    return strip;
  const std::uint32_t fit = length / rowBytes_;
  std::uint32_t rows = 0;
  while (rows < fit && nextY_ < height_) {
    // The bitmap is bottom-up: image row y sits at bitmap row height - 1 - y.
    const std::uint8_t* from = pixels_ + static_cast<std::size_t>(height_ - 1 - nextY_) * rowBytes_;
    std::uint8_t* to = dest + static_cast<std::size_t>(rows) * rowBytes_;
    if (rgbOrder) {
      // Every whole group of three bytes in the row goes out red, green, blue:
      // its first and last bytes change places. The bytes after the last whole
      // group are copied as they are.
      const std::uint32_t whole = rowBytes_ / 3 * 3;
      swapRedBlue(from, to, whole);
      std::memcpy(to + whole, from + whole, rowBytes_ - whole);
    } else {
      std::memcpy(to, from, rowBytes_);
    }
    ++rows;
    ++nextY_;
  }
  strip.rows = rows;
  strip.bytesWritten = rows * rowBytes_;
  strip.done = nextY_ >= height_;
  return strip;
}

// ---- HostImage -----------------------------------------------------------------------

HostImage::~HostImage() {
  clear();
}

// Takes ownership of the handle. An earlier image that nobody fetched is freed, but offering the
// same handle again must not free it. A strip transfer in progress is unaffected, since its image
// is in transfer_.
void HostImage::offer(gm::GlobalHandle bitmap) {
  std::lock_guard lock(mutex_);
  if (ready_ != nullptr && ready_ != bitmap)
    gm::globalFree(ready_);
  ready_ = bitmap;
}

bool HostImage::holdsImage() const {
  std::lock_guard lock(mutex_);
  return ready_ != nullptr;
}

bool HostImage::header(BitmapInfoHeader& out) const {
  std::lock_guard lock(mutex_);
  if (ready_ == nullptr || gm::globalSize(ready_) < kHeader)
    return false;
  const auto* data = static_cast<const std::uint8_t*>(gm::globalLock(ready_));
  if (data == nullptr)
    return false;
  out = readHeader(data);
  gm::globalUnlock(ready_);
  return true;
}

// Ownership passes to the caller, and a second call returns null until another image is offered.
// An image already in a strip transfer is not returned.
gm::GlobalHandle HostImage::takeNative() {
  std::lock_guard lock(mutex_);
  gm::GlobalHandle out = ready_;
  ready_ = nullptr;
  return out;
}

// The first call moves the image from ready_ to transfer_, and later calls continue from the
// cursor's row. The rows and offsets reported in xfer describe the strip just copied.
HostImage::StripStatus HostImage::memoryStrip(bool first, TW_IMAGEMEMXFER& xfer, bool rgbOrder) {
  std::lock_guard lock(mutex_);
  if (first) {
    if (transfer_ != nullptr) {
      // A transfer the host left without ending it: its image is done with.
      gm::globalUnlock(transfer_);
      gm::globalFree(transfer_);
      transfer_ = nullptr;
    }
    if (ready_ == nullptr)
      return StripStatus::NoImage;
    const auto* dib = static_cast<const std::uint8_t*>(gm::globalLock(ready_));
    if (dib == nullptr || !cursor_.begin(dib, gm::globalSize(ready_))) {
      if (dib)
        gm::globalUnlock(ready_);
      return StripStatus::NoImage;
    }
    // The lock taken above is kept on purpose: cursor_ points into this block until Done,
    // endTransfer, clear or a new first call unlocks it. Emptying ready_ makes room for the next
    // offer.
    transfer_ = ready_;
    ready_ = nullptr;
  } else if (transfer_ == nullptr) {
    return StripStatus::NotStarted;
  }

  // The host's buffer: an address, or a handle that is locked for the copy.
  const bool byHandle = (xfer.Memory.Flags & TWMF_HANDLE) != 0;
  std::uint8_t* dest = nullptr;
  if (xfer.Memory.TheMem != nullptr) {
    dest = static_cast<std::uint8_t*>(byHandle ? gm::globalLock(xfer.Memory.TheMem)
                                               : xfer.Memory.TheMem);
  }
  // The cursor has not moved and transfer_ is still set, so the host can go on with a usable
  // buffer, provided that call does not pass first again. A null buffer too short for a row
  // passes, because no row would be copied.
  if (dest == nullptr && xfer.Memory.Length >= cursor_.rowBytes())
    return StripStatus::BadBuffer;

  xfer.Compression = TWCP_NONE;
  xfer.BytesPerRow = cursor_.rowBytes();
  xfer.Columns = cursor_.columns();
  xfer.XOffset = 0;
  // Has to be read before next(), which advances it past the rows of this strip.
  xfer.YOffset = cursor_.nextY();
  const StripCursor::Strip strip = cursor_.next(dest, xfer.Memory.Length, rgbOrder);
  if (byHandle && dest != nullptr)
    gm::globalUnlock(xfer.Memory.TheMem);
  xfer.BytesWritten = strip.bytesWritten;
  xfer.Rows = xfer.BytesPerRow ? xfer.BytesWritten / xfer.BytesPerRow : 0;
  // The image is freed with its last row, so a further call without first returns NotStarted.
  if (strip.done) {
    gm::globalUnlock(transfer_);
    gm::globalFree(transfer_);
    transfer_ = nullptr;
    return StripStatus::Done;
  }
  return StripStatus::Strip;
}

// Puts an unfinished image back in ready_, so a new transfer can start again from its top row. If
// a newer image was offered meanwhile, that one is kept and the unfinished one freed.
void HostImage::endTransfer() {
  std::lock_guard lock(mutex_);
  if (transfer_ == nullptr)
    return;
  gm::globalUnlock(transfer_);
  if (ready_ == nullptr) {
    ready_ = transfer_;
  } else {
    gm::globalFree(transfer_);
  }
  transfer_ = nullptr;
}

void HostImage::clear() {
  std::lock_guard lock(mutex_);
  if (ready_ != nullptr)
    gm::globalFree(ready_);
  // Only transfer_ holds a lock between calls, so it alone is unlocked before being freed.
  if (transfer_ != nullptr) {
    gm::globalUnlock(transfer_);
    gm::globalFree(transfer_);
  }
  ready_ = transfer_ = nullptr;
}

}  // namespace zorvi::twain
