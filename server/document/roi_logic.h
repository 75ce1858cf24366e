#pragma once
// The region-of-interest rules of a camera window, without Qt or a camera: turning a
// selection on the displayed image into camera pixels, panning, centring and the
// history of regions. Rectangles are left, top, right, bottom; camera pixels unless
// stated otherwise.
//
// The displayed image is the camera image (or the region cut from it) rotated
// clockwise by the rotation and then mirrored by the software flips.
#include <deque>
#include <optional>

#include "orbelin/types.h"

namespace zorvi::server {

/// How the camera image is shown.
struct DisplayGeometry {
  long width = 0;  ///< full camera frame
  long height = 0;
  int rotation = 0;      ///< 0, 90, 180 or 270
  bool mirrorH = false;  ///< flips done in software (a flip of the camera itself is
  bool mirrorV = false;  ///< already in its pixels)
};

/// A selection on the displayed image (of the full frame, or of `roi` when one is in
/// force) in camera pixels.
Orbelin::RECT selectionToCamera(const Orbelin::RECT& selection, const DisplayGeometry& geometry,
                                const std::optional<Orbelin::RECT>& roi);

/// A displacement on the displayed image as a displacement in camera pixels.
Orbelin::POINT displacementToCamera(long dx, long dy, const DisplayGeometry& geometry);

/// The rectangle moved to the middle of the full frame (halves truncated).
Orbelin::RECT centredInFrame(const Orbelin::RECT& rect, long width, long height);

/// The rectangle moved (keeping its size) so that it lies inside the frame as far as
/// it fits.
Orbelin::RECT clampedIntoFrame(const Orbelin::RECT& rect, long width, long height);

inline bool sameSize(const Orbelin::RECT& a, const Orbelin::RECT& b) {
  return a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
}

/// The region history: the top of `regions` is the region in force; `redo` holds what
/// back() took off.
class CROIHistory {
 public:
  /// What a step of the history asks of the document.
  struct Step {
    enum Kind {
      None,   ///< nothing changed
      Move,   ///< same size as before: shift by (dx, dy) while streaming
      Apply,  ///< another size: rebuild the chain
      Clear,  ///< no region any more
    } kind = None;
    long dx = 0;
    long dy = 0;
  };

  bool hasROI() const { return !regions_.empty(); }
  std::optional<Orbelin::RECT> top() const;
  /// A new region in force; the forward history is dropped.
  void push(const Orbelin::RECT& rect);
  /// Replaces the region in force (a pan that is not committed).
  void replaceTop(const Orbelin::RECT& rect);
  Step back();
  Step forward();
  void clear();
  const std::deque<Orbelin::RECT>& regions() const { return regions_; }
  const std::deque<Orbelin::RECT>& redo() const { return redo_; }

 private:
  std::deque<Orbelin::RECT> regions_;
  std::deque<Orbelin::RECT> redo_;
};

}  // namespace zorvi::server
