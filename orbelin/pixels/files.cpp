// BMP and JPEG writers.
#include <turbojpeg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "orbelin/pixels/pixels.h"

namespace Orbelin::Pixels {

namespace {

// Lets a unique_ptr own the stream, so an early return after a failed write still closes it. The
// success paths call release() and close by hand, because the result of fclose matters there and a
// deleter cannot report it.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f)
      std::fclose(f);
  }
};

// Low byte first whatever the byte order of the host, as BMP fields require: 0x0118 is stored as
// 18 01.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads errno, so it has to be called straight after the failing call. In the return statements
// below the message is built before the unique_ptr closes the file, so that close cannot replace
// the code.
Error fileError(const std::string& path, const char* what) {
  return Error(eFILE_ERROR, std::string(what) + " \"" + path + "\": " + std::strerror(errno));
}

}  // namespace

// Builds the padded pixels and the complete header in memory first, so an unsupported format is
// refused before the file is created or truncated.
Error writeBMP(const std::string& path, const ConstImageView& src, bool gray8, bool topDown) {
  if (src.data == nullptr || src.width <= 0 || src.height <= 0) {
    return Error(eINVALID_PARAM_VAL, "empty image");
  }
  const tColorformatEnum target = gray8 ? eY800 : eRGB24;
  const long bpp = gray8 ? 1 : 3;
  // BMP rows are padded to a multiple of four bytes: 5 pixels at 3 bytes are 15, and (15 + 3) / 4
  // * 4 gives 16. The buffer starts zeroed, so the padding is written as zeros.
  const long rowBytes = (src.width * bpp + 3) / 4 * 4;
  // Convert into one row-padded picture, rows in file order.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowBytes * src.height), 0);
  ImageView file{pixels.data(), src.width, src.height, rowBytes, target};
  // Bottom-up order comes from a view that starts at the last row and steps backwards. With 3 rows
  // of 16 bytes, source row 0 goes to offset 32 and row 2 to offset 0.
  if (!topDown) {
    file.data = pixels.data() + (src.height - 1) * rowBytes;
    file.stride = -rowBytes;
  }
  if (!convert(src, file)) {
    return Error(eINVALID_PARAM_VAL, "cannot write this colour format as BMP");
  }
  // Four bytes for each of 256 palette entries, so the pixels begin at byte 1078 for grey and at
  // byte 54 for 24-bit colour.
  const std::uint32_t palette = gray8 ? 256 * 4 : 0;
  const std::uint32_t offset = 14 + 40 + palette;
  std::vector<std::uint8_t> head;
  head.reserve(offset);
  head.push_back('B');
  head.push_back('M');
  put32(head, offset + static_cast<std::uint32_t>(pixels.size()));
  put32(head, 0);
  put32(head, offset);
  put32(head, 40);
  put32(head, static_cast<std::uint32_t>(src.width));
  // A negative height marks top-down rows; the cast keeps its two's complement bits.
  put32(head, static_cast<std::uint32_t>(topDown ? -src.height : src.height));
  put16(head, 1);
  put16(head, static_cast<std::uint16_t>(bpp * 8));
  put32(head, 0);  // BI_RGB
  put32(head, static_cast<std::uint32_t>(pixels.size()));
  put32(head, 2835);  // 72 dpi
  put32(head, 2835);
  put32(head, gray8 ? 256 : 0);
  put32(head, 0);
  // Entry i is the grey i, as blue, green, red and a reserved zero, so each pixel byte serves as
  // its own palette index.
  if (gray8) {
    for (int i = 0; i < 256; ++i) {
      head.push_back(static_cast<std::uint8_t>(i));
      head.push_back(static_cast<std::uint8_t>(i));
      head.push_back(static_cast<std::uint8_t>(i));
      head.push_back(0);
    }
  }
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f)
    return fileError(path, "cannot create");
  if (std::fwrite(head.data(), 1, head.size(), f.get()) != head.size() ||
      std::fwrite(pixels.data(), 1, pixels.size(), f.get()) != pixels.size()) {
    return fileError(path, "cannot write");
  }
  // Buffered data may reach the disk only here, so a full disk can first show up as a failed
  // close. release() comes first so that the deleter does not close the stream again.
  if (std::fclose(f.release()) != 0)
    return fileError(path, "cannot write");
  return Error();
}

Error writeJPEG(const std::string& path, const ConstImageView& src, int quality) {
  if (src.data == nullptr || src.width <= 0 || src.height <= 0) {
    return Error(eINVALID_PARAM_VAL, "empty image");
  }
  if (quality < 1 || quality > 100) {
    return Error(eINVALID_PARAM_VAL,
                 "JPEG quality " + std::to_string(quality) + " is not in 1..100");
  }
  const bool grey = isGrayColorformat(src.format);
  // turbojpeg takes top-down rows with a positive pitch; convert into such a picture.
  const long bpp = grey ? 1 : 4;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(src.width * bpp * src.height));
  ImageView top{pixels.data(), src.width, src.height, src.width * bpp, grey ? eY800 : eRGB32};
  if (!convert(src, top))
    return Error(eINVALID_PARAM_VAL, "cannot write this colour format as JPEG");

  tjhandle tj = tjInitCompress();
  if (tj == nullptr)
    return Error(eOUT_OF_MEMORY, "JPEG compressor");
  // A null pointer with size 0 makes turbojpeg allocate the output buffer itself, which is why it
  // is given back with tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  int r =
      tjCompress2(tj, pixels.data(), static_cast<int>(src.width), static_cast<int>(src.width * bpp),
                  static_cast<int>(src.height), grey ? TJPF_GRAY : TJPF_BGRX, &jpeg, &jpegSize,
                  grey ? TJSAMP_GRAY : TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  // Failures are collected here instead of returned, so that they too reach the tjFree and
  // tjDestroy below.
  Error result;
  if (r != 0) {
    // The error text is copied while the compressor still exists.
    result = Error(eUNKNOWN, std::string("JPEG compression failed: ") + tjGetErrorStr2(tj));
  } else {
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
    if (!f) {
      result = fileError(path, "cannot create");
    } else if (std::fwrite(jpeg, 1, jpegSize, f.get()) != jpegSize) {
      result = fileError(path, "cannot write");
    } else if (std::fclose(f.release()) != 0) {
      result = fileError(path, "cannot write");
    }
  }
  tjFree(jpeg);
  tjDestroy(tj);
  return result;
}

}  // namespace Orbelin::Pixels
