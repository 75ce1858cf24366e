#pragma once
// Writing the frame of a camera window to an image file: BMP and JPEG through the
// camera library's writers, PNG (lossless) through libpng. No Qt. The caller shows the
// message of `messageId` (its text takes the path for %s) when a write fails; the
// partly written file is gone by then.
#include <filesystem>
#include <optional>
#include <string>

#include "orbelin/membuffer.h"

namespace zorvi::server {

/// The file types of the save dialog, in the order of its filter; the values are those
/// stored as "LastUsed"/"SaveImageFormat".
enum class ImageFileType : int { Bmp = 0, Jpeg = 1, Png = 2 };

/// Message ids of a failed write (the language module's string table).
inline constexpr int kMsgJpegNotWritten = 219;
inline constexpr int kMsgBmpNotWritten = 220;
inline constexpr int kMsgPngNotWritten = 222;

/// The stored "SaveImageFormat" value as a type; anything unknown is BMP.
ImageFileType imageFileTypeFromSetting(int value);

/// ".bmp", ".jpg" or ".png".
const char* defaultExtension(ImageFileType type);

/// The initial file name of the save dialog: "*.bmp", "*.jpg" or "*.png".
std::string dialogFileName(ImageFileType type);

/// The type named by the path's extension, compared without regard to case: ".bmp",
/// ".jpg", ".jpeg" or ".png"; none for any other extension or none at all.
std::optional<ImageFileType> imageFileTypeFromPath(const std::filesystem::path& path);

/// What the save command writes for the path chosen in the dialog.
struct ImageSaveTarget {
  std::filesystem::path path;
  ImageFileType type = ImageFileType::Bmp;
};

/// The extension decides the type; a path without a known extension gets the
/// extension of the filter chosen in the dialog appended ("shot.v2" -> "shot.v2.png").
/// Paths of any length are kept whole.
ImageSaveTarget chooseImageSaveTarget(const std::filesystem::path& chosen,
                                      ImageFileType selectedFilter);

/// The outcome of a write.
struct ImageSaveResult {
  bool ok = true;
  int messageId = 0;   ///< 219, 220 or 222 when !ok
  std::string detail;  ///< the writer's own description of the failure
  explicit operator bool() const { return ok; }
};

/// 8 bits per pixel with a grey palette for Y800 and RGB8 buffers, 24 bits otherwise;
/// a bottom-up file with rows padded to 4 bytes.
ImageSaveResult saveImageBMP(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer);
/// Baseline JPEG at quality 1..100 (grey for grey buffers).
ImageSaveResult saveImageJPEG(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer,
                              int quality);
/// Lossless PNG: 8-bit grey for Y800, RGB8 and raw Bayer buffers, 24-bit colour otherwise.
ImageSaveResult saveImagePNG(const std::filesystem::path& path, const Orbelin::MemBuffer& buffer);

/// The writer of the target's type; `quality` is used for JPEG only.
ImageSaveResult saveImageFile(const ImageSaveTarget& target, const Orbelin::MemBuffer& buffer,
                              int quality);

}  // namespace zorvi::server
