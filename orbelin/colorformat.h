#pragma once
// Colour formats: the tColorformatEnum numbers and the media subtypes behind them.
//
// Memory layout of every frame buffer of the library: rows follow each other without
// padding (stride = width x bits per pixel / 8). RGB formats are stored bottom line
// first (as bitmaps are), FourCC formats top line first.
//
//   RGB32   4 bytes B, G, R, X            bottom-up
//   RGB24   3 bytes B, G, R               bottom-up
//   RGB565  16-bit little-endian 5:6:5    bottom-up
//   RGB555  16-bit little-endian x:5:5:5  bottom-up
//   RGB8    1 byte grey level (the palette is the grey ramp)   bottom-up
//   Y800    1 byte grey level             top-down
//   UYVY    U0 Y0 V0 Y1 per two pixels (BT.601, limited range)   top-down
//   YUY2    Y0 U0 Y1 V0 per two pixels (BT.601, limited range)   top-down
//   BY8     1 byte per pixel, raw Bayer mosaic (see DeBayerTransform)  top-down
#include <cstdint>

#include "orbelin/types.h"

namespace Orbelin {

enum tColorformatEnum {
  eInvalidColorformat = 0,
  eRGB32 = 1,
  eRGB24 = 2,
  eRGB565 = 3,
  eRGB555 = 4,
  eRGB8 = 5,
  eUYVY = 6,
  eY800 = 7,
  eBY8 = 8,
  eYUY2 = 9,
};

// Standard RGB media subtypes.
inline constexpr GUID MEDIASUBTYPE_RGB32 = makeGUID("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB24 = makeGUID("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB565 = makeGUID("{E436EB7B-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB555 = makeGUID("{E436EB7C-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB8 = makeGUID("{E436EB7A-524F-11CE-9F53-0020AF0BA770}");
// FourCC media subtypes.
inline constexpr GUID MEDIASUBTYPE_Y800 = fourccSubtype("Y800");
inline constexpr GUID MEDIASUBTYPE_BY8 = fourccSubtype("BY8 ");
inline constexpr GUID MEDIASUBTYPE_UYVY = fourccSubtype("UYVY");
inline constexpr GUID MEDIASUBTYPE_YUY2 = fourccSubtype("YUY2");
/// Grey subtypes with more than 8 bits that some devices declare; the library has no
/// colour format for them (getColorformatFromSubtype gives eInvalidColorformat).
inline constexpr GUID MEDIASUBTYPE_YGB0 = fourccSubtype("YGB0");
inline constexpr GUID MEDIASUBTYPE_YGB1 = fourccSubtype("YGB1");

GUID getSubtypeFromColorformat(tColorformatEnum colorformat);
tColorformatEnum getColorformatFromSubtype(const GUID& subtype);

/// Bits per pixel of a colour format or subtype (0 for an unknown one).
int getBitsPerPixel(tColorformatEnum colorformat);
int getBitsPerPixel(const GUID& subtype);

/// Bytes of a frame of that size (no row padding); 0 for an unknown format or a
/// negative size. The sign of the height is ignored.
std::uint32_t calcBufferSize(const SIZE& size, tColorformatEnum colorformat);
std::uint32_t calcBufferSize(long width, long height, tColorformatEnum colorformat);

/// True for the RGB subtypes, whose rows are stored bottom line first.
bool isBottomUpFrameType(const GUID& subtype);
bool isBottomUpColorformat(tColorformatEnum colorformat);

/// Short name: "RGB32", "RGB24", "RGB565", "RGB555", "RGB8", "UYVY", "Y800", "BY8",
/// "YUY2"; "" for eInvalidColorformat.
const char* getColorformatName(tColorformatEnum colorformat);
/// The colour format of a short name (as above, case-sensitive); invalid when unknown.
tColorformatEnum getColorformatFromName(const char* name);

/// True for formats with one byte per pixel and no colour (Y800, RGB8).
bool isGrayColorformat(tColorformatEnum colorformat);

}  // namespace Orbelin
