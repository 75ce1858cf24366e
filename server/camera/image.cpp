/*
 * Wraps camera buffers as images and works out where a scaled picture lands in a window.
 * makeBufferImage checks a buffer against its bitmap header and builds a CBufferImage, which holds
 * the buffer's lock until it is destroyed. For painting, computeDrawGeometry turns origin and clip
 * into a source rectangle counted from the bottom line; visibleDrawRects takes that result, counts
 * from the top and cuts it to the picture.
 */
#include "server/camera/image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zorvi::server {
namespace {

// Float to int, truncating toward zero; false when the value does not fit.
bool truncToInt(float value, std::int64_t& out) {
  // INT_MAX becomes 2147483648 as a float, one more than an int holds, so the comparison has to be
  // >=. NaN and infinity stop here too, since converting them to an integer is undefined.
  if (!std::isfinite(value) || value <= static_cast<float>(std::numeric_limits<int>::min()) ||
      value >= static_cast<float>(std::numeric_limits<int>::max())) {
    return false;
  }
  out = static_cast<std::int64_t>(value);
  return true;
}

bool fitsInt(std::int64_t v) {
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

}  // namespace

DrawGeometry computeDrawGeometry(int imageWidth, int imageHeight, int originX, int originY,
                                 int displayWidth, int clipWidth, int clipHeight) {
  DrawGeometry g;
  if (imageWidth <= 0 || imageHeight == 0 || displayWidth <= 0 || clipWidth <= 0 ||
      clipHeight <= 0) {
    return g;
  }
  // Uniform scale from the widths alone, in single precision.
  const float scale = static_cast<float>(displayWidth) / static_cast<float>(imageWidth);
  std::int64_t srcW = 0, srcH = 0, ox = 0, oy = 0;
  // Window lengths divided by the scale become picture pixels. A 640x480 image shown 320 wide has
  // scale 0.5, so a 320x240 clip covers 640x480 source pixels and origin (-10, -20) becomes (-20,
  // -40).
  if (!truncToInt(static_cast<float>(clipWidth) / scale, srcW) ||
      !truncToInt(static_cast<float>(clipHeight) / scale, srcH) ||
      !truncToInt(static_cast<float>(originX) / scale, ox) ||
      !truncToInt(static_cast<float>(originY) / scale, oy)) {
    return g;
  }
  const std::int64_t lines = std::abs(static_cast<std::int64_t>(imageHeight));
  const std::int64_t srcX = -ox;
  // With those numbers srcY is 480 - 40 - 480 = -40: the source starts 40 lines below the
  // picture's bottom line.
  const std::int64_t srcY = lines + oy - srcH;  // from the bottom line
  if (!fitsInt(lines) || !fitsInt(srcX) || !fitsInt(srcY)) {
    return g;
  }
  g.valid = true;
  g.scale = scale;
  g.destWidth = clipWidth;
  g.destHeight = clipHeight;
  g.srcX = static_cast<int>(srcX);
  g.srcY = static_cast<int>(srcY);
  g.srcWidth = static_cast<int>(srcW);
  g.srcHeight = static_cast<int>(srcH);
  g.lines = static_cast<int>(lines);
  return g;
}

DrawRects visibleDrawRects(const DrawGeometry& g, int imageWidth) {
  DrawRects r;
  // Truncation can leave a valid geometry with a zero source size, as a clip width of 3 at scale 4
  // does. It must stop here, before the divisions below.
  if (!g.valid || g.srcWidth <= 0 || g.srcHeight <= 0 || imageWidth <= 0) {
    return r;
  }
  // The source rectangle counted from the top line.
  const std::int64_t left = g.srcX;
  // For srcY -40, 480 lines and height 480, top is 40 and bottom 520, which is then cut to 480.
  const std::int64_t top = static_cast<std::int64_t>(g.lines) - g.srcY - g.srcHeight;
  const std::int64_t right = left + g.srcWidth;
  const std::int64_t bottom = top + g.srcHeight;
  const std::int64_t cl = std::max<std::int64_t>(left, 0);
  const std::int64_t ct = std::max<std::int64_t>(top, 0);
  const std::int64_t cr = std::min<std::int64_t>(right, imageWidth);
  const std::int64_t cb = std::min<std::int64_t>(bottom, g.lines);
  if (cl >= cr || ct >= cb) {
    return r;
  }
  // Taken from the truncated source size rather than g.scale, so that the whole source rectangle
  // fills the clip exactly. In the example the 440 visible lines at 0.5 fill 220 window rows.
  const double sx = static_cast<double>(g.destWidth) / g.srcWidth;
  const double sy = static_cast<double>(g.destHeight) / g.srcHeight;
  r.empty = false;
  r.srcLeft = static_cast<int>(cl);
  r.srcTop = static_cast<int>(ct);
  r.srcWidth = static_cast<int>(cr - cl);
  r.srcHeight = static_cast<int>(cb - ct);
  r.destLeft = static_cast<double>(cl - left) * sx;
  r.destTop = static_cast<double>(ct - top) * sy;
  r.destWidth = static_cast<double>(cr - cl) * sx;
  r.destHeight = static_cast<double>(cb - ct) * sy;
  return r;
}

// ---- CImage --------------------------------------------------------------------------

CImage::CImage(std::uint8_t* data, int width, int height, int format, bool ownsData)
    : data_(data), width_(width), height_(height), format_(format), ownsData_(ownsData) {}

CImage::~CImage() {
  header_.reset();
  if (ownsData_) {
    delete[] data_;
  }
}

Orbelin::smart_ptr<Orbelin::MemBuffer> CImage::getMemBuffer() const {
  return {};
}

int CImage::bitsPerPixel() const {
  switch (format_) {
    case PixelGrey8:
      return 8;
    case PixelRgb24:
      return 24;
    case PixelRgb32:
      return 32;
    default:
      return 0;
  }
}

int CImage::bufferSize() const {
  // Formed in 64 bits so that the product cannot overflow on the way.
  const std::int64_t size = std::abs(static_cast<std::int64_t>(height_)) * bitsPerPixel() *
                            static_cast<std::int64_t>(width_) / 8;
  return static_cast<int>(size);
}

// ---- CBufferImage --------------------------------------------------------------------

CBufferImage::CBufferImage(Orbelin::smart_ptr<Orbelin::MemBuffer> buffer, int width, int height,
                           int format)
    : CImage(buffer ? buffer->getPtr() : nullptr, width, height, format),
      buffer_(std::move(buffer)) {
  // The base read the pixel pointer before buffer_ took over the parameter, because bases are
  // initialized before members.
  if (buffer_) {
    buffer_->lock();
  }
}

CBufferImage::~CBufferImage() {
  // Unlocking needs the reference still held, so the reset comes after it.
  if (buffer_) {
    buffer_->unlock();
  }
  buffer_.reset();
}

Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> CBufferImage::getBitmapInfoHeader() const {
  if (!buffer_) {
    return {};
  }
  return buffer_->getBitmapInfoHeader();
}

int pixelFormatFromBitCount(int bitCount) {
  switch (bitCount) {
    case 8:
      return PixelGrey8;
    case 24:
      return PixelRgb24;
    case 32:
      return PixelRgb32;
    default:
      return -1;
  }
}

CImagePtr makeBufferImage(const Orbelin::smart_ptr<Orbelin::MemBuffer>& buffer) {
  if (!buffer) {
    return {};
  }
  const Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> header = buffer->getBitmapInfoHeader();
  if (!header) {
    return {};
  }
  const int format = pixelFormatFromBitCount(header->biBitCount);
  // A negative height means a top-down picture and passes; only zero is refused.
  if (format < 0 || header->biWidth <= 0 || header->biHeight == 0) {
    return {};
  }
  const std::int64_t size = std::abs(static_cast<std::int64_t>(header->biHeight)) *
                            header->biBitCount * static_cast<std::int64_t>(header->biWidth) / 8;
  // 640x480 at 24 bits needs 921600 bytes with unpadded rows; a larger buffer is accepted, a
  // smaller one is not.
  if (buffer->getPtr() == nullptr || size > buffer->getBufferSize() ||
      size > std::numeric_limits<int>::max()) {
    return {};
  }
  return CImagePtr(new CBufferImage(buffer, header->biWidth, header->biHeight, format));
}

}  // namespace zorvi::server
