#pragma once
// Delivered frames as the program hands them around: an image object over the camera
// library's frame buffer, shared through the library's counted pointer. The buffer
// stays locked while any holder keeps the image, so the library never writes a frame
// that someone still reads. No pixels are copied.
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

/// Where a picture of `imageWidth` x |imageHeight| pixels goes when it is drawn scaled
/// by displayWidth / imageWidth with its top-left corner at (originX, originY) into a
/// clip rectangle of clipWidth x clipHeight that starts at (0, 0): the destination
/// (0, 0, clipWidth, clipHeight) shows the source rectangle (srcX, srcY, srcWidth,
/// srcHeight), with srcY counted from the bottom line as bottom-up bitmaps store it.
/// The source rectangle may reach beyond the picture where the window is larger.
struct DrawGeometry {
  bool valid = false;  ///< false: nothing to draw (no width, no display width, no clip)
  float scale = 0.0f;
  int destWidth = 0;
  int destHeight = 0;
  int srcX = 0;
  int srcY = 0;
  int srcWidth = 0;
  int srcHeight = 0;
  /// The picture's lines, abs(imageHeight).
  int lines = 0;
};

DrawGeometry computeDrawGeometry(int imageWidth, int imageHeight, int originX, int originY,
                                 int displayWidth, int clipWidth, int clipHeight);

/// The part of a DrawGeometry that lies on the picture: the source rectangle in picture
/// pixels counted from the top line, and the destination it fills. Empty when the
/// source rectangle misses the picture.
struct DrawRects {
  bool empty = true;
  int srcLeft = 0;
  int srcTop = 0;
  int srcWidth = 0;
  int srcHeight = 0;
  double destLeft = 0.0;
  double destTop = 0.0;
  double destWidth = 0.0;
  double destHeight = 0.0;
};

DrawRects visibleDrawRects(const DrawGeometry& geometry, int imageWidth);

class CImage {
 public:
  /// Stores the four values; the header is fetched on first use. With ownsData the
  /// destructor frees `data` with array delete (frames from the library never do).
  CImage(std::uint8_t* data, int width, int height, int format, bool ownsData = false);
  virtual ~CImage();
  CImage(const CImage&) = delete;
  CImage& operator=(const CImage&) = delete;

  /// The library buffer the pixels live in; empty for an image of its own memory.
  virtual Orbelin::smart_ptr<Orbelin::MemBuffer> getMemBuffer() const;
  virtual Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> getBitmapInfoHeader() const = 0;

  /// First byte of the pixel data (bottom-up for a positive height).
  std::uint8_t* data() const { return data_; }
  int width() const { return width_; }
  /// Lines; negative for a top-down image.
  int height() const { return height_; }
  int format() const { return format_; }
  bool ownsData() const { return ownsData_; }
  /// 8, 24 or 32 for the format codes 0, 1 and 2; 0 otherwise.
  int bitsPerPixel() const;
  /// abs(height) x bitsPerPixel x width / 8 (the product formed before the division).
  int bufferSize() const;

  /// Paints the image scaled by displaySize.width() / image width (the display height
  /// is not used), with its top-left corner at `origin` relative to the clip rectangle,
  /// which is the view's client rectangle. User-interface thread only (it caches the
  /// header). Defined in image_draw.cpp, library zorvi_server_camera_draw (QtGui).
  void draw(QPainter& painter, const QPoint& origin, const QSize& displaySize,
            const QRect& clip) const;

 protected:
  std::uint8_t* data_;
  int width_;
  int height_;
  int format_;
  mutable Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> header_;
  bool ownsData_;
};

using CImagePtr = Orbelin::smart_ptr<CImage, Orbelin::refcount_ptr<CImage>>;

/// An image over a frame buffer of the camera library, which it keeps locked for its
/// whole life.
class CBufferImage : public CImage {
 public:
  /// data = the buffer's pixels; locks the buffer.
  CBufferImage(Orbelin::smart_ptr<Orbelin::MemBuffer> buffer, int width, int height, int format);
  /// Unlocks the buffer (on whichever thread releases the last reference).
  ~CBufferImage() override;

  Orbelin::smart_ptr<Orbelin::MemBuffer> getMemBuffer() const override { return buffer_; }
  Orbelin::smart_ptr<Orbelin::BITMAPINFOHEADER> getBitmapInfoHeader() const override;

 private:
  Orbelin::smart_ptr<Orbelin::MemBuffer> buffer_;
};

/// The format code of a bitmap bit count: 0 for 8, 1 for 24, 2 for 32, -1 for any other
/// count (no image can be made of it).
int pixelFormatFromBitCount(int bitCount);

/// The image of a delivered buffer, sized by its bitmap header; empty when the buffer
/// is empty, its bit count is not 8, 24 or 32, or it is smaller than its header says.
CImagePtr makeBufferImage(const Orbelin::smart_ptr<Orbelin::MemBuffer>& buffer);

}  // namespace zorvi::server
