#pragma once
// The bitmap the data source hands to the host: built from the server's packed
// DIB, described for DAT_IMAGEINFO, handed over whole (native transfer) or in
// strips of rows (memory transfer).
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/global_memory.h"
#include "twain/twain_defs.h"

namespace zorvi::twain {

#pragma pack(push, 2)
struct BitmapInfoHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);

enum class BuildStatus {
  Ok,
  BadImage,  // the server's bitmap does not match the announced format or its block
  NoMemory,  // the bitmap block cannot be allocated
};

struct BuildResult {
  BuildStatus status = BuildStatus::BadImage;
  platform::GlobalHandle bitmap = nullptr;
};

/// What the host's bitmap is made of.
enum class HostPixels {
  AsDelivered,  // 8 bits stay grey, 24 and 32 bits become 24-bit colour
  Grey,         // colour becomes 8-bit luminance (15 B + 75 G + 38 R) / 128
  Rgb,          // 8-bit grey becomes 24-bit grey colour
};

/// Builds the host's bitmap from the server's packed DIB of `available` bytes
/// (40-byte header, palette for 8 bits, bottom-up rows). The header must agree
/// with the announced width, height and bits (8, 24 or 32) and the whole image
/// must lie inside `available`; nothing is copied otherwise. 32-bit images
/// become 24-bit ones; `pixels` converts between grey and colour.
BuildResult buildHostBitmap(const std::uint8_t* image, std::size_t available, std::uint32_t width,
                            std::uint32_t height, std::uint32_t bits,
                            HostPixels pixels = HostPixels::AsDelivered);

/// Luminance of a blue, green, red pixel with the weights of the histogram.
constexpr std::uint8_t luminance(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  const unsigned y = (15u * blue + 75u * green + 38u * red) >> 7;
  return static_cast<std::uint8_t>(y > 255 ? 255 : y);
}

/// Copies `bytes` (whole groups of three) from blue, green, red to red, green,
/// blue order.
void swapRedBlue(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes);

/// Fills TW_IMAGEINFO from a bitmap header. Resolution, width and height are
/// written first; false (TWCC_OPERATIONERROR) when the depth is not 8 or 24.
bool imageInfoFromHeader(const BitmapInfoHeader& header, float xResolution, float yResolution,
                         TW_IMAGEINFO& info);

/// Strip bookkeeping of a memory transfer over one locked bitmap: rows go from
/// the top of the image down.
class StripCursor {
 public:
  /// Starts over the packed DIB at `dib` (`size` bytes). False when its header
  /// does not describe pixel rows inside the block.
  bool begin(const std::uint8_t* dib, std::size_t size);

  struct Strip {
    std::uint32_t rows = 0;
    std::uint32_t bytesWritten = 0;
    bool done = false;  // the bottom row has been copied
  };
  /// Copies as many whole rows as fit into `length` bytes at `dest`. With
  /// `rgbOrder` each row's groups of three bytes go out red, green, blue.
  Strip next(std::uint8_t* dest, std::uint32_t length, bool rgbOrder);

  std::uint32_t rowBytes() const { return rowBytes_; }
  std::uint32_t columns() const { return columns_; }
  std::uint32_t nextY() const { return nextY_; }
  std::uint32_t height() const { return height_; }

 private:
  const std::uint8_t* pixels_ = nullptr;
  std::uint32_t rowBytes_ = 0;
  std::uint32_t columns_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t nextY_ = 0;
};

/// The bitmap slot shared by the client thread (which offers new images) and
/// the host's thread (which takes them). A memory transfer takes the bitmap out
/// of the slot for its duration, so a newer image never disturbs it.
class HostImage {
 public:
  HostImage() = default;
  ~HostImage();
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  /// The client thread's new bitmap replaces one the host has not taken.
  void offer(platform::GlobalHandle bitmap);
  bool holdsImage() const;
  /// Header of the bitmap ready for the host.
  bool header(BitmapInfoHeader& out) const;
  /// Native transfer: the host owns the returned block; the slot is empty after.
  platform::GlobalHandle takeNative();

  enum class StripStatus { Strip, Done, NoImage, NotStarted, BadBuffer };
  /// One memory-transfer strip into `memory`; `first` starts a new transfer
  /// with the bitmap of the slot. Fills the TW_IMAGEMEMXFER fields.
  StripStatus memoryStrip(bool first, TW_IMAGEMEMXFER& xfer, bool rgbOrder);
  /// The host ended or reset the transfer: an unfinished transfer's bitmap goes
  /// back to the slot unless a newer one is there.
  void endTransfer();
  /// Frees everything held.
  void clear();

 private:
  mutable std::mutex mutex_;
  platform::GlobalHandle ready_ = nullptr;
  platform::GlobalHandle transfer_ = nullptr;
  StripCursor cursor_;
};

}  // namespace zorvi::twain
