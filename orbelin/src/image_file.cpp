/*
 * Saves a frame buffer as a BMP or JPEG file. Each save checks the buffer and then the path,
 * builds a view on the buffer's memory and hands it to the Pixels writers. Results go through
 * record, which passes them to setLastError on success as well as on failure.
 */
#include "orbelin/image_file.h"

#include "orbelin/pixels/pixels.h"

namespace Orbelin {

namespace {

Error record(const Error& e) {
  setLastError(e);
  return e;
}

bool usable(const MemBuffer& buffer) {
  // Height is compared with zero only, so a negative height is accepted where a negative width is
  // not.
  return buffer.getPtr() != nullptr && buffer.getFrameType().width > 0 &&
         buffer.getFrameType().height != 0 && buffer.getColorformat() != eInvalidColorformat;
}

}  // namespace

Error saveToFileBMP(const MemBuffer& buffer, const std::string& path, tColorformatEnum colorformat,
                    bool topDown) {
  if (!usable(buffer))
    return record(Error(eINVALID_PARAM_VAL, "empty frame buffer"));
  if (path.empty())
    return record(Error(eFILE_ERROR, "empty path"));
  Pixels::ConstImageView src =
      Pixels::viewOf(static_cast<const std::uint8_t*>(buffer.getPtr()), buffer.getFrameType());
  // Any other colorformat just leaves gray8 false; it is not rejected.
  const bool gray8 = colorformat == eRGB8 || colorformat == eY800;
  // Relabels the local view only; no pixels are converted here.
  if (src.format == eBY8)
    src.format = eY800;  // raw mosaic data as grey
  return record(Pixels::writeBMP(path, src, gray8, topDown));
}

Error saveToFileBMP(const MemBuffer& buffer, const std::wstring& path, tColorformatEnum colorformat,
                    bool topDown) {
  return saveToFileBMP(buffer, toUtf8(path), colorformat, topDown);
}

Error saveToFileJPEG(const MemBuffer& buffer, const std::string& path, long quality) {
  if (!usable(buffer))
    return record(Error(eINVALID_PARAM_VAL, "empty frame buffer"));
  if (path.empty())
    return record(Error(eFILE_ERROR, "empty path"));
  // Checking the long first keeps the later cast to int lossless: 1 and 100 pass, 0 and 101 fail.
  if (quality < 1 || quality > 100) {
    return record(
        Error(eINVALID_PARAM_VAL, "JPEG quality " + std::to_string(quality) + " is not in 1..100"));
  }
  Pixels::ConstImageView src =
      Pixels::viewOf(static_cast<const std::uint8_t*>(buffer.getPtr()), buffer.getFrameType());
  if (src.format == eBY8)
    src.format = eY800;
  return record(Pixels::writeJPEG(path, src, static_cast<int>(quality)));
}

Error saveToFileJPEG(const MemBuffer& buffer, const std::wstring& path, long quality) {
  return saveToFileJPEG(buffer, toUtf8(path), quality);
}

}  // namespace Orbelin
