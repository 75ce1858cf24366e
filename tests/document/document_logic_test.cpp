// The camera window's rules that need neither Qt nor a camera: zoom steps and the
// frame rate shown in the title.
#include <gtest/gtest.h>

#include "server/document/frame_rate.h"
#include "server/document/roi_logic.h"
#include "server/document/title.h"
#include "server/document/zoom.h"

namespace zorvi::server {
namespace {

// Checks the rules behind the camera window as plain functions: zoom steps, measured frame rate,
// the mapping of displayed rectangles and movements to camera pixels, the region history and the
// window title. Most tests walk a table of inputs and expected results and print the failing row's
// value or label. Rectangles are compared through text(), so a failure shows all four edges. The
// history tests and the second frame-rate test carry state from call to call, so the order of
// their steps matters.
TEST(ZoomSteps, UpAndDownFromEveryKindOfValue) {
  struct Case {
    int percent, up, down;
  };
  // A level of the table maps to itself in both directions (100 gives 100 and 100), while a value
  // between levels goes to its neighbours (99 gives 100 and 75). Values beyond the ends land on 10
  // or 1600, negative ones included.
  const Case cases[] = {
      {1, 10, 10},   {10, 10, 10},       {11, 20, 10},       {100, 100, 100},    {101, 125, 100},
      {99, 100, 75}, {1600, 1600, 1600}, {1601, 1600, 1600}, {5000, 1600, 1600}, {-3, 10, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextZoomUp(c.percent), c.up) << c.percent;
    EXPECT_EQ(nextZoomDown(c.percent), c.down) << c.percent;
  }
}

TEST(ZoomSteps, InAndOutStopAtTheEndsOfTheTable) {
  struct Case {
    int percent;
    bool in, out;
  };
  // 12 is no level itself but lies between 10 and 20, so both directions are open.
  const Case cases[] = {{10, true, false},
                        {100, true, true},
                        {1600, false, true},
                        {1200, true, true},
                        {12, true, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(canZoomIn(c.percent), c.in) << c.percent;
    EXPECT_EQ(canZoomOut(c.percent), c.out) << c.percent;
  }
  // Stepping through the table visits all 22 levels.
  int steps = 0;
  // The + 1 is what moves the loop on: nextZoomUp() returns a level unchanged, so passing z alone
  // would stay at 10 for ever. 21 steps join 22 levels.
  for (int z = 10; canZoomIn(z); z = nextZoomUp(z + 1)) {
    ++steps;
  }
  EXPECT_EQ(steps, 21);
}

TEST(FrameRate, MeasuredOverThreeSecondsAndSnappedToTheNominalRate) {
  struct Case {
    const char* what;
    std::uint32_t last, count;
    double nominal;
    int measured;
  };
  // The rate is the difference of the counts divided by 3 seconds, then snapped to the nominal
  // rate if it is near enough. 1087 - 1000 = 87 frames give 29, close to 29.97, so 30 is shown; 75
  // frames give 25, which is too far off and stays. At 100 fps the tolerance is 3, so 291 / 3 = 97
  // snaps and 288 / 3 = 96 does not.
  const Case cases[] = {
      {"29.97 measured at 29", 1000, 1087, 29.97, 30},
      {"29.97 measured at 31", 1000, 1093, 29.97, 30},
      {"29.97 measured at 25", 1000, 1075, 29.97, 25},
      {"exact", 0, 45, 15.0, 15},
      {"rounded half up, then off the nominal rate", 0, 89, 60.0, 30},
      {"no frames", 500, 500, 30.0, 0},
      {"a fraction is not lost to integer division", 0, 11, 0.0, 4},  // 3.67 -> 4
      {"100 fps within 100/50 + 1", 0, 291, 100.0, 100},
      {"100 fps outside", 0, 288, 100.0, 96},
  };
  for (const Case& c : cases) {
    const FrameRateMeasurement m = measureFrameRate(c.last, c.count, 3, c.nominal);
    EXPECT_EQ(m.measured, c.measured) << c.what;
    // The returned count is the starting point of the next measurement, so it must be right even
    // when the rate is 0.
    EXPECT_EQ(m.lastFrameCount, c.count) << c.what;
  }
}

TEST(FrameRate, ACountThatWentDownStartsOverInsteadOfWrapping) {
  // A new sink (after a colour-format change) counts from 0 again.
  FrameRateMeasurement m = measureFrameRate(90000, 40, 3, 30.0);
  // 40 - 90000 in unsigned arithmetic would be a number in the billions. The drop gives a rate of
  // 0 instead, and 40 becomes the new starting point.
  EXPECT_EQ(m.measured, 0);
  EXPECT_EQ(m.lastFrameCount, 40u);
  // 130 - 40 = 90 frames in 3 seconds, so 30.
  m = measureFrameRate(m.lastFrameCount, 130, 3, 30.0);
  EXPECT_EQ(m.measured, 30);
}

}  // namespace
}  // namespace zorvi::server

namespace zorvi::server {
namespace {

using Orbelin::RECT;

std::string text(const RECT& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
}

TEST(Selection, DisplayedRectangleBecomesCameraPixels) {
  struct Case {
    const char* what;
    RECT selection;
    DisplayGeometry geometry;
    // The region being shown, in camera pixels; without one the selection refers to the full
    // frame.
    std::optional<RECT> roi;
    RECT camera;
  };
  // At 90 degrees camera x is the displayed y, and camera y is 480 minus the displayed x: 10..110
  // becomes 370..470. Mirrors are undone before the rotation, and the region's origin is added
  // last. On the mirrored region, 200 wide, 5..25 becomes 175..195 and then 275..295.
  const Case cases[] = {
      {"unturned", {10, 20, 110, 70}, {640, 480, 0}, std::nullopt, {10, 20, 110, 70}},
      {"90 degrees", {10, 20, 110, 70}, {640, 480, 90}, std::nullopt, {20, 370, 70, 470}},
      {"180 degrees", {10, 20, 110, 70}, {640, 480, 180}, std::nullopt, {530, 410, 630, 460}},
      {"270 degrees", {10, 20, 110, 70}, {640, 480, 270}, std::nullopt, {570, 10, 620, 110}},
      {"mirrored",
       {10, 20, 110, 70},
       {640, 480, 0, true, true},
       std::nullopt,
       {530, 410, 630, 460}},
      // At 90 degrees the displayed image is 480 wide: the mirror uses that width.
      {"mirrored at 90",
       {10, 20, 110, 70},
       {640, 480, 90, true, false},
       std::nullopt,
       {20, 10, 70, 110}},
      {"on a region", {5, 5, 25, 15}, {640, 480, 0}, RECT{100, 50, 300, 150}, {105, 55, 125, 65}},
      {"on a region at 90",
       {5, 5, 25, 15},
       {640, 480, 90},
       RECT{100, 50, 300, 150},
       {105, 125, 115, 145}},
      {"on a mirrored region",
       {5, 5, 25, 15},
       {640, 480, 0, true, false},
       RECT{100, 50, 300, 150},
       {275, 55, 295, 65}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(selectionToCamera(c.selection, c.geometry, c.roi)), text(c.camera)) << c.what;
  }
}

TEST(Selection, TurningThereAndBackGivesTheSameRectangle) {
  // A camera rectangle shown at each angle and selected again where it is shown.
  const RECT camera{100, 40, 260, 120};
  for (int rotation : {0, 90, 180, 270}) {
    const DisplayGeometry g{640, 480, rotation};
    // Where the rectangle appears on the turned full frame.
    RECT shown = camera;
    // Left comes from camera.bottom because the turn reverses that axis; otherwise left would
    // exceed right. The rectangle here becomes (360,100,440,260).
    if (rotation == 90)
      shown = {480 - camera.bottom, camera.left, 480 - camera.top, camera.right};
    if (rotation == 180)
      shown = {640 - camera.right, 480 - camera.bottom, 640 - camera.left, 480 - camera.top};
    if (rotation == 270)
      shown = {camera.top, 640 - camera.right, camera.bottom, 640 - camera.left};
    EXPECT_EQ(text(selectionToCamera(shown, g, std::nullopt)), text(camera)) << rotation;
  }
}

TEST(Pan, DisplacementFollowsRotationAndMirrors) {
  struct Case {
    DisplayGeometry geometry;
    Orbelin::POINT camera;
  };
  // A displacement has no origin, so the frame size does not enter, only signs and axes. In the
  // last row the vertical mirror first makes (3,5) into (3,-5), and the turn by 90 degrees then
  // gives (-5,-3).
  const Case cases[] = {
      {{640, 480, 0}, {3, 5}},        {{640, 480, 90}, {5, -3}},
      {{640, 480, 180}, {-3, -5}},    {{640, 480, 270}, {-5, 3}},
      {{640, 480, 0, true}, {-3, 5}}, {{640, 480, 90, false, true}, {-5, -3}},
  };
  for (const Case& c : cases) {
    const Orbelin::POINT p = displacementToCamera(3, 5, c.geometry);
    EXPECT_EQ(p.x, c.camera.x) << c.geometry.rotation;
    EXPECT_EQ(p.y, c.camera.y) << c.geometry.rotation;
  }
}

TEST(Centre, InCameraPixelsWhateverTheRotation) {
  // 640x480, a 200x100 region: the middle of the camera frame.
  EXPECT_EQ(text(centredInFrame({0, 0, 200, 100}, 640, 480)), text({220, 190, 420, 290}));
  // Only the size of the input counts, here 5x3. The odd remainders show the rounding: (11 - 5) /
  // 2 = 3 and (11 - 3) / 2 = 4.
  EXPECT_EQ(text(centredInFrame({5, 7, 10, 10}, 11, 11)), text({3, 4, 8, 7}));
  // The rectangle is shifted, not cut: it stays 100x100 and its left edge moves from 600 to 540.
  EXPECT_EQ(text(clampedIntoFrame({600, -20, 700, 80}, 640, 480)), text({540, 0, 640, 100}));
  EXPECT_EQ(text(clampedIntoFrame({10, 10, 20, 20}, 640, 480)), text({10, 10, 20, 20}));
}

TEST(ROIHistoryTest, BackTwiceAndForwardTwiceRestores) {
  CROIHistory h;
  h.push({0, 0, 100, 100});
  h.push({10, 10, 110, 110});  // same size: a move
  h.push({0, 0, 50, 50});      // another size
  auto step = h.back();
  EXPECT_EQ(step.kind, CROIHistory::Step::Apply);
  step = h.back();
  EXPECT_EQ(step.kind, CROIHistory::Step::Move);
  // The step holds the way from the region left to the one reached, 0 - 10 here; going forward
  // gives the opposite sign.
  EXPECT_EQ(step.dx, -10);
  EXPECT_EQ(step.dy, -10);
  EXPECT_EQ(text(*h.top()), text({0, 0, 100, 100}));
  step = h.forward();
  EXPECT_EQ(step.kind, CROIHistory::Step::Move);
  EXPECT_EQ(step.dx, 10);
  step = h.forward();
  EXPECT_EQ(step.kind, CROIHistory::Step::Apply);
  EXPECT_EQ(text(*h.top()), text({0, 0, 50, 50}));
  EXPECT_EQ(h.regions().size(), 3u);
  EXPECT_EQ(h.forward().kind, CROIHistory::Step::None);  // nothing ahead
}

TEST(ROIHistoryTest, ANewSelectionDropsTheForwardHistory) {
  CROIHistory h;
  h.push({0, 0, 100, 100});
  // Going back from the first region means showing the full frame, which is Clear; None is kept
  // for a history with nothing to undo.
  EXPECT_EQ(h.back().kind, CROIHistory::Step::Clear);
  EXPECT_FALSE(h.hasROI());
  EXPECT_EQ(h.redo().size(), 1u);
  h.push({1, 1, 2, 2});
  EXPECT_TRUE(h.redo().empty());
  EXPECT_EQ(h.forward().kind, CROIHistory::Step::None);
  CROIHistory empty;
  EXPECT_EQ(empty.back().kind, CROIHistory::Step::None);
}

TEST(Title, EveryBracketPart) {
  TitleParts base;
  // The device name at the front of the unique name is dropped, which leaves the serial number for
  // the parentheses.
  base.device = deviceDisplayText(L"Test Cam", L"Test Cam 00000001");
  base.liveWord = L"Live";
  base.pausedWord = L"Paused";
  base.recordingWord = L"Recording";
  struct Case {
    const char* what;
    void (*change)(TitleParts&);
    std::wstring title;
  };
  // While recording, the recording word takes the place of the zoom. The paused word appears only
  // together with a recording; a paused live picture without one shows neither word.
  const Case cases[] = {
      {"stopped", [](TitleParts&) {}, L"Test Cam (00000001) [100%] "},
      {"live", [](TitleParts& p) { p.live = true; }, L"Test Cam (00000001) [100%]  [Live] "},
      {"paused", [](TitleParts& p) { p.live = p.paused = true; }, L"Test Cam (00000001) [100%] "},
      {"recording", [](TitleParts& p) { p.recording = p.live = true; },
       L"Test Cam (00000001) [Recording]  [Live] "},
      {"recording paused", [](TitleParts& p) { p.recording = p.live = p.paused = true; },
       L"Test Cam (00000001) [Recording]  [Paused] "},
      {"denoise", [](TitleParts& p) { p.denoise = 4, p.denoiseText = L"Denoise 4"; },
       L"Test Cam (00000001) [100%]  [Denoise 4] "},
      {"rotation 270 as -90", [](TitleParts& p) { p.rotation = 270; },
       L"Test Cam (00000001) [100%]  [-90\u00B0] "},
      {"rotation 90", [](TitleParts& p) { p.rotation = 90; },
       L"Test Cam (00000001) [100%]  [90\u00B0] "},
      {"rate", [](TitleParts& p) { p.measuredFps = 30, p.zoom = 50; },
       L"Test Cam (00000001) [50%]  [30 FPS]"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so no change carries over to the next.
    TitleParts p = base;
    c.change(p);
    EXPECT_EQ(documentTitle(p), c.title) << c.what;
  }
  EXPECT_EQ(deviceDisplayText(L"Cam", L""), L"Cam");
  // A unique name that does not begin with the device name is shown whole.
  EXPECT_EQ(deviceDisplayText(L"Cam", L"SERIAL"), L"Cam (SERIAL)");
}

}  // namespace
}  // namespace zorvi::server
