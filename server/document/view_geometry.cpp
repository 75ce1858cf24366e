/*
 * Does the arithmetic behind a zoomed, scrollable video view and its selection rectangle, without
 * keeping any state. Positions pass between client and image pixels through zoomFactor, and the
 * truncation at each step is part of the result. Scrolling goes from layoutScrollAxis, which
 * yields a bar, through scrolledPosition to videoPosForScroll, which gives the window position
 * back. A selection drag starts with pressSelection, whose result is handed to dragRect for each
 * later mouse point.
 */
#include "server/document/view_geometry.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zorvi::server {

using Orbelin::POINT;
using Orbelin::RECT;
using Orbelin::SIZE;

// Callers widen this float to double and so keep its rounding. At 20 percent it is slightly above
// 0.2, which is why 1 / factor truncates to 4 and not 5; computing in double throughout would
// shift such pixels.
float zoomFactor(int percent) {
  return static_cast<float>(percent) / 100.0f;
}

long scaledLength(long imageLength, int percent) {
  return static_cast<long>(static_cast<double>(imageLength) *
                           static_cast<double>(zoomFactor(percent)));
}

long rezoomedPosition(long position, int oldPercent, int newPercent) {
  const double g = zoomFactor(oldPercent);
  const double f = zoomFactor(newPercent);
  if (g <= 0.0) {
    return 0;
  }
  // Truncating to a whole image pixel comes first: -155 at 150 percent is image pixel -103, which
  // at 200 percent becomes -206.
  const long image = static_cast<long>(static_cast<double>(position) / g);
  return static_cast<long>(static_cast<double>(image) * f);
}

std::optional<int> parseZoomText(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  // One percent sign is dropped, together with blanks before it, so "50 %" is accepted and "50%%"
  // is not.
  if (!text.empty() && text.back() == '%') {
    text.remove_suffix(1);
    while (!text.empty() && blank(text.back())) {
      text.remove_suffix(1);
    }
  }
  // from_chars would accept a minus sign, so the first character has to be a digit.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for int sets `ec`, and the end test refuses leftovers such as in "12.5" or
  // "50x".
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (value < kMinZoom || value > kMaxZoom) {
    return std::nullopt;
  }
  return value;
}

int fitZoom(const SIZE& video, const SIZE& client) {
  if (video.cx <= 0 || video.cy <= 0 || client.cx <= 0 || client.cy <= 0) {
    return 100;
  }
  // The tighter side decides: a 640 x 480 video in a 1000 x 600 client gives 156 and 125, so 125.
  // Truncation keeps the scaled video from exceeding the client, unless the lower limit applies.
  const long byWidth = client.cx * 100 / video.cx;
  const long byHeight = client.cy * 100 / video.cy;
  return static_cast<int>(std::clamp(std::min(byWidth, byHeight), long{kMinZoom}, long{kMaxZoom}));
}

long clientToImage(long client, long scrollPos, int percent) {
  const double f = zoomFactor(percent);
  if (f <= 0.0) {
    return client;
  }
  // The scroll position is in image pixels and is scaled before the client offset is added. At 200
  // percent, scroll 10 and client 5 give (5 + 20) / 2, truncated to 12.
  const long offset = static_cast<long>(static_cast<double>(scrollPos) * f);
  return static_cast<long>(static_cast<double>(client + offset) / f);
}

POINT clientToImage(const POINT& client, const POINT& scrollPos, int percent) {
  return {clientToImage(client.x, scrollPos.x, percent),
          clientToImage(client.y, scrollPos.y, percent)};
}

ScrollAxisLayout layoutScrollAxis(long videoPos, long videoExtent, long clientExtent, int percent) {
  const double f = zoomFactor(percent);
  ScrollAxisLayout out;
  // The step is at least 1, so the loop below ends. At 250 percent it is 2.
  const long step = percent <= 100 ? 1 : std::max(1L, static_cast<long>(f));
  // For position -50, extent 300 and client 280 at 100 percent, this stops at -20, where the far
  // edge meets the client edge. A video smaller than the client ends at 0.
  while (videoPos < 0 && videoPos + videoExtent < clientExtent) {
    videoPos = std::min(0L, videoPos + step);
  }
  out.videoPos = videoPos;
  if (videoExtent <= clientExtent || f <= 0.0) {
    return out;  // hidden: range 0..2, page 3
  }
  out.bar.min = 0;
  // At 200 percent, extent 1280, client 600 and position -100 give max 640, page 300 and pos 50.
  out.bar.max = static_cast<int>(static_cast<double>(videoExtent) / f);
  out.bar.page = static_cast<int>(static_cast<double>(clientExtent) / f);
  out.bar.pos = static_cast<int>(static_cast<double>(-videoPos) / f);
  return out;
}

