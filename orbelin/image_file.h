#pragma once
// Image files written from frame buffers.
#include <string>

#include "orbelin/colorformat.h"
#include "orbelin/error.h"
#include "orbelin/membuffer.h"

namespace Orbelin {

/// Writes a standard BMP file. colorformat eRGB8 (or eY800) writes 8 bits per pixel with
/// a grey palette, eRGB24 (every other value) 24 bits per pixel; the buffer is converted
/// as needed. topDown false writes the usual bottom-up file, true a top-down one
/// (negative height). The file is replaced. Errors: eFILE_ERROR (the path cannot be
/// written), eINVALID_PARAM_VAL (an empty or unsupported buffer).
Error saveToFileBMP(const MemBuffer& buffer, const std::wstring& path,
                    tColorformatEnum colorformat = eRGB24, bool topDown = false);
Error saveToFileBMP(const MemBuffer& buffer, const std::string& path,
                    tColorformatEnum colorformat = eRGB24, bool topDown = false);

/// Writes a baseline JPEG file at quality 1 to 100 (grey for Y800 and RGB8 buffers,
/// colour otherwise). Errors: eINVALID_PARAM_VAL (quality outside 1..100, empty buffer),
/// eFILE_ERROR.
Error saveToFileJPEG(const MemBuffer& buffer, const std::wstring& path, long quality = 75);
Error saveToFileJPEG(const MemBuffer& buffer, const std::string& path, long quality = 75);

}  // namespace Orbelin
