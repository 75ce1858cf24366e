#pragma once
// Delivered frames as the program passes them around: an image object over the
// camera library's frame buffer, shared through the library's counted pointer.
// The buffer stays locked while any holder keeps the image, so the library
// never writes a frame that someone still reads. No pixels are copied.
#include <cstdint>

#include "orbelin/membuffer.h"
#include "orbelin/smart_ptr.h"
#include "orbelin/types.h"

class QPainter;
class QPoint;
class QRect;
class QSize;

namespace zorvi::server {

/// Pixel formats of an image.
enum PixelFormatCode : int { PixelGrey8 = 0, PixelRgb24 = 1, PixelRgb32 = 2 };

class CImage {
 public:
  CImage(std::uint8_t* data, int width, int height, int format);
  virtual ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  virtual Orbelin::smart_ptr<Orbelin::MemBuffer> getMemBuffer() const;
  virtual Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> getBitmapInfoHeader() const = 0;

  std::uint8_t* data() const { return data_; }
  int width() const { return width_; }
  /// Lines; negative for a top-down image.
  int height() const { return height_; }
  int format() const { return format_; }
  /// 8, 24 or 32 for the format codes 0, 1, 2; 0 otherwise.
  int bitsPerPixel() const;
  /// abs(height) x bitsPerPixel x width / 8.
  int bufferSize() const;

  /// Paints the image scaled uniformly by display width / image width, with its
  /// top-left corner at `origin` in the target, into the clip rectangle.
  void draw(QPainter& painter, const QPoint& origin, const QSize& displaySize,
            const QRect& clip) const;

 protected:
  std::uint8_t* data_;
  int width_;
  int height_;
  int format_;
  mutable Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> header_;
  bool ownsData_ = false;
};

using CImagePtr = Orbelin::smart_ptr<CImage, Orbelin::refcount_ptr<CImage>>;

class CBufferImage : public CImage {
 public:
  /// Locks the buffer for the life of the image.
  CBufferImage(Orbelin::smart_ptr<Orbelin::MemBuffer> buffer, int width, int height, int format);
  ~CBufferImage() override;

  Orbelin::smart_ptr<Orbelin::MemBuffer> getMemBuffer() const override { return buffer_; }
  Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> getBitmapInfoHeader() const override;

 private:
  Orbelin::smart_ptr<Orbelin::MemBuffer> buffer_;
};

/// The image of a delivered buffer: format from its bit count (8 grey, 24 RGB,
/// anything else 32-bit RGB), size from its bitmap header.
CImagePtr makeBufferImage(const Orbelin::smart_ptr<Orbelin::MemBuffer>& buffer);

}  // namespace zorvi::server
