/*
 * Converts rectangles and drags on the displayed image into camera pixels, and keeps the back and
 * forward stacks of regions. The geometry functions hold no state and depend on their arguments
 * alone. The history does not act on a camera itself: back() and forward() move one rectangle
 * between the two stacks and return a Step that tells the caller whether to shift, rebuild or
 * clear.
 */
#include "server/document/roi_logic.h"

#include <algorithm>

namespace zorvi::server {
namespace {

bool quarterTurn(int rotation) {
  return rotation == 90 || rotation == 270;
}

}  // namespace

// Undoes the display steps in reverse order: mirrors, then the region's offset, then the rotation.
// In a 640x480 frame at rotation 90, without mirrors and with region {100,50,300,200}, the
// selection {0,0,10,20} is shifted by (280,100) to {280,100,290,120} and turned back to
// {100,190,120,200}.
Orbelin::RECT selectionToCamera(const Orbelin::RECT& selection, const DisplayGeometry& g,
                                const std::optional<Orbelin::RECT>& roi) {
  const long W = g.width;
  const long H = g.height;
  long l = selection.left;
  long t = selection.top;
  long r = selection.right;
  long b = selection.bottom;
  // The extents of what is displayed: the region (or the frame), turned.
  const long regionW = roi ? roi->right - roi->left : W;
  const long regionH = roi ? roi->bottom - roi->top : H;
  const long shownW = quarterTurn(g.rotation) ? regionH : regionW;
  const long shownH = quarterTurn(g.rotation) ? regionW : regionH;
  // 1, 2: undo the software mirrors on the displayed image.
  if (g.mirrorH) {
    // Mirroring swaps the two edges, so the new left waits in nl until the old one has been used
    // for r.
    const long nl = shownW - r;
    r = shownW - l;
    l = nl;
  }
  if (g.mirrorV) {
    const long nt = shownH - b;
    b = shownH - t;
    t = nt;
  }
  // 3: a selection on the region lies at the region's place in the turned full frame.
  if (roi) {
    long sx = roi->left;
    long sy = roi->top;
    switch (g.rotation) {
      case 90:
        sx = H - roi->bottom;
        sy = roi->left;
        break;
      case 180:
        sx = W - roi->right;
        sy = H - roi->bottom;
        break;
      case 270:
        sx = roi->top;
        sy = W - roi->right;
        break;
      default:
        break;
    }
    l += sx;
    r += sx;
    t += sy;
    b += sy;
  }
  // 4: undo the rotation.
  switch (g.rotation) {
    case 90:
      return {t, H - r, b, H - l};
    case 180:
      return {W - r, H - b, W - l, H - t};
    case 270:
      return {W - b, l, W - t, r};
    default:
      return {l, t, r, b};
  }
}

// A displacement has no origin, so no frame size enters. At rotation 90 a drag of 5 to the right
// gives {0,-5}, upwards in the camera.
Orbelin::POINT displacementToCamera(long dx, long dy, const DisplayGeometry& g) {
  if (g.mirrorH) {
    dx = -dx;
  }
  if (g.mirrorV) {
    dy = -dy;
  }
  switch (g.rotation) {
    case 90:
      return {dy, -dx};
    case 180:
      return {-dx, -dy};
    case 270:
      return {-dy, dx};
    default:
      return {dx, dy};
  }
}

Orbelin::RECT centredInFrame(const Orbelin::RECT& rect, long width, long height) {
  const long w = rect.right - rect.left;
  const long h = rect.bottom - rect.top;
  // Each half is truncated by itself: width 640 and w 101 give 320 - 50 = 270.
  const long x = width / 2 - w / 2;
  const long y = height / 2 - h / 2;
  return {x, y, x + w, y + h};
}

Orbelin::RECT clampedIntoFrame(const Orbelin::RECT& rect, long width, long height) {
  const long w = rect.right - rect.left;
  const long h = rect.bottom - rect.top;
  // The outer max wins, so a rectangle wider than the frame starts at 0 and sticks out on the
  // right.
  const long x = std::max(0L, std::min(rect.left, width - w));
  const long y = std::max(0L, std::min(rect.top, height - h));
  return {x, y, x + w, y + h};
}

std::optional<Orbelin::RECT> CROIHistory::top() const {
  if (regions_.empty()) {
    return std::nullopt;
  }
  return regions_.back();
}

void CROIHistory::push(const Orbelin::RECT& rect) {
  regions_.push_back(rect);
  redo_.clear();
}

void CROIHistory::replaceTop(const Orbelin::RECT& rect) {
  if (regions_.empty()) {
    regions_.push_back(rect);
  } else {
    regions_.back() = rect;
  }
}

CROIHistory::Step CROIHistory::back() {
  if (regions_.empty()) {
    return {};
  }
  const Orbelin::RECT taken = regions_.back();
  regions_.pop_back();
  redo_.push_back(taken);
  if (regions_.empty()) {
    return {Step::Clear};
  }
  const Orbelin::RECT& now = regions_.back();
  // Going back from {20,10,120,110} to {0,0,100,100} gives a Move by (-20,-10).
  if (sameSize(now, taken)) {
    return {Step::Move, now.left - taken.left, now.top - taken.top};
  }
  return {Step::Apply};
}

CROIHistory::Step CROIHistory::forward() {
  if (redo_.empty()) {
    return {};
  }
  const Orbelin::RECT next = redo_.back();
  redo_.pop_back();
  // Read before the push; afterwards top() would be next itself.
  const std::optional<Orbelin::RECT> previous = top();
  regions_.push_back(next);
  if (previous && sameSize(*previous, next)) {
    return {Step::Move, next.left - previous->left, next.top - previous->top};
  }
  return {Step::Apply};
}

void CROIHistory::clear() {
  regions_.clear();
}

}  // namespace zorvi::server