int scrolledPosition(const ScrollBarState& bar, ScrollAction action, int lineStep, int thumb) {
  int pos = bar.pos;
  switch (action) {
    case ScrollAction::LineUp:
      pos -= lineStep;
      break;
    case ScrollAction::LineDown:
      pos += lineStep;
      break;
    case ScrollAction::PageUp:
      pos -= bar.page;
      break;
    case ScrollAction::PageDown:
      pos += bar.page;
      break;
    case ScrollAction::Thumb:
      pos = thumb;
      break;
  }
  // With max 640 and page 300 the last position is 341. The outer max keeps the clamp bounds in
  // order when the page exceeds the range; a hidden bar therefore yields 0.
  const int last = std::max(bar.min, bar.max - bar.page + 1);
  return std::clamp(pos, bar.min, last);
}

long videoPosForScroll(int scrollPos, int percent) {
  return static_cast<long>(-static_cast<double>(scrollPos) *
                           static_cast<double>(zoomFactor(percent)));
}

BackgroundStrips backgroundStrips(const POINT& videoPos, const SIZE& videoSize,
                                  const SIZE& client) {
  // Clamping the video's far edges into the client keeps the strips from getting negative sizes. A
  // 640 x 480 video at the origin of an 800 x 600 client leaves 640..800 on the right and, below,
  // 480..600 only up to x 640, so the strips don't overlap.
  const long right = std::clamp(videoPos.x + videoSize.cx, 0L, std::max(0L, client.cx));
  const long bottom = std::clamp(videoPos.y + videoSize.cy, 0L, std::max(0L, client.cy));
  BackgroundStrips s;
  s.right = {right, 0, std::max(right, client.cx), std::max(0L, client.cy)};
  s.bottom = {0, bottom, right, std::max(bottom, client.cy)};
  return s;
}

SIZE fittedClientSize(const SIZE& scaledVideo) {
  return {scaledVideo.cx + 5, scaledVideo.cy + 5};
}

