/*
 * Shapes camera frames in three ways: a rectangle is cut out, the chain is held to one colour
 * format, or frames are copied under another subtype. For the cut, listOutputTypes sizes the
 * output from the requested rectangle, onStreamStart clamps that rectangle into the effective one,
 * and transformFrame copies by the effective one. moveBy shifts the effective rectangle during
 * streaming without changing its size, so the announced output type stays right. Both rectangles
 * and the input size are shared between threads under lock_, which is held for reading or changing
 * them but not while pixels are copied.
 */
#include "server/frames/transforms.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace zorvi::server {

using Orbelin::FrameTypeInfo;
using Orbelin::RECT;

namespace {

long clampLong(long v, long lo, long hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// The rectangle clamped into a frame of width w and height h (the stream-start rule).
RECT clampedInto(const RECT& r, long w, long h) {
  // Right and bottom are limited only from above, so a rectangle wholly left of or above the frame
  // ends up with a negative size. Callers must therefore test for <= 0. The default of four -1
  // values gives left 0 and right -1: no area.
  RECT e = r;
  e.left = std::min(std::max(e.left, 0L), w);
  e.top = std::min(std::max(e.top, 0L), h);
  e.right = std::min(e.right, w);
  e.bottom = std::min(e.bottom, h);
  return e;
}

}  // namespace

// ---- CROITransform -----------------------------------------------------------------

Orbelin::FilterInfo CROITransform::getStaticFilterInfo() {
  return Orbelin::FilterInfo(L"CROITransform", Orbelin::eFC_GENERIC);
}

// The effective rectangle starts as an unclamped copy, because no frame size is known until
// onStreamStart.
CROITransform::CROITransform(long left, long top, long right, long bottom)
    : requested_{left, top, right, bottom}, effective_{left, top, right, bottom} {}

bool CROITransform::setRect(long left, long top, long right, long bottom) {
  std::lock_guard l(lock_);
  // The rectangle is stored even when the result is false. effective_ stays untouched, since the
  // running stream's output size was agreed from the earlier rectangle.
  requested_ = RECT{left, top, right, bottom};
  return right > left && bottom > top;
}

RECT CROITransform::getRect() const {
  std::lock_guard l(lock_);
  return requested_;
}

bool CROITransform::hasArea() const {
  std::lock_guard l(lock_);
  return requested_.right > requested_.left && requested_.bottom > requested_.top;
}

bool CROITransform::hasAreaIn(long width, long height) const {
  std::lock_guard l(lock_);
  const RECT e = clampedInto(requested_, width, std::labs(height));
  return e.right > e.left && e.bottom > e.top;
}

RECT CROITransform::getEffectiveRect() const {
  std::lock_guard l(lock_);
  return effective_;
}

RECT CROITransform::moveBy(long dx, long dy) {
  std::lock_guard l(lock_);
  const long w = inputWidth_, h = std::labs(inputHeight_);
  // Without an input size there is nothing to clamp against, so the requested rectangle moves
  // freely and may leave the frame; onStreamStart clamps it later.
  if (w <= 0 || h <= 0) {
    requested_ = RECT{requested_.left + dx, requested_.top + dy, requested_.right + dx,
                      requested_.bottom + dy};
    return requested_;
  }
  const long rw = effective_.right - effective_.left, rh = effective_.bottom - effective_.top;
  if (rw <= 0 || rh <= 0)
    return requested_;
  // The limit is the last position where the whole rectangle fits. With w = 640, left = 100, rw =
  // 200 and dx = 500, the wanted 600 becomes 440 and the right side 640. Clamping the sides
  // separately would shrink the rectangle instead.
  const long left = clampLong(effective_.left + dx, 0, std::max(0L, w - rw));
  const long top = clampLong(effective_.top + dy, 0, std::max(0L, h - rh));
  effective_ = RECT{left, top, left + rw, top + rh};
  requested_ = effective_;
  return requested_;
}

void CROITransform::listInputTypes(std::vector<FrameTypeInfo>& types) {
  // These formats store each pixel in whole bytes on a single plane, which transformFrame needs to
  // reach a column by a byte offset.
  for (auto cf : {Orbelin::eRGB32, Orbelin::eRGB24, Orbelin::eRGB565, Orbelin::eRGB555,
                  Orbelin::eRGB8, Orbelin::eY800})
    types.emplace_back(Orbelin::getSubtypeFromColorformat(cf));
}

bool CROITransform::listOutputTypes(const FrameTypeInfo& in, std::vector<FrameTypeInfo>& out) {
  if (!acceptsInputType(in))
    return false;
  // A copy taken under the lock keeps the four sides from one and the same setRect or moveBy call.
  RECT r;
  {
    std::lock_guard l(lock_);
    r = requested_;
  }
  const long w = in.width, hs = in.height, h = std::labs(hs);
  // This is the same clamping as clampedInto, so the announced size matches the effective
  // rectangle set at stream start as long as the request stays the same.
  const long width = std::min(r.right, w) - std::min(std::max(r.left, 0L), w);
  long height = std::min(r.bottom, h) - std::min(std::max(r.top, 0L), h);
  if (width <= 0 || height <= 0)
    return false;  // nothing to cut out: no output type
  // The sign of the height carries the row order and has to survive the cut: an input height of
  // -480 with rows 100 to 300 gives -200.
  if (hs < 0)
    height = -height;
  out.emplace_back(in.subtype, width, height,
                   Orbelin::calcBufferSize(width, height, in.getColorformat()));
  return true;
}

bool CROITransform::onStreamStart(const FrameTypeInfo& in, const FrameTypeInfo&) {
  std::lock_guard l(lock_);
  effective_ = clampedInto(requested_, in.width, std::labs(in.height));
  inputWidth_ = in.width;
  inputHeight_ = in.height;
  return true;
}

// Copies the cut-out row by row into a destination without gaps between rows. A false result means
// missing memory, an unusable source type or a source buffer too short for the rows needed.
bool CROITransform::transformFrame(const Orbelin::IFrame& src, Orbelin::IFrame& dest) {
  if (dest.getPtr() == nullptr || src.getPtr() == nullptr)
    return false;
  RECT e;
  {
    std::lock_guard l(lock_);
    // Working on a copy lets moveBy run during the copying; a move then shows in the next frame,
    // not halfway through this one.
    e = effective_;
  }
  const FrameTypeInfo& st = src.getFrameType();
  const FrameTypeInfo& dt = dest.getFrameType();
  // Integer division turns a subtype of fewer than 8 bits per pixel into 0, which is refused
  // below.
  const long bpp = Orbelin::getBitsPerPixel(st.subtype) / 8;
  const long w = st.width, hs = st.height, h = std::labs(hs);
  if (bpp <= 0 || w <= 0 || h == 0)
    return false;
  // The frame may differ from the one the stream started with: stay inside it.
  e = clampedInto(e, w, h);
  // Source rows are taken as tightly packed, with no padding at their ends.
  const long stride = w * bpp;
  const long width = std::min(dt.width, e.right - e.left);
  long rows = std::min(std::labs(dt.height), e.bottom - e.top);
  if (width <= 0 || rows <= 0)
    return true;  // no area: nothing is copied
  const auto line = static_cast<std::size_t>(width * bpp);
  // The row count is also limited by what the destination buffer holds, whatever height its type
  // declares. line is above zero here because width and bpp are.
  rows = std::min(rows, static_cast<long>(dt.buffersize / line));
  // Rows are taken in increasing memory order, so the cut-out keeps the orientation.
  const bool memoryBottomUp = Orbelin::isBottomUpFrameType(st.subtype) == (hs > 0);
  // The rectangle counts from the top image row, but in bottom-up memory the last image row comes
  // first. For h = 480 and rows 100 to 200, copying starts at memory row 480 - 200 = 280.
  const long first = memoryBottomUp ? h - e.bottom : e.top;
  // The check covers the end of the last row read, in 64 bits so that the product cannot wrap.
  // With 640 RGB24 pixels per row, first = 280 and 100 rows, it needs 380 * 1920 = 729600 bytes.
  if (static_cast<std::uint64_t>(first + rows) * static_cast<std::uint64_t>(stride) > st.buffersize)
    return false;
  const std::uint8_t* s = src.getPtr() + first * stride + e.left * bpp;
  std::uint8_t* d = dest.getPtr();
  for (long y = 0; y < rows; ++y, s += stride, d += line)
    std::memcpy(d, s, line);
  return true;
}

// ---- CFixFormatFilter ----------------------------------------------------------------

Orbelin::FilterInfo CFixFormatFilter::getStaticFilterInfo() {
  return Orbelin::FilterInfo(L"CFixFormatFilter", Orbelin::eFC_GENERIC);
}

// Listing a single type is what narrows the chain. colorformat_ is read without a lock, hence the
// rule to set it before installation.
void CFixFormatFilter::listInputTypes(std::vector<FrameTypeInfo>& types) {
  types.emplace_back(
      Orbelin::getSubtypeFromColorformat(static_cast<Orbelin::tColorformatEnum>(colorformat_)));
}

// ---- CChangeFourCCTransform ------------------------------------------------------------

Orbelin::FilterInfo CChangeFourCCTransform::getStaticFilterInfo() {
  return Orbelin::FilterInfo(L"CChangeFourCCTransform", Orbelin::eFC_GENERIC);
}

void CChangeFourCCTransform::listInputTypes(std::vector<FrameTypeInfo>& types) {
  types.emplace_back(source_);
}

bool CChangeFourCCTransform::listOutputTypes(const FrameTypeInfo& in,
                                             std::vector<FrameTypeInfo>& out) {
  if (!(in.subtype == source_))
    return false;
  out.emplace_back(target_, in.width, in.height, 0);
  return true;
}

bool CChangeFourCCTransform::transformFrame(const Orbelin::IFrame& src, Orbelin::IFrame& dest) {
  if (dest.getPtr() == nullptr || src.getPtr() == nullptr)
    return false;
  // The source size alone sets the count; in a larger destination the bytes after it keep their
  // old content.
  const std::uint32_t n = src.getFrameType().buffersize;
  if (dest.getFrameType().buffersize < n)
    return false;
  std::memcpy(dest.getPtr(), src.getPtr(), n);
  return true;
}

// The test against 0 matters when neither subtype has a known pixel size: two zeros would
// otherwise count as equal.
bool CChangeFourCCTransform::passesBytesThrough() const {
  return Orbelin::getBitsPerPixel(source_) == Orbelin::getBitsPerPixel(target_) &&
         Orbelin::getBitsPerPixel(source_) > 0;
}

CChangeFourCCTransform* relabelBY8ToY800() {
  // Initialisation of a local static runs once even when several threads arrive together. Callers
  // share the object and must not delete it.
  static CChangeFourCCTransform* const transform =
      new CChangeFourCCTransform(Orbelin::MEDIASUBTYPE_BY8, Orbelin::MEDIASUBTYPE_Y800);
  return transform;
}

}  // namespace zorvi::server
