// Image buffers: sizes, the drawing arithmetic, painting into a picture, and the
// locking of the library buffer for as long as any holder keeps the image.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "orbelin/membuffer.h"
#include "server/camera/image.h"

namespace zorvi::server {
namespace {

using Orbelin::FrameTypeInfo;
using Orbelin::MemBuffer;
using Orbelin::smart_ptr;

// An image over memory of its own, with a header made for it.
class PlainImage : public CImage {
 public:
  // By default the memory stays with the caller and must outlive the image; with owns set, the
  // image frees it.
  PlainImage(std::uint8_t* data, int width, int height, int format, bool owns = false)
      : CImage(data, width, height, format, owns) {}
  // Builds a new header on each call and counts the calls, which shows whether the image keeps the
  // one it got. The counter is mutable because the method is const.
  smart_ptr<Orbelin::BITMAPINFOHEADER> getBitmapInfoHeader() const override {
    ++headerFetches;
    smart_ptr<Orbelin::BITMAPINFOHEADER> h(new Orbelin::BITMAPINFOHEADER);
    h->biWidth = width_;
    // The sign is passed on: a negative height marks a top-down picture.
    h->biHeight = height_;
    h->biBitCount = static_cast<std::uint16_t>(bitsPerPixel());
    return h;
  }
  mutable int headerFetches = 0;
};

// ---- Sizes ------------------------------------------------------------------------------

struct SizeCase {
  int format;
  int width;
  int height;
  int bitsPerPixel;
  int bufferSize;
};

class ImageSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSize, FollowsFormatAndSize) {
  const SizeCase& c = GetParam();
  // One byte is enough, as the test asks for sizes only and reads no pixels.
  std::uint8_t byte = 0;
  PlainImage image(&byte, c.width, c.height, c.format);
  EXPECT_EQ(image.bitsPerPixel(), c.bitsPerPixel);
  EXPECT_EQ(image.bufferSize(), c.bufferSize);
}

// The size is width times lines times bits, divided by 8: 744 x 480 x 8 / 8 = 357120, with the
// height of -480 counted as 480 lines.
INSTANTIATE_TEST_SUITE_P(Cases, ImageSize,
                         ::testing::Values(SizeCase{PixelGrey8, 640, 480, 8, 307200},
                                           SizeCase{PixelRgb24, 640, 480, 24, 921600},
                                           SizeCase{PixelRgb32, 640, 480, 32, 1228800},
                                           // Top-down images count their lines positive.
                                           SizeCase{PixelRgb24, 640, -480, 24, 921600},
                                           SizeCase{PixelGrey8, 744, -480, 8, 357120},
                                           // The product comes before the division.
                                           SizeCase{PixelRgb24, 3, 1, 24, 9},
                                           SizeCase{PixelGrey8, 1, 3, 8, 3},
                                           // Unknown formats have no pixels.
                                           SizeCase{3, 640, 480, 0, 0},
                                           SizeCase{-1, 640, 480, 0, 0},
                                           // Large frames do not overflow on the way.
                                           SizeCase{PixelRgb32, 4096, 3072, 32, 50331648}));

// ---- Drawing arithmetic -------------------------------------------------------------------

struct GeometryCase {
  // The inputs are the image size, the position and width at which it is shown, and the window's
  // clip size. The expected source rectangle is in image pixels and may reach outside the image.
  const char* name;
  int imageWidth, imageHeight, originX, originY, displayWidth, clipWidth, clipHeight;
  int srcX, srcY, srcWidth, srcHeight;
};

class DrawArithmetic : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(DrawArithmetic, GivesTheSourceRectangle) {
  const GeometryCase& c = GetParam();
  const DrawGeometry g = computeDrawGeometry(c.imageWidth, c.imageHeight, c.originX, c.originY,
                                             c.displayWidth, c.clipWidth, c.clipHeight);
  ASSERT_TRUE(g.valid);
  // The destination is the whole clip area, even where the image does not cover it;
  // visibleDrawRects does the trimming.
  EXPECT_EQ(g.destWidth, c.clipWidth);
  EXPECT_EQ(g.destHeight, c.clipHeight);
  EXPECT_EQ(g.srcX, c.srcX);
  EXPECT_EQ(g.srcY, c.srcY);
  EXPECT_EQ(g.srcWidth, c.srcWidth);
  EXPECT_EQ(g.srcHeight, c.srcHeight);
}

// The scale s is display width / image width, and the source size is the clip size / s.
// PannedAtZoom has s = 2: the source is 320 x 240, x is 100 / 2 = 50, and 50 / 2 = 25 lines are
// hidden at the top, so y from the bottom is 480 - 25 - 240 = 215. ZoomOut has s = 0.5 and needs
// 960 lines of an image with 480, hence y = 480 - 960 = -480.
INSTANTIATE_TEST_SUITE_P(
    Cases, DrawArithmetic,
    ::testing::Values(
        // Display width = image width, zero origin: the clip rectangle one to one from
        // the top of the image (the source y counts from the bottom line).
        GeometryCase{"OneToOne", 640, 480, 0, 0, 640, 640, 480, 0, 0, 640, 480},
        GeometryCase{"OneToOneSmallWindow", 640, 480, 0, 0, 640, 320, 240, 0, 240, 320, 240},
        GeometryCase{"ZoomIn", 640, 480, 0, 0, 1280, 640, 480, 0, 240, 320, 240},
        GeometryCase{"ZoomOut", 640, 480, 0, 0, 320, 640, 480, 0, -480, 1280, 960},
        GeometryCase{"PannedAtZoom", 640, 480, -100, -50, 1280, 640, 480, 50, 215, 320, 240},
        GeometryCase{"CentredInALargeWindow", 640, 480, 100, 60, 640, 840, 600, -100, -60, 840,
                     600},
        // Scale 300/640 = 0.46875: 101 / s = 215.47 and -7 / s = -14.93, toward zero.
        GeometryCase{"TruncatesTowardZero", 640, 480, -7, 0, 300, 101, 100, 14, 267, 215, 213},
        GeometryCase{"TopDownUsesItsLineCount", 640, -480, 0, 0, 640, 640, 240, 0, 240, 640, 240},
        // The display height plays no part: the scale comes from the widths.
        GeometryCase{"UniformScale", 100, 400, 0, 0, 200, 200, 200, 0, 300, 100, 100}),
    [](const auto& test) { return std::string(test.param.name); });

// Image width, image height, display width and clip width are set to zero in turn, then the
// display width goes negative. A caller has to check valid before using the other fields.
TEST(DrawArithmetic, NothingToDrawWithoutWidths) {
  EXPECT_FALSE(computeDrawGeometry(0, 480, 0, 0, 640, 640, 480).valid);
  EXPECT_FALSE(computeDrawGeometry(640, 0, 0, 0, 640, 640, 480).valid);
  EXPECT_FALSE(computeDrawGeometry(640, 480, 0, 0, 0, 640, 480).valid);
  EXPECT_FALSE(computeDrawGeometry(640, 480, 0, 0, 640, 0, 480).valid);
  EXPECT_FALSE(computeDrawGeometry(640, 480, 0, 0, -5, 640, 480).valid);
  // A display one pixel wide for a huge image would need sources beyond any int.
  EXPECT_FALSE(computeDrawGeometry(2000000000, 480, 0, 0, 1, 2000, 480).valid);
}

TEST(DrawArithmetic, VisiblePartOfACentredPicture) {
  // 640x480 at (100, 60) in an 840x600 window: the picture fills its own rectangle.
  const DrawGeometry g = computeDrawGeometry(640, 480, 100, 60, 640, 840, 600);
  // The source rectangle starts at (-100, -60) and is 840 x 600. Cutting it to the image leaves
  // 640 x 480, and the part cut off becomes the offset of the destination.
  const DrawRects r = visibleDrawRects(g, 640);
  ASSERT_FALSE(r.empty);
  EXPECT_EQ(r.srcLeft, 0);
  EXPECT_EQ(r.srcTop, 0);
  EXPECT_EQ(r.srcWidth, 640);
  EXPECT_EQ(r.srcHeight, 480);
  EXPECT_DOUBLE_EQ(r.destLeft, 100.0);
  EXPECT_DOUBLE_EQ(r.destTop, 60.0);
  EXPECT_DOUBLE_EQ(r.destWidth, 640.0);
  EXPECT_DOUBLE_EQ(r.destHeight, 480.0);
}

TEST(DrawArithmetic, VisiblePartOfAPannedZoom) {
  const DrawGeometry g = computeDrawGeometry(640, 480, -100, -50, 1280, 640, 480);
  const DrawRects r = visibleDrawRects(g, 640);
  ASSERT_FALSE(r.empty);
  EXPECT_EQ(r.srcLeft, 50);
  // The top line is counted from the top here, unlike srcY in the geometry: 480 - 215 - 240 = 25.
  EXPECT_EQ(r.srcTop, 25);
  EXPECT_EQ(r.srcWidth, 320);
  EXPECT_EQ(r.srcHeight, 240);
  EXPECT_DOUBLE_EQ(r.destLeft, 0.0);
  // The 320 visible columns at twice the size fill the window's 640.
  EXPECT_DOUBLE_EQ(r.destWidth, 640.0);
}

TEST(DrawArithmetic, PictureOutsideTheWindowLeavesNothing) {
  // The source covers columns -900 to -260, all of them left of the image.
  const DrawGeometry g = computeDrawGeometry(640, 480, 900, 0, 640, 640, 480);
  EXPECT_TRUE(visibleDrawRects(g, 640).empty);
}

// ---- Painting ------------------------------------------------------------------------------

// A picture of width x lines where pixel (x, y) counted from the top has the grey level
// 10 * (y * width + x) + 10, stored as the format lays it out.
std::vector<std::uint8_t> makePixels(int width, int lines, int bytesPerPixel, bool bottomUp) {
  // Rows are packed without padding. The width of 4 used by the tests gives rows of 4, 12 or 16
  // bytes, multiples of four as bitmap rows need; another width could break that.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * lines * bytesPerPixel));
  for (int y = 0; y < lines; ++y) {
    const int row = bottomUp ? lines - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      // The level must fit in a byte. A 4 x 3 picture ends at 10 * 11 + 10 = 120, but beyond 25
      // pixels the values would wrap and no longer be distinct.
      const auto level = static_cast<std::uint8_t>(10 * (y * width + x) + 10);
      for (int b = 0; b < bytesPerPixel; ++b) {
        // All bytes of a pixel get the same level, so the result does not depend on the channel
        // order.
        pixels[static_cast<std::size_t>((row * width + x) * bytesPerPixel + b)] = level;
      }
    }
  }
  return pixels;
}