bool contains(const RECT& r, const POINT& p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

long raiseTo4(long v) {
  // The remainder takes the sign of v: 6 leaves 2 and becomes 8, while -6 leaves -2 and becomes
  // -4.
  const long rest = v % 4;
  return rest == 0 ? v : v + (rest > 0 ? 4 - rest : -rest);
}

long minimumSide(bool isROIFormat, const SIZE& formatMinSize) {
  const long larger = std::max(formatMinSize.cx, formatMinSize.cy);
  return isROIFormat && larger > 24 ? larger : 24;
}

long placeEdge(long fixed, long moving, long m) {
  long d = moving - fixed;
  if (d == 0) {
    d = m;
  } else if (d > -m && d < m) {
    d = d < 0 ? -m : m;
  }
  // The magnitude is rounded, since raiseTo4 on a negative distance would shorten it. With fixed
  // 100 and m 24, a moving edge at 130 lands on 132 and one at 90 on 76. The result is a multiple
  // of 4 only if `fixed` is one.
  d = d < 0 ? -raiseTo4(-d) : raiseTo4(d);
  return fixed + d;
}

// Each square is 9 pixels wide and high. Those on the right and bottom are centred on the last
// pixel inside, because these edges are exclusive.
RECT handleSquare(const RECT& s, int handle) {
  const long cx = s.left + (s.right - s.left) / 2;
  const long cy = s.top + (s.bottom - s.top) / 2;
  switch (handle) {
    case 1:
      return {cx - 5, s.top - 4, cx + 4, s.top + 5};
    case 2:
      return {s.left - 4, cy - 5, s.left + 5, cy + 4};
    case 3:
      return {s.right - 5, cy - 5, s.right + 4, cy + 4};
    case 4:
      return {cx - 5, s.bottom - 5, cx + 4, s.bottom + 4};
    case 5:
      return {s.left - 4, s.top - 4, s.left + 5, s.top + 5};
    case 6:
      return {s.right - 5, s.top - 4, s.right + 4, s.top + 5};
    case 7:
      return {s.left - 4, s.bottom - 5, s.left + 5, s.bottom + 4};
    case 8:
      return {s.right - 5, s.bottom - 5, s.right + 4, s.bottom + 4};
    default:
      return {0, 0, 0, 0};
  }
}

int handleAt(const RECT& selection, const POINT& p) {
  // Where squares of a small selection overlap, the lower number wins, so an edge middle goes
  // before a corner.
  for (int h = 1; h <= 8; ++h) {
    if (contains(handleSquare(selection, h), p)) {
      return h;
    }
  }
  return 0;
}

// Moves both edges of an axis by the same amount: in an image 640 wide, 600..700 becomes 540..640.
// The rectangle must not be larger than the image, or the right and bottom tests push left or top
// below 0.
RECT shiftIntoImage(const RECT& in, const SIZE& image) {
  RECT r = in;
  if (r.left < 0) {
    r.right -= r.left;
    r.left = 0;
  }
  if (r.top < 0) {
    r.bottom -= r.top;
    r.top = 0;
  }
  if (r.right > image.cx) {
    r.left -= r.right - image.cx;
    r.right = image.cx;
  }
  if (r.bottom > image.cy) {
    r.top -= r.bottom - image.cy;
    r.bottom = image.cy;
  }
  return r;
}

SelectionDrag pressSelection(const RECT& selection, const POINT& p, bool handlesOff) {
  SelectionDrag d;
  d.selection = selection;
  d.start = p;
  if (hasSelection(selection)) {
    if (!handlesOff) {
      if (int h = handleAt(selection, p); h != 0) {
        d.action = PressAction::Resize;
        d.handle = h;
        return d;
      }
    }
    // The band covers three pixels on each side of the edge: for left = 100, x from 97 to 102
    // moves the selection. Handles are tested earlier because they lie on this band.
    const RECT grown{selection.left - 3, selection.top - 3, selection.right + 3,
                     selection.bottom + 3};
    const RECT shrunk{selection.left + 3, selection.top + 3, selection.right - 3,
                      selection.bottom - 3};
    if (contains(grown, p) && !contains(shrunk, p)) {
      d.action = PressAction::Move;
      return d;
    }
    if (contains(selection, p)) {
      d.action = PressAction::Apply;
      return d;
    }
  }
  d.action = PressAction::Create;
  // With the anchor on multiples of 4, the distances from placeEdge put the opposite corner there
  // too.
  d.anchor = {raiseTo4(p.x), raiseTo4(p.y)};
  return d;
}

namespace {

// placeEdge leaves the moving edge on whichever side of the fixed one the mouse is, so dragging
// past it swaps the edges.
RECT ordered(RECT r) {
  if (r.left > r.right) {
    std::swap(r.left, r.right);
  }
  if (r.top > r.bottom) {
    std::swap(r.top, r.bottom);
  }
  return r;
}

}  // namespace

RECT dragRect(const SelectionDrag& drag, const POINT& p, const SIZE& image, long m) {
  const POINT limited{std::clamp(p.x, 0L, std::max(0L, image.cx)),
                      std::clamp(p.y, 0L, std::max(0L, image.cy))};
  switch (drag.action) {
    case PressAction::Apply:
      return drag.selection;
    case PressAction::Create: {
      const RECT r{drag.anchor.x, drag.anchor.y, placeEdge(drag.anchor.x, limited.x, m),
                   placeEdge(drag.anchor.y, limited.y, m)};
      return shiftIntoImage(ordered(r), image);
    }
    case PressAction::Resize: {
      // A corner handle matches one vertical and one horizontal test. The opposite edges stay as
      // they were at the press, so repeated calls during a drag don't accumulate.
      RECT r = drag.selection;
      const int h = drag.handle;
      if (h == 1 || h == 5 || h == 6) {
        r.top = placeEdge(r.bottom, limited.y, m);
      }
      if (h == 4 || h == 7 || h == 8) {
        r.bottom = placeEdge(r.top, limited.y, m);
      }
      if (h == 2 || h == 5 || h == 7) {
        r.left = placeEdge(r.right, limited.x, m);
      }
      if (h == 3 || h == 6 || h == 8) {
        r.right = placeEdge(r.left, limited.x, m);
      }
      return shiftIntoImage(ordered(r), image);
    }
    case PressAction::Move: {
      // The unlimited point is used here; shiftIntoImage does the limiting and keeps the size.
      const long dx = p.x - drag.start.x;
      const long dy = p.y - drag.start.y;
      const RECT s = drag.selection;
      RECT r = shiftIntoImage({s.left + dx, s.top + dy, s.right + dx, s.bottom + dy}, image);
      // Sides that are multiples of 4 keep their length, as all edges then rise equally: 101..141
      // becomes 104..144.
      r = {raiseTo4(r.left), raiseTo4(r.top), raiseTo4(r.right), raiseTo4(r.bottom)};
      return r;
    }
  }
  return drag.selection;
}

RECT centredSelection(const RECT& s, const SIZE& image) {
  const long w = s.right - s.left;
  const long h = s.bottom - s.top;
  // In an image 640 wide, a selection 7..107 gets dx = 320 - 50 - 7 = 263 and lands on 270..370.
  const long dx = image.cx / 2 - w / 2 - s.left;
  const long dy = image.cy / 2 - h / 2 - s.top;
  return {s.left + dx, s.top + dy, s.right + dx, s.bottom + dy};
}

int rotationChange(int oldAngle, int newAngle) {
  // The second modulo is for negative remainders: from 270 to 0 gives -270, then 90.
  return ((newAngle - oldAngle) % 360 + 360) % 360;
}

RECT rotateSelection(const RECT& s, int turn, const SIZE& image) {
  const long W = image.cx;
  const long H = image.cy;
  switch (turn) {
    case 90:
      // The old bottom edge becomes the new left, so right and bottom remain exclusive. For a
      // picture 480 x 640 after the turn, {0, 0, 100, 50} becomes {430, 0, 480, 100}.
      return {W - s.bottom, s.left, W - s.top, s.right};
    case 180:
      return {W - s.right, H - s.bottom, W - s.left, H - s.top};
    case 270:
      return {s.top, H - s.right, s.bottom, H - s.left};
    default:
      return s;
  }
}

}  // namespace zorvi::server
