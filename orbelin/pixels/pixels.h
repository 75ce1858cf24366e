#pragma once
// Pixel arithmetic of the camera library: colour conversions, de-Bayering, mosaic
// (for the simulated Bayer cameras), rotation and flips, temporal noise reduction,
// rectangle cuts, and the BMP and JPEG writers. Pure functions over image views; no
// threads, no state except the Denoiser's.
//
// An image view always describes the picture top line first: `data` points to the top
// row and `stride` is the byte distance from one row to the row below it. A frame stored
// bottom-up (the RGB formats) therefore has `data` at its last row in memory and a
// negative stride; viewOf() builds that from a library frame buffer.
#include <cstdint>
#include <string>
#include <vector>

#include "orbelin/colorformat.h"
#include "orbelin/debayer.h"
#include "orbelin/error.h"
#include "orbelin/frame.h"

namespace Orbelin::Pixels {

struct ImageView {
  std::uint8_t* data = nullptr;
  long width = 0;
  long height = 0;  ///< always positive
  long stride = 0;  ///< bytes from a row to the row below; negative for bottom-up memory
  tColorformatEnum format = eInvalidColorformat;
};

struct ConstImageView {
  const std::uint8_t* data = nullptr;
  long width = 0;
  long height = 0;
  long stride = 0;
  tColorformatEnum format = eInvalidColorformat;
  ConstImageView() = default;
  ConstImageView(const std::uint8_t* d, long w, long h, long s, tColorformatEnum f)
      : data(d), width(w), height(h), stride(s), format(f) {}
  ConstImageView(const ImageView& v)  // NOLINT(google-explicit-constructor)
      : data(v.data), width(v.width), height(v.height), stride(v.stride), format(v.format) {}
};

/// The top-line-first view of a library buffer of that type (rows unpadded; RGB formats
/// bottom-up; a negative type height means the opposite row order of the subtype's).
ImageView viewOf(std::uint8_t* data, const FrameTypeInfo& type);
ConstImageView viewOf(const std::uint8_t* data, const FrameTypeInfo& type);

// ---- Colour conversion ---------------------------------------------------------------
// Formats: RGB32, RGB24, RGB565, RGB555, RGB8, Y800, UYVY, YUY2 in both directions, and
// BY8 as a source (through debayer) and as a destination (mosaic). Grey formats (Y800,
// RGB8) are full-range luminance (BT.601 weights); UYVY and YUY2 are BT.601 limited range.
// Converting to grey from colour takes the luminance; from grey to colour gives R = G = B.

/// True when convert() handles that pair (BY8 sources and destinations excluded).
bool canConvert(tColorformatEnum from, tColorformatEnum to);
/// Converts between views of equal size. Copies when the formats are equal (honouring
/// the row order of both views). False for an unsupported pair or mismatched sizes.
bool convert(const ConstImageView& src, const ImageView& dst);

// ---- Bayer ------------------------------------------------------------------------------
/// De-Bayers a one-byte-per-pixel mosaic (BY8, or Y800 / RGB8 carrying Bayer data) into
/// dst (RGB32, RGB24, Y800, RGB8, or any format convert() can reach from RGB32), of equal
/// size. pattern names the colours of the top-left 2x2 cell of the view.
bool debayer(const ConstImageView& src, const ImageView& dst, tStartPattern pattern,
             tDeBayerMode mode);
/// Samples an RGB32 picture into a BY8 mosaic of equal size with that pattern.
bool mosaic(const ConstImageView& rgb32, const ImageView& by8, tStartPattern pattern);

// ---- Geometry -----------------------------------------------------------------------
/// Rotates clockwise by 0, 90, 180 or 270 degrees, then mirrors (flipH: left-right, flipV:
/// top-bottom) in the rotated picture. src and dst of one format among RGB32, RGB24, RGB8,
/// Y800; dst has the rotated size. False otherwise.
bool rotateFlip(const ConstImageView& src, const ImageView& dst, int angle, bool flipH, bool flipV);
/// Copies the rectangle (left, top, width = dst.width, height = dst.height) of src into
/// dst (same format; the rectangle must lie inside src).
bool cutRect(const ConstImageView& src, long left, long top, const ImageView& dst);

// ---- Noise reduction ------------------------------------------------------------------------
/// Temporal noise reduction: a running average in which each new frame has the weight
/// 1 / 2^level (level 1 to 5: like averaging 2, 4, 8, 16 or 32 frames). Works bytewise, so
/// any format with whole bytes per sample (RGB32, RGB24, Y800, RGB8, UYVY, YUY2).
class Denoiser {
 public:
  /// Forgets the history (next frame starts it afresh).
  void reset();
  /// Updates the average with the frame and writes the average back into it. A change of
  /// size, format or level resets first.
  void process(const ImageView& frame, int level);

 private:
  std::vector<std::uint16_t> acc_;  // 8.8 fixed point per byte
  long width_ = 0;
  long height_ = 0;
  tColorformatEnum format_ = eInvalidColorformat;
  int level_ = 0;
};

// ---- Drawing ------------------------------------------------------------------------------
/// The library's 8x8 ASCII font: glyph rows for a character (bit 7 = left pixel); a blank
/// for characters outside 32..126.
const std::uint8_t* glyph8x8(char c);

// ---- Files --------------------------------------------------------------------------------
/// Standard BMP: 8 bits per pixel with a grey palette when gray8, else 24 bits per pixel;
/// rows padded to 4 bytes; bottom-up unless topDown (negative height).
Error writeBMP(const std::string& path, const ConstImageView& src, bool gray8, bool topDown);
/// Baseline JPEG (grey for Y800 / RGB8 sources, else colour 4:2:0) at quality 1..100.
Error writeJPEG(const std::string& path, const ConstImageView& src, int quality);

}  // namespace Orbelin::Pixels