int levelAt(const QImage& target, int x, int y) {
  // With equal red, green and blue, qGray returns that same value, so it can be compared with the
  // stored level.
  return qGray(target.pixel(x, y));
}

struct PaintCase {
  const char* name;
  int format;
  bool bottomUp;
};

class ImagePainting : public ::testing::TestWithParam<PaintCase> {};

TEST_P(ImagePainting, ShowsThePictureUpright) {
  const PaintCase& c = GetParam();
  const int bytes = c.format == PixelGrey8 ? 1 : c.format == PixelRgb24 ? 3 : 4;
  std::vector<std::uint8_t> pixels = makePixels(4, 3, bytes, c.bottomUp);
  // The sign of the height must match the row order chosen in makePixels, or the picture would
  // come out upside down.
  PlainImage image(pixels.data(), 4, c.bottomUp ? 3 : -3, c.format);

  QImage target(4, 3, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    // The inner scope ends the painter before the target's pixels are read.
    QPainter painter(&target);
    image.draw(painter, QPoint(0, 0), QSize(4, 3), QRect(0, 0, 4, 3));
  }
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(levelAt(target, x, y), 10 * (y * 4 + x) + 10) << "at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagePainting,
                         ::testing::Values(PaintCase{"Grey8BottomUp", PixelGrey8, true},
                                           PaintCase{"Grey8TopDown", PixelGrey8, false},
                                           PaintCase{"Rgb24BottomUp", PixelRgb24, true},
                                           PaintCase{"Rgb32BottomUp", PixelRgb32, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ImagePainting, ZoomAndOriginMoveThePicture) {
  std::vector<std::uint8_t> pixels = makePixels(4, 3, 3, true);
  PlainImage image(pixels.data(), 4, 3, PixelRgb24);
  QImage target(10, 8, QImage::Format_RGB32);
  target.fill(Qt::black);
  {
    QPainter painter(&target);
    // Twice the size, top-left corner at (2, 2).
    image.draw(painter, QPoint(2, 2), QSize(8, 6), QRect(0, 0, 10, 8));
  }
  // The picture covers columns 2 to 9 and rows 2 to 7, so these three points lie just outside it.
  EXPECT_EQ(levelAt(target, 0, 0), 0);  // outside the picture: untouched
  EXPECT_EQ(levelAt(target, 1, 3), 0);
  EXPECT_EQ(levelAt(target, 9, 1), 0);
  EXPECT_EQ(levelAt(target, 2, 2), 10);  // pixel (0, 0)
  EXPECT_EQ(levelAt(target, 3, 3), 10);
  EXPECT_EQ(levelAt(target, 4, 2), 20);   // pixel (1, 0)
  EXPECT_EQ(levelAt(target, 2, 4), 50);   // pixel (0, 1)
  // Each image pixel becomes a 2 x 2 block. Pixel (3, 2) starts at (2 + 3 * 2, 2 + 2 * 2) = (8,
  // 6), and (9, 7) is its last corner.
  EXPECT_EQ(levelAt(target, 9, 7), 120);  // pixel (3, 2)
}

TEST(ImagePainting, KeepsTheHeaderItFetchedFirst) {
  std::vector<std::uint8_t> pixels = makePixels(4, 3, 1, true);
  PlainImage image(pixels.data(), 4, 3, PixelGrey8);
  QImage target(4, 3, QImage::Format_RGB32);
  QPainter painter(&target);
  image.draw(painter, QPoint(0, 0), QSize(4, 3), QRect(0, 0, 4, 3));
  image.draw(painter, QPoint(0, 0), QSize(4, 3), QRect(0, 0, 4, 3));
  // The second draw reuses the header from the first, so a header that changed in between would go
  // unnoticed.
  EXPECT_EQ(image.headerFetches, 1);
}

TEST(ImagePainting, UnknownFormatDrawsNothing) {
  std::uint8_t pixels[12] = {};
  PlainImage image(pixels, 2, 2, 7);
  QImage target(2, 2, QImage::Format_RGB32);
  // The pixels are all zero and would paint black, so a white target reveals any drawing.
  target.fill(Qt::white);
  {
    QPainter painter(&target);
    image.draw(painter, QPoint(0, 0), QSize(2, 2), QRect(0, 0, 2, 2));
  }
  EXPECT_EQ(levelAt(target, 0, 0), 255);
}

TEST(Image, OwnedDataIsFreedWithTheImage) {
  // Under the address sanitizer a leak or a double free would show here.
  auto* owned = new std::uint8_t[16];
  { PlainImage image(owned, 4, 4, PixelGrey8, true); }
  // Stack memory must not be deleted, so this image has to leave its data alone when it goes.
  std::uint8_t borrowed[16] = {};
  { PlainImage image(borrowed, 4, 4, PixelGrey8); }
  SUCCEED();
}

// ---- Buffer images ----------------------------------------------------------------------------

smart_ptr<MemBuffer> makeBuffer(Orbelin::tColorformatEnum colour, long width, long height) {
  return smart_ptr<MemBuffer>(new MemBuffer(FrameTypeInfo::make(colour, width, height), 0));
}

TEST(BufferImage, KeepsTheBufferLockedWhileAnyHolderHasIt) {
  smart_ptr<MemBuffer> buffer = makeBuffer(Orbelin::eRGB24, 8, 6);
  CImagePtr first = makeBufferImage(buffer);
  ASSERT_TRUE(first);
  // The lock belongs to the image, not to each pointer: copying the CImagePtr below keeps the
  // count at 1, and it drops to 0 when the last copy goes.
  EXPECT_EQ(buffer->getLockCount(), 1);
  // The image points straight into the library's memory without copying it, which is why the lock
  // has to last as long as the image.
  EXPECT_EQ(first->data(), buffer->getPtr());
  EXPECT_EQ(first->getMemBuffer().get(), buffer.get());
  CImagePtr second = first;
  first.reset();
  EXPECT_EQ(buffer->getLockCount(), 1);
  second.reset();
  EXPECT_EQ(buffer->getLockCount(), 0);
}

struct FrameCase {
  Orbelin::tColorformatEnum colour;
  int format;  // -1: no image
  int height;  // sign: orientation of the buffer
};

class BufferImageOfFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BufferImageOfFrame, TakesFormatAndSizeFromTheHeader) {
  const FrameCase& c = GetParam();
  smart_ptr<MemBuffer> buffer = makeBuffer(c.colour, 16, 12);
  CImagePtr image = makeBufferImage(buffer);
  if (c.format < 0) {
    EXPECT_FALSE(image);
    // A refused buffer must not stay locked, since there is no image left to unlock it.
    EXPECT_EQ(buffer->getLockCount(), 0);
    return;
  }
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format(), c.format);
  EXPECT_EQ(image->width(), 16);
  EXPECT_EQ(image->height(), c.height);
  EXPECT_GT(image->bufferSize(), 0);
  // The size worked out from the header must stay within the buffer, or reading the image would
  // run past its end.
  EXPECT_LE(static_cast<std::uint32_t>(image->bufferSize()), buffer->getBufferSize());
  EXPECT_EQ(image->getBitmapInfoHeader()->biWidth, 16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferImageOfFrame,
    ::testing::Values(FrameCase{Orbelin::eRGB8, PixelGrey8, 12},
                      FrameCase{Orbelin::eY800, PixelGrey8, -12},  // top-down
                      FrameCase{Orbelin::eRGB24, PixelRgb24, 12},
                      FrameCase{Orbelin::eRGB32, PixelRgb32, 12},
                      // 16 bits per pixel would be read as 32: no image is made of it.
                      FrameCase{Orbelin::eUYVY, -1, 0}, FrameCase{Orbelin::eRGB565, -1, 0}));

TEST(BufferImage, EmptyBufferGivesNoImage) {
  EXPECT_FALSE(makeBufferImage(smart_ptr<MemBuffer>()));
}

// Records on which thread the image went.
class ObservedImage : public CBufferImage {
 public:
  // The size and format are fixed, so the buffer passed in must be an 8 x 6 RGB24 one. The thread
  // id is written through a reference and must outlive the image.
  ObservedImage(smart_ptr<MemBuffer> buffer, std::thread::id& destroyedOn)
      : CBufferImage(std::move(buffer), 8, 6, PixelRgb24), destroyedOn_(destroyedOn) {}
  // This body runs before the base class destructor, on the thread that dropped the last
  // reference.
  ~ObservedImage() override { destroyedOn_ = std::this_thread::get_id(); }

 private:
  std::thread::id& destroyedOn_;
};

// The worker takes its own reference and empties the shared one, then the main thread drops its
// copy, and only then does the worker release the last. Both waits are needed to fix this order;
// otherwise either thread might destroy the image.
TEST(BufferImage, LastReferenceReleasedOnAnotherThreadUnlocksThere) {
  smart_ptr<MemBuffer> buffer = makeBuffer(Orbelin::eRGB24, 8, 6);
  std::thread::id destroyedOn;
  CImagePtr image(new ObservedImage(buffer, destroyedOn));
  EXPECT_EQ(buffer->getLockCount(), 1);

  std::mutex mutex;
  std::condition_variable cv;
  bool handedOver = false;
  bool mainDropped = false;
  // -1 differs from both expected counts, so a value that was not written fails the checks.
  long lockedWhileHeld = -1;
  long unlockedOnWorker = -1;
  std::thread::id workerId;
  std::thread worker([&] {
    CImagePtr mine;
    {
      std::unique_lock lock(mutex);
      // The flag in the predicate covers a notification sent before the worker began to wait.
      cv.wait(lock, [&] { return handedOver; });
      mine = image;  // the worker's own reference
      // The shared pointer is read and cleared under the mutex because the main thread tests it in
      // its own wait.
      image.reset();
      cv.notify_all();
      cv.wait(lock, [&] { return mainDropped; });
    }
    workerId = std::this_thread::get_id();
    lockedWhileHeld = buffer->getLockCount();
    // No mutex is needed here: the main thread has dropped its copy and now just waits in join.
    mine.reset();  // the last reference
    unlockedOnWorker = buffer->getLockCount();
  });
  // Taken before handedOver is set, while the worker does not yet touch the shared pointer.
  CImagePtr mainCopy = image;
  {
    std::lock_guard lock(mutex);
    handedOver = true;
  }
  cv.notify_all();
  {
    std::unique_lock lock(mutex);
    // An empty shared pointer means the worker holds its own reference, so dropping the copy now
    // cannot destroy the image.
    cv.wait(lock, [&] { return !image; });
    mainCopy.reset();
    mainDropped = true;
  }
  cv.notify_all();
  // The join also makes the worker's plain variables readable here without a lock.
  worker.join();
  EXPECT_EQ(lockedWhileHeld, 1);
  EXPECT_EQ(unlockedOnWorker, 0);
  EXPECT_EQ(destroyedOn, workerId);
  EXPECT_NE(destroyedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace zorvi::server
