/*
 * Wraps a camera buffer as a paintable image without copying its pixels. makeBufferImage reads
 * size and format from the bitmap header, CBufferImage holds the buffer locked until it is
 * destroyed, and draw builds a temporary QImage over the same memory. The header is fetched at the
 * first draw and then kept.
 */
#include "server/document/image.h"

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <cstdlib>

namespace zorvi::server {

CImage::CImage(std::uint8_t* data, int width, int height, int format)
    : data_(data), width_(width), height_(height), format_(format) {}

CImage::~CImage() {
  header_.reset();
  // ownsData_ starts false and CBufferImage leaves it so, because its pixels belong to the buffer.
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
  return std::abs(height_) * bitsPerPixel() * width_ / 8;
}

void CImage::draw(QPainter& painter, const QPoint& origin, const QSize& displaySize,
                  const QRect& clip) const {
  if (!header_) {
    header_ = getBitmapInfoHeader();
  }
  if (data_ == nullptr || width_ <= 0 || height_ == 0 || !header_) {
    return;
  }
  const int bpp = bitsPerPixel();
  const int lines = std::abs(height_);
  QImage::Format qformat = QImage::Format_Grayscale8;
  if (bpp == 24) {
    qformat = QImage::Format_BGR888;
  } else if (bpp == 32) {
    qformat = QImage::Format_RGB32;
  } else if (bpp != 8) {
    return;
  }
  // Rows are packed: 101 pixels at 24 bits take 303 bytes, while QImage without an explicit stride
  // expects rows aligned to 4 bytes.
  const qsizetype stride = static_cast<qsizetype>(width_) * (bpp / 8);
  // The width alone sets the scale: 640 pixels shown 320 wide give 0.5, so 480 lines become 240
  // whatever height displaySize has.
  const float scale = static_cast<float>(displaySize.width()) / static_cast<float>(width_);
  if (scale <= 0.0f) {
    return;
  }
  // Rows as stored; a bottom-up image (positive height) is turned upright.
  QImage image(data_, width_, lines, stride, qformat);
  if (height_ > 0) {
    image = image.mirrored(false, true);
  }
  const QRect target(origin, QSize(displaySize.width(), static_cast<int>(lines * scale)));
  painter.save();
  painter.setClipRect(clip);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, image);
  painter.restore();
}

// The base class is built before buffer_, so getPtr() runs before the pointer is moved from the
// parameter.
CBufferImage::CBufferImage(Orbelin::smart_ptr<Orbelin::MemBuffer> buffer, int width, int height,
                           int format)
    : CImage(buffer ? buffer->getPtr() : nullptr, width, height, format),
      buffer_(std::move(buffer)) {
  if (buffer_) {
    buffer_->lock();
  }
}

CBufferImage::~CBufferImage() {
  if (buffer_) {
    buffer_->unlock();
  }
  // Unlocking comes first, as releasing the pointer may drop the last reference to the buffer.
  buffer_.reset();
}

Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> CBufferImage::getBitmapInfoHeader() const {
  return buffer_ ? buffer_->getBitmapInfoHeader() : Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER>();
}

CImagePtr makeBufferImage(const Orbelin::smart_ptr<Orbelin::MemBuffer>& buffer) {
  if (!buffer) {
    return CImagePtr();
  }
  const Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> header = buffer->getBitmapInfoHeader();
  if (!header) {
    return CImagePtr();
  }
  const int format = header->biBitCount == 8    ? PixelGrey8
                     : header->biBitCount == 24 ? PixelRgb24
                                                : PixelRgb32;
  return CImagePtr(new CBufferImage(buffer, header->biWidth, header->biHeight, format));
}

}  // namespace zorvi::server
