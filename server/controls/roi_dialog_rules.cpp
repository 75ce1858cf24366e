/*
 * Turns text typed into one of six rectangle fields into a new selection, and derives the ranges,
 * values and button states to show for a selection. applyRoiField parses the text, changes a copy
 * of the rectangle through one of three edge or side helpers, and passes the copy to
 * shiftIntoImage. The helpers treat both directions alike and use alignRoiValue to bring side
 * lengths to multiples of 4. A negative left edge means that nothing is selected. The functions
 * keep no state, and refused input yields nullopt.
 */
#include "server/controls/roi_dialog_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "server/document/view_geometry.h"

namespace zorvi::server {

using Orbelin::RECT;
using Orbelin::SIZE;

namespace {

/// One axis of a selection: the leading edge (left or top) and the trailing edge.
struct Axis {
  // Points into the caller's RECT, so writing through lead or trail changes that rectangle.
  long* lead;
  long* trail;
  long extent;  // W or H
};

Axis axisOf(RECT& r, const SIZE& video, bool vertical) {
  return vertical ? Axis{&r.top, &r.bottom, video.cy} : Axis{&r.left, &r.right, video.cx};
}

/// A new leading edge v.
void applyLeading(RECT& s, const SIZE& video, bool vertical, long v, bool sizeLock) {
  Axis a = axisOf(s, video, vertical);
  // With the size locked both edges move by the same amount: 100..300 with v = 120 becomes
  // 120..320. Limits are not checked here; that is left to the shiftIntoImage call in
  // applyRoiField.
  if (sizeLock) {
    const long shift = v - *a.lead;
    *a.lead += shift;
    *a.trail += shift;
    return;
  }
  const long old = *a.lead;
  // The inner max keeps the upper bound from falling below 0, as std::clamp requires low <= high.
  v = std::clamp(v, 0L, std::max(0L, *a.trail - kRoiMinSide));
  // With edges 100..300 and v = 90 the distance 210 is no multiple of 4, so v steps down to 88,
  // giving 212.
  v = alignRoiValue(v, old, *a.trail, true);
  // Example: a trailing edge of 50 and v = 0 step down to -2; the second call then steps up to 2,
  // a side of 48.
  if (v < 0) {
    // Stepping down from 0 on a trailing edge off the grid: step up instead.
    v = alignRoiValue(0, 0, *a.trail, true);
  }
  *a.lead = std::min(v, a.extent);
}

/// A new trailing edge v (already at least 24 from the leading edge).
void applyTrailing(RECT& s, const SIZE& video, bool vertical, long v, bool sizeLock) {
  Axis a = axisOf(s, video, vertical);
  if (sizeLock) {
    const long shift = v - *a.trail;
    *a.lead += shift;
    *a.trail += shift;
    return;
  }
  // With edges 10..110 and v = 121 the side would be 111, so v steps up to 122.
  v = alignRoiValue(v, *a.trail, *a.lead, false);
  *a.trail = std::min(v, a.extent);
}

/// A new side length v (at least 24).
void applySide(RECT& s, const SIZE& video, bool vertical, long v) {
  Axis a = axisOf(s, video, vertical);
  // Passing 0 as the other edge aligns the length itself: an old side of 100 and v = 90 give 88.
  v = alignRoiValue(v, *a.trail - *a.lead, 0, false);
  // Capped at the whole extent, not at the room right of the leading edge; an overhang is left to
  // shiftIntoImage.
  v = std::min(v, a.extent);
  *a.trail = *a.lead + v;
}

}  // namespace

RoiFieldValues roiFieldValues(const RECT& r, const SIZE& video) {
  const long W = video.cx;
  const long H = video.cy;
  RoiFieldValues out;
  auto set = [&out](RoiField f, long min, long max, long value) {
    // RoiField counts from 1, hence the -1. The max keeps a range from being inverted in pictures
    // smaller than the minimum side.
    out.range[static_cast<int>(f) - 1] = {min, std::max(min, max)};
    out.value[static_cast<int>(f) - 1] = value;
  };
  // Without a selection the fields show the whole picture, with 4 pixels of play for the edges: a
  // width of 640 gives Left 0..4 and Right 636..640.
  if (r.left < 0) {
    set(RoiField::Left, 0, W < 25 ? 0 : 4, 0);
    set(RoiField::Top, 0, H < 25 ? 0 : 4, 0);
    set(RoiField::Right, W < 25 ? W : W - 4, W, W);
    set(RoiField::Bottom, H < 25 ? H : H - 4, H, H);
    set(RoiField::Width, kRoiMinSide, W, W);
    set(RoiField::Height, kRoiMinSide, H, H);
  } else {
    set(RoiField::Left, 0, r.right - kRoiMinSide, r.left);
    set(RoiField::Top, 0, r.bottom - kRoiMinSide, r.top);
    set(RoiField::Right, r.left + kRoiMinSide, W, r.right);
    set(RoiField::Bottom, r.top + kRoiMinSide, H, r.bottom);
    set(RoiField::Width, kRoiMinSide, W - r.left, r.right - r.left);
    set(RoiField::Height, kRoiMinSide, H - r.top, r.bottom - r.top);
  }
  return out;
}

RoiButtonStates roiButtonStates(bool validSelection, bool hasROI) {
  return {validSelection, hasROI || validSelection, hasROI, hasROI};
}

std::optional<long> parseRoiFieldText(std::string_view text) {
  // std::isspace is undefined for negative char values, hence the cast.
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  // std::from_chars takes no leading plus, so it is removed here. "+-5" is refused, as it would
  // otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses numbers too large for long as well as trailing characters, such as "12px".
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

long alignRoiValue(long v, long old, long other, bool leadingEdge) {
  // Steps on in the direction of the change, so a spin step of 1 is not rounded back: from 100
  // with a trailing edge of 300, typing 101 leads to 104.
  const long step = v < old ? -1 : 1;
  for (int i = 0; i < 4; ++i, v += step) {
    const long d = leadingEdge ? other - v : v - other;
    if (d % 4 == 0) {
      return v;
    }
  }
  return v;  // not reached: four steps always meet a multiple of 4
}

std::optional<RoiFieldChange> applyRoiField(RoiField field, std::string_view text, const RECT& s,
                                            const SIZE& video, bool sizeLock) {
  const std::optional<long> number = parseRoiFieldText(text);
  if (!number) {
    return std::nullopt;
  }
  // Typed values far outside any picture are kept from overflowing the sums below.
  const long v = std::clamp(*number, -(1L << 40), 1L << 40);
  const long W = video.cx;
  const long H = video.cy;
  const bool none = s.left < 0;
  RoiFieldChange out;
  out.selection = s;
  RECT& r = out.selection;
  switch (field) {
    case RoiField::Left:
    case RoiField::Top: {
      const bool vertical = field == RoiField::Top;
      // The number typed is not used: the first edit of an edge selects the whole picture less 4
      // pixels on that side.
      if (none) {
        out.switchSizeLockOff = true;
        r = vertical ? RECT{0, 4, W, H} : RECT{4, 0, W, H};
      } else {
        applyLeading(r, video, vertical, v, sizeLock);
      }
      break;
    }
    case RoiField::Right:
    case RoiField::Bottom: {
      const bool vertical = field == RoiField::Bottom;
      // A trailing edge too close is refused, whereas applyLeading clamps. applyTrailing relies on
      // this check.
      if (v - (vertical ? s.top : s.left) < kRoiMinSide) {
        return std::nullopt;
      }
      if (none) {
        out.switchSizeLockOff = true;
        r = vertical ? RECT{0, 0, W, H - 4} : RECT{0, 0, W - 4, H};
      } else {
        applyTrailing(r, video, vertical, v, sizeLock);
      }
      break;
    }
    case RoiField::Width:
    case RoiField::Height: {
      const bool vertical = field == RoiField::Height;
      if (v < kRoiMinSide) {
        return std::nullopt;
      }
      if (none) {
        r = vertical ? RECT{0, 0, W, H - 4} : RECT{0, 0, W - 4, H};
      } else {
        applySide(r, video, vertical, v);
      }
      break;
    }
  }
  // Comes last because locked moves and longer sides can run past the border: left 500 with a
  // width of 200 ends at 700 in a picture 640 wide.
  r = shiftIntoImage(r, video);
  return out;
}

}  // namespace zorvi::server
