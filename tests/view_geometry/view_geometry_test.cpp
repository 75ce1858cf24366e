// The camera window's geometry: zoom, coordinates, scroll bars and the selection.
#include "server/document/view_geometry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zorvi::server;
using Orbelin::POINT;
using Orbelin::RECT;
using Orbelin::SIZE;

namespace Orbelin {
// Checks the arithmetic behind the camera window with tables of literal cases, without a window or
// a camera. A zoom in percent becomes a 32-bit float factor, and lengths, positions and
// coordinates worked out with it are truncated toward zero. For the selection, pressSelection
// turns a press into a SelectionDrag, and dragRect combines that with the current point, the image
// size and the minimum side into a rectangle. Edges that are dragged follow the rule of placeEdge.
// PrintTo lets gtest show rectangles in failures.
void PrintTo(const RECT& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace Orbelin

namespace {

TEST(ZoomText, OnlyIntegersFromTenTo1600) {
  // Spaces around the number and one percent sign are accepted, with or without a space between.
  // Signs, fractions, other trailing characters and values outside 10 to 1600 give nullopt. The
  // last entry does not fit into a 32-bit int and must be rejected, not wrapped into the range.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"100", 100},
      {" 250 ", 250},
      {"75%", 75},
      {"1600 %", 1600},
      {"10", 10},
      {"9", std::nullopt},
      {"0", std::nullopt},
      {"-50", std::nullopt},
      {"1601", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12.5", std::nullopt},
      {"100x", std::nullopt},
      {"+100", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const auto& [text, zoom] : cases) {
    EXPECT_EQ(parseZoomText(text), zoom) << '"' << text << '"';
  }
}

TEST(ZoomGeometry, LengthsAndPositionsAreTruncated) {
  EXPECT_EQ(scaledLength(640, 75), 480);
  // 641 * 0.75 is 480.75; rounding would give 481.
  EXPECT_EQ(scaledLength(641, 75), 480);
  EXPECT_EQ(scaledLength(333, 30), 99);  // 0.3f is slightly above 0.3: 99.9000..
  EXPECT_EQ(scaledLength(1920, 1600), 30720);
  // Position: divided by the old factor, truncated, times the new one, truncated.
  EXPECT_EQ(rezoomedPosition(-300, 200, 100), -150);
  // -100 / 1.5 is -66.67, truncated toward zero to -66. Going back gives -99 and not -100, so a
  // zoom there and back can shift the video by a pixel.
  EXPECT_EQ(rezoomedPosition(-100, 150, 100), -66);
  EXPECT_EQ(rezoomedPosition(-66, 100, 150), -99);
  EXPECT_EQ(rezoomedPosition(0, 100, 1600), 0);
}

TEST(ZoomGeometry, FitZoomIsTheSmallerRatioWithinTheTableLimits) {
  EXPECT_EQ(fitZoom({1920, 1080}, {1280, 720}), 66);
  // The ratios are 200 and 150; the larger one would cut off the height.
  EXPECT_EQ(fitZoom({640, 480}, {1280, 720}), 150);
  EXPECT_EQ(fitZoom({4000, 3000}, {200, 100}), 10);
  EXPECT_EQ(fitZoom({10, 10}, {1000, 1000}), 1600);
  // An image without size has no ratio to form, so the zoom falls back to 100.
  EXPECT_EQ(fitZoom({0, 0}, {1000, 1000}), 100);
}

TEST(ClientToImage, FactorsAreThirtyTwoBitAndTruncated) {
  struct Case {
    long client, scroll;
    int zoom;
    long image;
  };
  // The scroll position counts image pixels: it is multiplied by the factor and truncated, the
  // client coordinate is added, and the sum is divided by the factor and truncated again. Both
  // truncations matter, as the case at 150 shows.
  const Case cases[] = {
      {1, 0, 20, 4},  // 1 / 0.2f (just above 0.2) = 4.99..
      {0, 0, 20, 0},     {5, 0, 20, 24},   {10, 0, 100, 10}, {10, 0, 200, 5},
      {11, 0, 200, 5},   {10, 7, 100, 17}, {10, 7, 200, 12},  // (10 + 14) / 2
      {3, 5, 150, 6},  // offset 7.5 -> 7; 10 / 1.5 = 6.66.. -> 6
      {100, 0, 75, 133},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clientToImage(c.client, c.scroll, c.zoom), c.image)
        << c.client << " + " << c.scroll << " at " << c.zoom;
  }
  const POINT p = clientToImage(POINT{1, 10}, POINT{0, 7}, 20);
  EXPECT_EQ(p, (POINT{4, 54}));  // offset 1.4 -> 1; 11 / 0.2f = 54.99..
}

TEST(ScrollAxis, BarsCountImagePixelsAndHideWhenTheVideoFits) {
  struct Case {
    const char* name;
    long videoPos, videoExtent, clientExtent;
    int zoom;
    long pos;
    ScrollBarState bar;
  };
  // Each bar lists min, max, page and pos in image pixels, while videoPos and the extents are view
  // pixels. A video beyond its end is pulled back in steps of the truncated factor: at 200, -703
  // moves by twos past the limit of -640 and stops at -639, so pos is 319. At 150 the step is 1,
  // so -10 reaches -5 exactly, and 5 / 1.5 gives pos 3.
  const Case cases[] = {
      {"wider window: hidden", 0, 640, 800, 100, 0, {0, 2, 3, 0}},
      {"exact fit: hidden", 0, 640, 640, 100, 0, {0, 2, 3, 0}},
      {"taller video", -100, 1280, 640, 100, -100, {0, 1280, 640, 100}},
      {"zoom 200", -200, 2560, 640, 200, -200, {0, 1280, 320, 100}},
      {"zoom 50", -50, 640, 300, 50, -50, {0, 1280, 600, 100}},
      {"pulled back at 100", -700, 1280, 640, 100, -640, {0, 1280, 640, 640}},
      {"pulled back by 2 at 200", -703, 1280, 640, 200, -639, {0, 640, 320, 319}},
      {"never beyond 0", -3, 640, 800, 300, 0, {0, 2, 3, 0}},
      {"zoom 150 steps by 1", -10, 600, 595, 150, -5, {0, 400, 396, 3}},
  };
  for (const Case& c : cases) {
    const ScrollAxisLayout l = layoutScrollAxis(c.videoPos, c.videoExtent, c.clientExtent, c.zoom);
    EXPECT_EQ(l.videoPos, c.pos) << c.name;
    EXPECT_EQ(l.bar.min, c.bar.min) << c.name;
    EXPECT_EQ(l.bar.max, c.bar.max) << c.name;
    EXPECT_EQ(l.bar.page, c.bar.page) << c.name;
    EXPECT_EQ(l.bar.pos, c.bar.pos) << c.name;
    // A page of 3 over the range 0..2 marks the hidden bar: the page covers more than there is to
    // scroll.
    EXPECT_EQ(l.bar.visible(), c.bar.page != 3) << c.name;
  }
}

TEST(Scrolling, StepsAreClampedAndMoveTheVideoByTheFactor) {
  const ScrollBarState bar{0, 1280, 320, 0};
  // At zoom 200 one line is one image pixel, two view pixels.
  EXPECT_EQ(scrolledPosition(bar, ScrollAction::LineDown, kScrollBarLine), 1);
  EXPECT_EQ(videoPosForScroll(1, 200), -2);
  // 3 * 1.5 is 4.5 and 7 * 0.2 is 1.4, both truncated before the sign moves the video left or up.
  EXPECT_EQ(videoPosForScroll(3, 150), -4);
  EXPECT_EQ(videoPosForScroll(7, 20), -1);
  EXPECT_EQ(scrolledPosition(bar, ScrollAction::LineUp, kScrollBarLine), 0);
  EXPECT_EQ(scrolledPosition(bar, ScrollAction::LineDown, kWheelLine), 10);
  EXPECT_EQ(scrolledPosition(bar, ScrollAction::PageDown, 1), 320);
  EXPECT_EQ(scrolledPosition(bar, ScrollAction::Thumb, 1, 5000), 961);  // max - page + 1
  // 960 + 320 would be 1280, but the last position that still fills the page is 1280 - 320 + 1 =
  // 961.
  EXPECT_EQ(scrolledPosition({0, 1280, 320, 960}, ScrollAction::PageDown, 1), 961);
  EXPECT_EQ(scrolledPosition({0, 1280, 320, 100}, ScrollAction::PageUp, 1), 0);
  // The same limit gives 2 - 3 + 1 = 0, so a hidden bar cannot be scrolled.
  EXPECT_EQ(scrolledPosition({0, 2, 3, 0}, ScrollAction::LineDown, 1), 0);  // hidden bar
}

TEST(Background, StripsRightAndBelowTheVideo) {
  const BackgroundStrips s = backgroundStrips({0, 0}, {640, 480}, {800, 600});
  // The right strip takes the full height including the corner, and the bottom strip ends at the
  // video's right edge, so the two do not overlap.
  EXPECT_EQ(s.right, (RECT{640, 0, 800, 600}));
  EXPECT_EQ(s.bottom, (RECT{0, 480, 640, 600}));
  const BackgroundStrips scrolled = backgroundStrips({-100, -50}, {1280, 960}, {800, 600});
  // The video reaches from -100 to 1180 and from -50 to 910, past the 800 x 600 client, so neither
  // strip may have any extent.
  EXPECT_EQ(scrolled.right.width(), 0);
  EXPECT_EQ(scrolled.bottom.height(), 0);
  EXPECT_EQ(fittedClientSize({640, 480}), (SIZE{645, 485}));
}

TEST(EdgeRule, MinimumSideAndMultiplesOfFour) {
  struct Case {
    long fixed, moving, m, edge;
  };
  // The distance from the fixed edge is raised to the minimum m and then to a multiple of four,
  // keeping its direction: from 12 to 41 is 29, raised to 32, so the edge is 44. An equal position
  // counts as positive. It is the distance that is rounded, not the coordinate, so 3 with m 24
  // gives 27. A minimum of 30 gives 32.
  const Case cases[] = {
      {12, 12, 24, 36}, {12, 20, 24, 36},  {12, 4, 24, -12},  {12, 41, 24, 44},
      {12, 36, 24, 36}, {100, 50, 24, 48}, {100, 90, 24, 76}, {0, 1, 32, 32},
      {0, -1, 30, -32}, {0, 31, 30, 32},   {3, 4, 24, 27},  // fixed edge off the grid
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeEdge(c.fixed, c.moving, c.m), c.edge)
        << c.fixed << " " << c.moving << " m " << c.m;
  }
  EXPECT_EQ(minimumSide(false, {640, 480}), 24);
  EXPECT_EQ(minimumSide(true, {16, 8}), 24);
  // With the flag set, the larger side of the given size counts if it exceeds 24: 40 wins over 32.
  EXPECT_EQ(minimumSide(true, {32, 40}), 40);
  // Raised toward positive infinity, not away from zero, so -3 becomes 0 and not -4.
  EXPECT_EQ(raiseTo4(-3), 0);
  EXPECT_EQ(raiseTo4(-5), -4);
  EXPECT_EQ(raiseTo4(9), 12);
}

TEST(Handles, SquaresInOrderWithExclusiveEdges) {
  const RECT s{100, 60, 200, 141};  // cx 150, cy 100
  // Squares are 9 pixels wide, in the order top, left, right, bottom, then the corners top left,
  // top right, bottom left, bottom right. The right edge 200 is exclusive, so that square starts 4
  // before the last column 199, at 195, while the left one starts at 100 - 4 = 96.
  const RECT expected[] = {
      {145, 56, 154, 65}, {96, 95, 105, 104}, {195, 95, 204, 104}, {145, 136, 154, 145},
      {96, 56, 105, 65},  {195, 56, 204, 65}, {96, 136, 105, 145}, {195, 136, 204, 145},
  };
  for (int h = 1; h <= 8; ++h) {
    EXPECT_EQ(handleSquare(s, h), expected[h - 1]) << h;
    EXPECT_EQ(handleAt(s, {expected[h - 1].left, expected[h - 1].top}), h);
  }
  EXPECT_EQ(handleAt(s, {154, 60}), 0);  // right edge of handle 1 is exclusive
  EXPECT_EQ(handleAt(s, {150, 100}), 0);
  // Overlapping squares of a small selection: the lower number wins.
  EXPECT_EQ(handleAt({0, 0, 8, 8}, {0, 0}), 1);
}

TEST(Press, HandleThenBorderThenInsideThenNew) {
  const RECT s{100, 100, 200, 200};
  struct Case {
    const char* name;
    POINT p;
    bool handlesOff;
    PressAction action;
    int handle;
  };
  const Case cases[] = {
      {"top middle handle", {150, 100}, false, PressAction::Resize, 1},
      {"bottom right handle", {202, 202}, false, PressAction::Resize, 8},
      {"handle with the handles off is border", {150, 100}, true, PressAction::Move, 0},
      {"border band outside", {120, 97}, false, PressAction::Move, 0},
      {"border band inside", {120, 102}, false, PressAction::Move, 0},
      {"inside", {130, 130}, false, PressAction::Apply, 0},
      {"outside", {10, 250}, false, PressAction::Create, 0},
      {"just beyond the band", {120, 96}, false, PressAction::Create, 0},
  };
  for (const Case& c : cases) {
    // The tests run in the order handle, border, inside, outside. The point (150, 100) lies on
    // both a handle and the border, so turning the handles off changes a resize into a move.
    const SelectionDrag d = pressSelection(s, c.p, c.handlesOff);
    EXPECT_EQ(d.action, c.action) << c.name;
    EXPECT_EQ(d.handle, c.handle) << c.name;
  }
  const SelectionDrag fresh = pressSelection(kNoSelection, {10, 13}, false);
  EXPECT_EQ(fresh.action, PressAction::Create);
  // The anchor of a new selection is raised to the grid: 10 to 12 and 13 to 16.
  EXPECT_EQ(fresh.anchor, (POINT{12, 16}));
}

TEST(Drag, NewRectanglesFromPressAndRelease) {
  struct Case {
    POINT press, release;
    long m;
    RECT result;
  };
  const SIZE image{640, 480};
  // In the last case the anchor (632, 472) plus 24 would reach (656, 496); the whole rectangle is
  // shifted back by 16, keeping its size instead of being cut at the image edge.
  const Case cases[] = {
      {{10, 10}, {20, 15}, 24, {12, 12, 36, 36}},
      {{100, 100}, {90, 50}, 24, {76, 48, 100, 100}},
      {{8, 8}, {8, 8}, 24, {8, 8, 32, 32}},
      {{10, 10}, {20, 15}, 40, {12, 12, 52, 52}},          // region-of-interest format minimum
      {{600, 400}, {900, 900}, 24, {600, 400, 640, 480}},  // point limited to the image
      {{630, 470}, {635, 475}, 24, {616, 456, 640, 480}},  // shifted back inside
  };
  for (const Case& c : cases) {
    const SelectionDrag d = pressSelection(kNoSelection, c.press, false);
    EXPECT_EQ(dragRect(d, c.release, image, c.m), c.result);
  }
}

TEST(Drag, ResizeMovesTheHandlesEdgesByTheEdgeRule) {
  const RECT s{100, 100, 200, 200};
  const SIZE image{640, 480};
  struct Case {
    int handle;
    POINT to;
    RECT result;
  };
  const Case cases[] = {
      {1, {150, 50}, {100, 48, 200, 200}},   {2, {81, 150}, {80, 100, 200, 200}},
      {3, {301, 150}, {100, 100, 304, 200}}, {4, {150, 110}, {100, 100, 200, 124}},
      {5, {10, 10}, {8, 8, 200, 200}},       {8, {700, 700}, {100, 100, 640, 480}},
      {3, {20, 150}, {20, 100, 100, 200}},  // dragged past the other edge: swapped
  };
  for (const Case& c : cases) {
    // The press hits the corner of the square, a few pixels off the selection's edge. That offset
    // is dropped: the edge follows the pointer itself, so releasing handle 1 at y 50 gives the
    // distance 150, raised to 152, and the top edge 48.
    const RECT square = handleSquare(s, c.handle);
    const SelectionDrag d = pressSelection(s, {square.left, square.top}, false);
    ASSERT_EQ(d.action, PressAction::Resize);
    ASSERT_EQ(d.handle, c.handle);
    EXPECT_EQ(dragRect(d, c.to, image, 24), c.result) << "handle " << c.handle;
  }
}

TEST(Drag, MoveOffsetsShiftsInsideAndKeepsTheGrid) {
  const RECT s{100, 100, 200, 200};
  const SIZE image{640, 480};
  const SelectionDrag d = pressSelection(s, {120, 99}, false);
  ASSERT_EQ(d.action, PressAction::Move);
  // The offset (10, 10) from the press gives (110, 110), which is raised to (112, 112); the size
  // of 100 x 100 is kept.
  EXPECT_EQ(dragRect(d, {130, 109}, image, 24), (RECT{112, 112, 212, 212}));
  EXPECT_EQ(dragRect(d, {127, 104}, image, 24), (RECT{108, 108, 208, 208}));
  // (-20, 1, 80, 101) shifted to (0, 1, 100, 101), then put on the grid.
  EXPECT_EQ(dragRect(d, {0, 0}, image, 24), (RECT{0, 4, 100, 104}));
  EXPECT_EQ(dragRect(d, {1000, 1000}, image, 24), (RECT{540, 380, 640, 480}));
  // A press inside gives an Apply action, which leaves the selection as it was even when the mouse
  // moves far away.
  EXPECT_EQ(dragRect(pressSelection(s, {150, 150}, false), {0, 0}, image, 24), s);  // apply
}

TEST(Selection, ShiftCentreAndRotate) {
  const SIZE image{640, 480};
  EXPECT_EQ(shiftIntoImage({-10, -20, 90, 80}, image), (RECT{0, 0, 100, 100}));
  EXPECT_EQ(shiftIntoImage({600, 450, 700, 550}, image), (RECT{540, 380, 640, 480}));
  // Of the 539 free columns 270 go to the left, and of the 429 free rows 215 go to the top.
  EXPECT_EQ(centredSelection({0, 0, 101, 51}, image), (RECT{270, 215, 371, 266}));

  EXPECT_EQ(rotationChange(0, 90), 90);
  // The change is the clockwise turn from the old angle to the new one, from 0 up to 270, so going
  // back by 90 counts as 270.
  EXPECT_EQ(rotationChange(90, 0), 270);
  EXPECT_EQ(rotationChange(270, 90), 180);
  // A 640 x 480 picture turned by 90 is 480 x 640.
  const RECT s{100, 40, 300, 140};
  // The size passed is that of the picture after the turn. Here left is 480 - 140 = 340 and top is
  // the old left edge, 100.
  EXPECT_EQ(rotateSelection(s, 90, {480, 640}), (RECT{340, 100, 440, 300}));
  EXPECT_EQ(rotateSelection(s, 180, {640, 480}), (RECT{340, 340, 540, 440}));
  EXPECT_EQ(rotateSelection(s, 270, {480, 640}), (RECT{40, 340, 140, 540}));
  EXPECT_EQ(rotateSelection(s, 0, {640, 480}), s);
  // Four quarter turns come back to the start; 90 then 270 too.
  RECT r = s;
  for (int i = 0; i < 4; ++i) {
    // The target size alternates because each quarter turn swaps width and height.
    r = rotateSelection(r, 90, i % 2 == 0 ? SIZE{480, 640} : SIZE{640, 480});
  }
  EXPECT_EQ(r, s);
  EXPECT_EQ(rotateSelection(rotateSelection(s, 90, {480, 640}), 270, {640, 480}), s);
}

}  // namespace
