#pragma once
// The geometry of a camera window without Qt: zoom factors and positions, the mapping
// between client and image pixels, scroll bars counted in image pixels, and the
// interactive selection (handles, the edge rule, new / move / resize drags, rotation).
// Rectangles are left, top, right, bottom with right and bottom exclusive; selections
// are in image pixels, positions and sizes of the video window in client pixels. The
// zoom steps themselves are in zoom.h.
#include <optional>
#include <string_view>

#include "orbelin/types.h"
#include "server/document/zoom.h"

namespace zorvi::server {

// ---- Zoom ---------------------------------------------------------------------------------

inline constexpr int kMinZoom = 10;
inline constexpr int kMaxZoom = 1600;

/// percent / 100 as the 32-bit value every zoom computation starts from.
float zoomFactor(int percent);

/// A client-pixel length at `percent`: length x factor, truncated toward zero.
long scaledLength(long imageLength, int percent);

/// One coordinate of the video window position after a zoom change: divided by the
/// old factor, truncated, multiplied by the new one, truncated (the image point at the
/// top-left corner of the client area stays there).
long rezoomedPosition(long position, int oldPercent, int newPercent);

/// The text of the zoom box as a zoom: an integer 10..1600, optionally followed by '%',
/// blanks around it allowed; anything else is none (the box is then restored).
std::optional<int> parseZoomText(std::string_view text);

/// The zoom at which the whole video fits the client area (truncated percent, limited
/// to 10..1600); 100 for an empty video or client.
int fitZoom(const Orbelin::SIZE& video, const Orbelin::SIZE& client);

// ---- Client and image coordinates -------------------------------------------------------

/// A client coordinate on one axis as an image coordinate: (client + scroll position x
/// factor, truncated) / factor, truncated. At zoom 20 client offset 1 is image pixel 4.
long clientToImage(long client, long scrollPos, int percent);
Orbelin::POINT clientToImage(const Orbelin::POINT& client, const Orbelin::POINT& scrollPos,
                             int percent);

// ---- Scroll bars ---------------------------------------------------------------------------

/// One scroll bar, in image pixels. A bar with range 0..2 and page 3 is hidden.
struct ScrollBarState {
  int min = 0;
  int max = 2;
  int page = 3;
  int pos = 0;
  bool visible() const { return page <= max - min; }
};

/// One axis after a zoom, size or scroll change.
struct ScrollAxisLayout {
  long videoPos = 0;  ///< the video window position on the axis, pulled back when needed
  ScrollBarState bar;
};

/// First pulls a video window that is scrolled (negative position) but whose far edge
/// lies inside the client area back toward 0 (1 pixel per step up to zoom 100, else the
/// integer part of the factor, never beyond 0); then the bar: hidden when the scaled
/// video fits the client extent, otherwise range 0 .. video / factor, page client /
/// factor, position -videoPos / factor (all truncated).
ScrollAxisLayout layoutScrollAxis(long videoPos, long videoExtent, long clientExtent, int percent);

enum class ScrollAction { LineUp, LineDown, PageUp, PageDown, Thumb };

/// The line steps in image pixels.
inline constexpr int kScrollBarLine = 1;
inline constexpr int kWheelLine = 10;

/// The bar position after the action (the thumb value for Thumb), clamped to
/// min .. max - page + 1.
int scrolledPosition(const ScrollBarState& bar, ScrollAction action, int lineStep, int thumb = 0);

/// The video window position on an axis for a bar position: -position x factor,
/// truncated.
long videoPosForScroll(int scrollPos, int percent);

/// The black strips around the video window: right of it over the full height, and
/// below it left of that edge. Empty rectangles when the video covers that side.
struct BackgroundStrips {
  Orbelin::RECT right;
  Orbelin::RECT bottom;
};
BackgroundStrips backgroundStrips(const Orbelin::POINT& videoPos, const Orbelin::SIZE& videoSize,
                                  const Orbelin::SIZE& client);

/// The client size that shows the scaled video whole: 5 pixels more each way.
Orbelin::SIZE fittedClientSize(const Orbelin::SIZE& scaledVideo);

// ---- Selection -----------------------------------------------------------------------------

/// No selection: (-1, -1, -1, -1).
inline constexpr Orbelin::RECT kNoSelection{-1, -1, -1, -1};
inline bool hasSelection(const Orbelin::RECT& r) {
  return r.left >= 0;
}

/// Point in rectangle, right and bottom exclusive.
bool contains(const Orbelin::RECT& r, const Orbelin::POINT& p);

/// The value raised to the next multiple of 4 (unchanged when it is one; negative
/// values too).
long raiseTo4(long v);

/// The minimum side of a selection: 24, or the larger side of the format's minimum size
/// for a region-of-interest format when that is larger.
long minimumSide(bool isROIFormat, const Orbelin::SIZE& formatMinSize);

/// The edge rule: a moving edge at e against the fixed edge a. d = e - a becomes m when
/// 0, +-m when shorter than m, then is moved away from zero to a multiple of 4.
long placeEdge(long fixed, long moving, long m);

/// Handle square 1..8 of the selection (1 top, 2 left, 3 right, 4 bottom middle; 5 top
/// left, 6 top right, 7 bottom left, 8 bottom right).
Orbelin::RECT handleSquare(const Orbelin::RECT& selection, int handle);
/// The first handle 1..8 whose square holds the point; 0 for none.
int handleAt(const Orbelin::RECT& selection, const Orbelin::POINT& p);

/// The selection moved (size kept) so that it lies in the W x H image: a negative left
/// or top moves it right or down, a right or bottom beyond W or H left or up.
Orbelin::RECT shiftIntoImage(const Orbelin::RECT& in, const Orbelin::SIZE& image);

/// What a button press in selection mode does.
enum class PressAction {
  Resize,  ///< drag a handle
  Move,    ///< drag the selection by its border band
  Apply,   ///< inside the selection: apply it, no drag
  Create,  ///< start a new rectangle
};

/// A drag in progress (or the decision of a press).
struct SelectionDrag {
  PressAction action = PressAction::Create;
  int handle = 0;                          ///< 1..8 for Resize
  Orbelin::POINT anchor;                   ///< Create: the fixed corner (on multiples of 4)
  Orbelin::POINT start;                    ///< Move: where the button went down
  Orbelin::RECT selection = kNoSelection;  ///< the selection when the button went down
};

/// The rules of a press, in order: a handle (unless the handles are off), the border
/// band (the selection grown by 3 but not shrunk by 3), inside the selection, else a
/// new rectangle from the point raised to multiples of 4.
SelectionDrag pressSelection(const Orbelin::RECT& selection, const Orbelin::POINT& p,
                             bool handlesOff);

/// The rectangle of a drag at point p (the preview while moving the mouse, the new
/// selection at button up). New and resized rectangles follow the edge rule with the
/// point limited to the image; a moved one is the old selection offset by the
/// displacement. Then shifted into the image; a moved one has each coordinate raised
/// to a multiple of 4. Apply gives the selection unchanged.
Orbelin::RECT dragRect(const SelectionDrag& drag, const Orbelin::POINT& p,
                       const Orbelin::SIZE& image, long m);

/// The selection centred in the W x H image (halves truncated toward zero).
Orbelin::RECT centredSelection(const Orbelin::RECT& selection, const Orbelin::SIZE& image);

/// The turn between two rotation angles: (new - old + 360) mod 360.
int rotationChange(int oldAngle, int newAngle);

/// The selection turned with the picture by 90, 180 or 270 degrees; `image` is the
/// video size after the turn. Any other angle leaves it as it is.
Orbelin::RECT rotateSelection(const Orbelin::RECT& selection, int turn, const Orbelin::SIZE& image);

}  // namespace zorvi::server
