// Colour conversions (libyuv) and views of library buffers.
#include <libyuv.h>

#include <cstring>
#include <vector>

#include "orbelin/pixels/pixels.h"

namespace Orbelin::Pixels {

namespace {

// Wraps raw frame memory in views and converts pictures between colour formats, or cuts rectangles
// out of them. A view holds a pointer to the top picture line and a signed stride, so the code
// below steps from line to line without asking how the frame is stored. convert first checks
// sizes, pointers and formats, then picks the cheapest route: a row copy, a direct libyuv call, or
// two calls through a temporary RGB32 picture. cutRect copies bytes and needs equal formats on
// both sides.
template <class V, class P>
V makeView(P data, const FrameTypeInfo& type) {
  V v;
  const tColorformatEnum cf = type.getColorformat();
  const long h = type.height < 0 ? -type.height : type.height;
  const long stride = static_cast<long>(type.stride());
  // RGB formats are stored bottom-up; a negative height reverses the subtype's order.
  const bool bottomUp = type.isBottomUp() == (type.height >= 0);
  v.width = type.width;
  v.height = h;
  v.format = cf;
  // With h at 0 the bottom-up branch would step one stride in front of the buffer, and a null
  // pointer must not be offset, so both cases keep the plain pointer and stride.
  if (data == nullptr || h == 0) {
    v.data = data;
    v.stride = stride;
    return v;
  }
  if (bottomUp) {
    // The top picture line is the last one in memory. With 480 lines of 1920 bytes the view starts
    // at byte 479 * 1920 = 919680 and steps by -1920.
    v.data = data + (h - 1) * stride;
    v.stride = -stride;
  } else {
    v.data = data;
    v.stride = stride;
  }
  return v;
}

// The division drops the remainder, so a format below 8 bits gives 0, which cutRect refuses.
int bytesPerPixel(tColorformatEnum f) {
  return getBitsPerPixel(f) / 8;
}

// Copies only the pixel bytes of each line, leaving stride padding in the target untouched. The
// two strides may differ in size and sign, so this also turns a bottom-up picture into a top-down
// one. Source and target rows must not overlap, because memcpy requires that.
bool copyRows(const ConstImageView& src, const ImageView& dst) {
  const long bytes = src.width * bytesPerPixel(src.format);
  for (long y = 0; y < src.height; ++y) {
    std::memcpy(dst.data + y * dst.stride, src.data + y * src.stride,
                static_cast<std::size_t>(bytes));
  }
  return true;
}

// Full-range grey from limited-range luma.
const std::uint8_t* limitedToFullLut() {
  static const auto lut = [] {
    std::vector<std::uint8_t> t(256);
    for (int i = 0; i < 256; ++i) {
      // Adding 109, half of 219, rounds to nearest. Luma 16 gives 109 / 219 = 0 and 235 gives
      // 55954 / 219 = 255; values outside 16 to 235 are clamped below.
      int v = ((i - 16) * 255 + 109) / 219;
      t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    return t;
  }();
  return lut.data();
}

int i(long v) {
  return static_cast<int>(v);
}

// The libyuv calls return 0 on success. ARGB there means the bytes B, G, R, A in memory, the order
// of an RGB32 pixel.
bool toARGB(const ConstImageView& s, std::uint8_t* dst, long dstStride) {
  const int w = i(s.width), h = i(s.height), ss = i(s.stride), ds = i(dstStride);
  switch (s.format) {
    case eRGB32:
      return libyuv::ARGBCopy(s.data, ss, dst, ds, w, h) == 0;
    case eRGB24:
      return libyuv::RGB24ToARGB(s.data, ss, dst, ds, w, h) == 0;
    case eRGB565:
      return libyuv::RGB565ToARGB(s.data, ss, dst, ds, w, h) == 0;
    case eRGB555:
      return libyuv::ARGB1555ToARGB(s.data, ss, dst, ds, w, h) == 0;
    case eRGB8:
    case eY800:
      // J400 is full-range grey, so the grey value goes unchanged into B, G and R.
      return libyuv::J400ToARGB(s.data, ss, dst, ds, w, h) == 0;
    case eUYVY:
      return libyuv::UYVYToARGB(s.data, ss, dst, ds, w, h) == 0;
    case eYUY2:
      return libyuv::YUY2ToARGB(s.data, ss, dst, ds, w, h) == 0;
    default:
      return false;
  }
}

bool fromARGB(const std::uint8_t* src, long srcStride, const ImageView& d) {
  const int w = i(d.width), h = i(d.height), ss = i(srcStride), ds = i(d.stride);
  switch (d.format) {
    case eRGB32: {
      if (libyuv::ARGBCopy(src, ss, d.data, ds, w, h) != 0)
        return false;
      return true;
    }
    case eRGB24:
      return libyuv::ARGBToRGB24(src, ss, d.data, ds, w, h) == 0;
    case eRGB565:
      return libyuv::ARGBToRGB565(src, ss, d.data, ds, w, h) == 0;
    case eRGB555:
      return libyuv::ARGBToARGB1555(src, ss, d.data, ds, w, h) == 0;
    case eRGB8:
    case eY800:
      return libyuv::ARGBToJ400(src, ss, d.data, ds, w, h) == 0;
    case eUYVY:
      return libyuv::ARGBToUYVY(src, ss, d.data, ds, w, h) == 0;
    case eYUY2:
      return libyuv::ARGBToYUY2(src, ss, d.data, ds, w, h) == 0;
    default:
      return false;
  }
}

// Keep this list in step with the cases of toARGB and fromARGB: convert relies on it to refuse
// other formats before any pixel is written.
bool convertible(tColorformatEnum f) {
  switch (f) {
    case eRGB32:
    case eRGB24:
    case eRGB565:
    case eRGB555:
    case eRGB8:
    case eY800:
    case eUYVY:
    case eYUY2:
      return true;
    default:
      return false;
  }
}

// Two neighbouring pixels share one U and one V sample in a four-byte group, so an odd width would
// end in half a group.
bool evenWidthNeeded(tColorformatEnum f) {
  return f == eUYVY || f == eYUY2;
}

}  // namespace

// The view borrows the memory, so it is usable only as long as the frame buffer exists.
ImageView viewOf(std::uint8_t* data, const FrameTypeInfo& type) {
  return makeView<ImageView>(data, type);
}

ConstImageView viewOf(const std::uint8_t* data, const FrameTypeInfo& type) {
  return makeView<ConstImageView>(data, type);
}

bool canConvert(tColorformatEnum from, tColorformatEnum to) {
  return convertible(from) && convertible(to);
}

bool convert(const ConstImageView& src, const ImageView& dst) {
  if (src.width != dst.width || src.height != dst.height || src.width <= 0 || src.height <= 0) {
    return false;
  }
  if (src.data == nullptr || dst.data == nullptr)
    return false;
  if (!canConvert(src.format, dst.format))
    return false;
  if ((evenWidthNeeded(src.format) || evenWidthNeeded(dst.format)) && (src.width & 1))
    return false;
  const bool srcGrey = isGrayColorformat(src.format);
  const bool dstGrey = isGrayColorformat(dst.format);
  // Grey formats hold the same one-byte levels, so going from one to another needs no arithmetic.
  if (src.format == dst.format || (srcGrey && dstGrey))
    return copyRows(src, dst);

  const int w = i(src.width), h = i(src.height);
  // Direct paths.
  if ((src.format == eUYVY || src.format == eYUY2) && dstGrey) {
    // Takes the Y bytes and skips the colour samples. They are limited-range, so the table then
    // stretches them in place to the full range that the J400 routes also use.
    int r = src.format == eUYVY
                ? libyuv::UYVYToY(src.data, i(src.stride), dst.data, i(dst.stride), w, h)
                : libyuv::YUY2ToY(src.data, i(src.stride), dst.data, i(dst.stride), w, h);
    if (r != 0)
      return false;
    const std::uint8_t* lut = limitedToFullLut();
    for (long y = 0; y < src.height; ++y) {
      std::uint8_t* row = dst.data + y * dst.stride;
      for (long x = 0; x < src.width; ++x)
        row[x] = lut[row[x]];
    }
    return true;
  }
  if (src.format == eRGB32 || src.format == eRGB24 || src.format == eRGB565 ||
      src.format == eRGB555 || srcGrey || src.format == eUYVY || src.format == eYUY2) {
    if (dst.format == eRGB32) {
      if (!toARGB(src, dst.data, dst.stride))
        return false;
      if (src.format == eRGB555) {
        // ARGB1555 carries an alpha bit; RGB555 frames leave it 0, so set X to 255.
        for (long y = 0; y < src.height; ++y) {
          std::uint8_t* row = dst.data + y * dst.stride;
          for (long x = 0; x < src.width; ++x)
            row[x * 4 + 3] = 255;
        }
      }
      return true;
    }
    if (src.format == eRGB32)
      return fromARGB(src.data, src.stride, dst);
  }
  // Through a temporary RGB32 picture.
  thread_local std::vector<std::uint8_t> tmp;
  // The temporary picture is top-down without padding; the sign of dst.stride restores the
  // target's line order in fromARGB. The vector is kept per thread, so repeated conversions reuse
  // its memory and parallel ones do not share it.
  const long stride = src.width * 4;
  tmp.resize(static_cast<std::size_t>(stride * src.height));
  if (!toARGB(src, tmp.data(), stride))
    return false;
  if (src.format == eRGB555) {
    for (std::size_t k = 3; k < tmp.size(); k += 4)
      tmp[k] = 255;
  }
  return fromARGB(tmp.data(), stride, dst);
}

// The rectangle must lie wholly inside the source, otherwise nothing is copied: in a 640 pixel
// wide picture, left 600 allows a width of 40 but not 41.
bool cutRect(const ConstImageView& src, long left, long top, const ImageView& dst) {
  if (src.format != dst.format || left < 0 || top < 0 || dst.width <= 0 || dst.height <= 0 ||
      left + dst.width > src.width || top + dst.height > src.height) {
    return false;
  }
  const int bpp = bytesPerPixel(src.format);
  if (bpp == 0)
    return false;
  const std::size_t bytes = static_cast<std::size_t>(dst.width * bpp);
  for (long y = 0; y < dst.height; ++y) {
    // left and top count from the top picture line, also for bottom-up frames, because src.stride
    // carries the direction. For RGB24 with left 20, each copy starts 60 bytes into its line.
    std::memcpy(dst.data + y * dst.stride, src.data + (top + y) * src.stride + left * bpp, bytes);
  }
  return true;
}

}  // namespace Orbelin::Pixels
