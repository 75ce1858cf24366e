/*
 * Picks a file type and path for a frame and writes it as BMP, JPEG or PNG. Each writer first
 * records through probe what stood at the path, then writes, then lets finish turn the error into
 * a result. On failure finish also clears away what the write left behind. BMP and JPEG go to the
 * camera library, while PNG is converted here and handed to libpng.
 */
#include "server/document/image_saving.h"

#include <png.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "orbelin/image_file.h"
#include "orbelin/pixels/pixels.h"

namespace zorvi::server {

namespace {

std::string lowerExtension(const std::filesystem::path& path) {
  // std::filesystem sees no extension in a name that is just ".bmp", so chooseImageSaveTarget
  // would make ".bmp.bmp" of it under the BMP filter.
  std::string ext = path.extension().string();
  for (char& c : ext) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return ext;
}

/// Whether a file stood at the path before the write, and whether it could be written.
struct Before {
  bool existed = false;
  bool writable = false;
};

Before probe(const std::filesystem::path& path) {
  std::error_code ec;
  Before b;
  b.existed = std::filesystem::exists(path, ec);
  // writable stays false for a missing file; removePartial therefore looks at it only together
  // with existed.
  b.writable = b.existed && ::access(path.c_str(), W_OK) == 0;
  return b;
}

/// After a failed write: the file is removed when the writer created or truncated it.
/// A file the writer could not open (read-only, a folder) is left as it was.
void removePartial(const std::filesystem::path& path, const Before& before) {
  std::error_code ec;
  // std::filesystem::remove would also delete an empty folder, so anything but a regular file is
  // left alone.
  if (!std::filesystem::is_regular_file(path, ec)) {
    return;
  }
  if (before.existed && !before.writable) {
    return;
  }
  std::filesystem::remove(path, ec);
}

ImageSaveResult finish(const std::filesystem::path& path, const Before& before,
                       const Orbelin::Error& error, int messageId) {
  if (!error.isError()) {
    return {};
  }
  removePartial(path, before);
  return {false, messageId, error.toString()};
}

// Converts the frame into a packed temporary buffer of 8-bit grey or 24-bit colour and writes that
// in one call. An empty frame or a colour format that convert refuses returns an error before
// libpng opens the path.
Orbelin::Error writePng(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer) {
  if (buffer.getPtr() == nullptr || buffer.getFrameType().width <= 0 ||
      buffer.getFrameType().height == 0) {
    return {Orbelin::eINVALID_PARAM_VAL, "empty frame buffer"};
  }
  Orbelin::Pixels::ConstImageView src = Orbelin::Pixels::viewOf(
      static_cast<const std::uint8_t*>(buffer.getPtr()), buffer.getFrameType());
  if (src.format == Orbelin::eBY8) {
    src.format = Orbelin::eY800;  // raw mosaic data as grey
  }
  const bool grey = Orbelin::isGrayColorformat(src.format);
  const long bpp = grey ? 1 : 3;
  // Rows have no padding: 640 pixels take 640 bytes in grey and 1920 in colour. The same stride
  // goes to convert and to libpng, so the two must stay in step.
  const long stride = src.width * bpp;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride * src.height));
  Orbelin::Pixels::ImageView top{pixels.data(), src.width, src.height, stride,
                                 grey ? Orbelin::eY800 : Orbelin::eRGB24};
  if (!Orbelin::Pixels::convert(src, top)) {
    return {Orbelin::eINVALID_PARAM_VAL, "cannot write this colour format as PNG"};
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(src.width);
  image.height = static_cast<png_uint_32>(src.height);
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_BGR;  // RGB24 holds blue first
  // Cleared so that a value left by an earlier call cannot pass for the reason of this failure.
  errno = 0;
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, pixels.data(),
                                         static_cast<png_int_32>(stride), nullptr);
  // Taken right after the write, before a later call can change errno. It serves only when libpng
  // left no message of its own.
  const int saved = errno;
  std::string message = image.message;
  png_image_free(&image);
  if (ok == 0) {
    if (message.empty()) {
      message = saved != 0 ? std::strerror(saved) : "write failed";
    }
    return {Orbelin::eFILE_ERROR, "cannot write \"" + path.string() + "\": " + message};
  }
  return {};
}

}  // namespace

ImageFileType imageFileTypeFromSetting(int value) {
  switch (value) {
    case 1:
      return ImageFileType::Jpeg;
    case 2:
      return ImageFileType::Png;
    default:
      return ImageFileType::Bmp;
  }
}

const char* defaultExtension(ImageFileType type) {
  switch (type) {
    case ImageFileType::Jpeg:
      return ".jpg";
    case ImageFileType::Png:
      return ".png";
    case ImageFileType::Bmp:
      break;
  }
  return ".bmp";
}

std::string dialogFileName(ImageFileType type) {
  return std::string("*") + defaultExtension(type);
}

std::optional<ImageFileType> imageFileTypeFromPath(const std::filesystem::path& path) {
  const std::string ext = lowerExtension(path);
  if (ext == ".bmp") {
    return ImageFileType::Bmp;
  }
  if (ext == ".jpg" || ext == ".jpeg") {
    return ImageFileType::Jpeg;
  }
  if (ext == ".png") {
    return ImageFileType::Png;
  }
  return std::nullopt;
}

ImageSaveTarget chooseImageSaveTarget(const std::filesystem::path& chosen,
                                      ImageFileType selectedFilter) {
  // A known extension wins over the filter: "a.PNG" chosen under the BMP filter is written as PNG
  // and keeps its name.
  if (auto type = imageFileTypeFromPath(chosen)) {
    return {chosen, *type};
  }
  std::filesystem::path path = chosen;
  // += appends to the file name itself, whereas /= would add a path component and turn the chosen
  // name into a folder.
  path += defaultExtension(selectedFilter);
  return {path, selectedFilter};
}

ImageSaveResult saveImageBMP(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer) {
  const Orbelin::tColorformatEnum cf = buffer.getColorformat();
  const bool eightBit = cf == Orbelin::eRGB8 || cf == Orbelin::eY800;
  const Before before = probe(path);
  // The writer runs while the arguments of finish are evaluated, after probe has returned, so
  // before describes the path as it was ahead of the write. saveImageJPEG and saveImagePNG rely on
  // the same order.
  return finish(path, before,
                Orbelin::saveToFileBMP(buffer, path.string(),
                                       eightBit ? Orbelin::eRGB8 : Orbelin::eRGB24, false),
                kMsgBmpNotWritten);
}

ImageSaveResult saveImageJPEG(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer,
                              int quality) {
  const Before before = probe(path);
  return finish(path, before, Orbelin::saveToFileJPEG(buffer, path.string(), quality),
                kMsgJpegNotWritten);
}

ImageSaveResult saveImagePNG(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer) {
  const Before before = probe(path);
  return finish(path, before, writePng(path, buffer), kMsgPngNotWritten);
}

ImageSaveResult saveImageFile(const ImageSaveTarget& target, const Orbelin::MemBuffer& buffer,
                              int quality) {
  switch (target.type) {
    case ImageFileType::Jpeg:
      return saveImageJPEG(target.path, buffer, quality);
    case ImageFileType::Png:
      return saveImagePNG(target.path, buffer);
    case ImageFileType::Bmp:
      break;
  }
  return saveImageBMP(target.path, buffer);
}

}  // namespace zorvi::server
