// The camera window's rules that need neither Qt nor a camera: zoom steps and the
// frame rate shown in the title.
#include <gtest/gtest.h>

#include "server/document/frame_rate.h"
#include "server/document/zoom.h"

namespace zorvi::server {
namespace {

TEST(ZoomSteps, UpAndDownFromEveryKindOfValue) {
  struct Case {
    int percent, up, down;
  };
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
    EXPECT_EQ(m.lastFrameCount, c.count) << c.what;
  }
}

TEST(FrameRate, ACountThatWentDownStartsOverInsteadOfWrapping) {
  // A new sink (after a colour-format change) counts from 0 again.
  FrameRateMeasurement m = measureFrameRate(90000, 40, 3, 30.0);
  EXPECT_EQ(m.measured, 0);
  EXPECT_EQ(m.lastFrameCount, 40u);
  m = measureFrameRate(m.lastFrameCount, 130, 3, 30.0);
  EXPECT_EQ(m.measured, 30);
}

}  // namespace
}  // namespace zorvi::server
