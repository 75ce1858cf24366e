// The region-of-interest dialog's field rules.
#include "server/controls/roi_dialog_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zorvi::server;
using Orbelin::RECT;
using Orbelin::SIZE;

namespace Orbelin {
// Checks the plain rule functions behind the dialog's fields with numbers alone, so no window,
// document or timer is involved. A table sends typed text, the current selection, the image size
// and the size lock through applyRoiField and compares the rectangle that comes back, or its
// absence. The later tests take the building blocks one at a time: alignment, field ranges and
// values, button states and text parsing. The tests share constants but no mutable state, so their
// order does not matter. PrintTo sits in RECT's own namespace because GoogleTest finds it by
// argument-dependent lookup; a failed comparison then prints the four edges.
void PrintTo(const RECT& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}
}  // namespace Orbelin

namespace {

// One row of the table. The rows are positional aggregates, so the order of the fields matters,
// and the defaulted flag must stay last for rows to leave it out.
struct ApplyCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  RoiField field;
  // Kept as text so that rows such as "12px" or a number too large for the type also exercise the
  // parsing step.
  const char* text;
  // All four edges at -1 mean that there is no selection yet.
  RECT selection;
  SIZE video;
  bool sizeLock;
  std::optional<RECT> result;  ///< none: the typed value is ignored
  // Expected request to turn the size lock off. It does not depend on the lock being on: none_top
  // runs unlocked and still expects true, while none_width runs locked and expects false.
  bool lockOff = false;
};

class ApplyField : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyField, GivesTheSelection) {
  const ApplyCase& c = GetParam();
  const auto change = applyRoiField(c.field, c.text, c.selection, c.video, c.sizeLock);
  // Must stay a fatal check: it guarantees that both optionals are filled or both are empty, so
  // the dereference of the expected result below never touches an empty one.
  ASSERT_EQ(change.has_value(), c.result.has_value());
  if (change) {
    EXPECT_EQ(change->selection, *c.result);
    EXPECT_EQ(change->switchSizeLockOff, c.lockOff);
  }
}

constexpr RECT kVga{0, 0, 640, 480};
constexpr RECT kNone{-1, -1, -1, -1};
constexpr SIZE k640{640, 480};

// Limits and grid interact in some rows. In left_negative_off_grid, an edge at 0 would leave a
// side of 638, so the result is 2 with a side of 636. In width_cut_to_W, 150 would grow to 152,
// but the image width wins and the side stays 150, off the grid. With the size lock, edges are not
// aligned: lock_right keeps 401 and puts the left edge at 401 - 320 = 81. With no selection, an
// accepted edge value only triggers the creation: 77 typed into the left field gives 4, not 77.
INSTANTIATE_TEST_SUITE_P(
    Rules, ApplyField,
    ::testing::Values(
        // Edges keep moving in the direction of the change until the side is a
        // multiple of 4.
        ApplyCase{"left_100", RoiField::Left, "100", kVga, k640, false, RECT{100, 0, 640, 480}},
        ApplyCase{"left_101", RoiField::Left, "101", kVga, k640, false, RECT{104, 0, 640, 480}},
        ApplyCase{"left_down",
                  RoiField::Left,
                  "97",
                  {100, 0, 640, 480},
                  k640,
                  false,
                  RECT{96, 0, 640, 480}},
        ApplyCase{"left_down_odd",
                  RoiField::Left,
                  "98",
                  {100, 0, 641, 480},
                  {641, 480},
                  false,
                  RECT{97, 0, 641, 480}},
        ApplyCase{"top_101", RoiField::Top, "101", kVga, k640, false, RECT{0, 104, 640, 480}},
        ApplyCase{"right_up",
                  RoiField::Right,
                  "601",
                  {100, 0, 600, 480},
                  k640,
                  false,
                  RECT{100, 0, 604, 480}},
        ApplyCase{"right_down",
                  RoiField::Right,
                  "599",
                  {100, 0, 600, 480},
                  k640,
                  false,
                  RECT{100, 0, 596, 480}},
        ApplyCase{"right_cut_to_W",
                  RoiField::Right,
                  "700",
                  {100, 0, 600, 480},
                  k640,
                  false,
                  RECT{100, 0, 640, 480}},
        ApplyCase{"bottom",
                  RoiField::Bottom,
                  "203",
                  {0, 100, 640, 300},
                  k640,
                  false,
                  RECT{0, 100, 640, 200}},
        // The left and top clamps keep a side of at least 24 inside the image.
        ApplyCase{"left_too_close", RoiField::Left, "630", kVga, k640, false,
                  RECT{616, 0, 640, 480}},
        ApplyCase{"left_beyond_right",
                  RoiField::Left,
                  "900",
                  {0, 0, 320, 240},
                  k640,
                  false,
                  RECT{296, 0, 320, 240}},
        ApplyCase{"left_negative",
                  RoiField::Left,
                  "-5",
                  {40, 0, 320, 240},
                  k640,
                  false,
                  RECT{0, 0, 320, 240}},
        ApplyCase{"left_negative_off_grid",
                  RoiField::Left,
                  "-5",
                  {40, 0, 638, 240},
                  {638, 480},
                  false,
                  RECT{2, 0, 638, 240}},
        ApplyCase{"top_too_close", RoiField::Top, "470", kVga, k640, false, RECT{0, 456, 640, 480}},
        // The size lock moves the selection.
        ApplyCase{"lock_left",
                  RoiField::Left,
                  "100",
                  {0, 0, 320, 240},
                  k640,
                  true,
                  RECT{100, 0, 420, 240}},
        ApplyCase{"lock_left_beyond",
                  RoiField::Left,
                  "500",
                  {0, 0, 320, 240},
                  k640,
                  true,
                  RECT{320, 0, 640, 240}},
        ApplyCase{"lock_top_negative",
                  RoiField::Top,
                  "-30",
                  {0, 40, 320, 240},
                  k640,
                  true,
                  RECT{0, 0, 320, 200}},
        ApplyCase{"lock_right",
                  RoiField::Right,
                  "401",
                  {0, 0, 320, 240},
                  k640,
                  true,
                  RECT{81, 0, 401, 240}},
        ApplyCase{"lock_bottom_beyond",
                  RoiField::Bottom,
                  "900",
                  {0, 0, 320, 240},
                  k640,
                  true,
                  RECT{0, 240, 320, 480}},
        // Width and height align against the old size and ignore the size lock.
        ApplyCase{
            "width_50", RoiField::Width, "50", {0, 0, 100, 100}, k640, false, RECT{0, 0, 48, 100}},
        ApplyCase{"width_150",
                  RoiField::Width,
                  "150",
                  {0, 0, 100, 100},
                  k640,
                  false,
                  RECT{0, 0, 152, 100}},
        ApplyCase{"width_cut_to_W",
                  RoiField::Width,
                  "150",
                  {0, 0, 100, 100},
                  {150, 120},
                  false,
                  RECT{0, 0, 150, 100}},
        ApplyCase{"width_shifted_inside",
                  RoiField::Width,
                  "300",
                  {500, 0, 600, 100},
                  k640,
                  true,
                  RECT{340, 0, 640, 100}},
        ApplyCase{"height_50",
                  RoiField::Height,
                  "50",
                  {0, 0, 100, 100},
                  k640,
                  false,
                  RECT{0, 0, 100, 48}},
        // Ignored values.
        ApplyCase{"right_too_close",
                  RoiField::Right,
                  "123",
                  {100, 0, 600, 480},
                  k640,
                  false,
                  std::nullopt},
        ApplyCase{"bottom_too_close",
                  RoiField::Bottom,
                  "10",
                  {0, 0, 640, 480},
                  k640,
                  false,
                  std::nullopt},
        ApplyCase{"width_23", RoiField::Width, "23", kVga, k640, false, std::nullopt},
        ApplyCase{"no_number", RoiField::Left, "abc", kVga, k640, false, std::nullopt},
        ApplyCase{"empty", RoiField::Width, "", kVga, k640, false, std::nullopt},
        ApplyCase{"trailing_text", RoiField::Top, "12px", kVga, k640, false, std::nullopt},
        ApplyCase{"overflow", RoiField::Left, "999999999999999999999", kVga, k640, false,
                  std::nullopt},
        // Without a selection the fields create one.
        ApplyCase{"none_left", RoiField::Left, "77", kNone, k640, true, RECT{4, 0, 640, 480}, true},
        ApplyCase{"none_top", RoiField::Top, "0", kNone, k640, false, RECT{0, 4, 640, 480}, true},
        ApplyCase{"none_right_23", RoiField::Right, "23", kNone, k640, false, RECT{0, 0, 636, 480},
                  true},
        ApplyCase{"none_right_22", RoiField::Right, "22", kNone, k640, false, std::nullopt},
        ApplyCase{"none_bottom", RoiField::Bottom, "300", kNone, k640, false, RECT{0, 0, 640, 476},
                  true},
        ApplyCase{"none_width", RoiField::Width, "100", kNone, k640, true, RECT{0, 0, 636, 480}},
        ApplyCase{"none_height", RoiField::Height, "100", kNone, k640, false,
                  RECT{0, 0, 640, 476}}),
    [](const ::testing::TestParamInfo<ApplyCase>& test) { return std::string(test.param.name); });

// Tests the alignment step alone, without the clamping to the image that applyRoiField adds, which
// is why -4 is a valid result here.
TEST(RoiAlignment, StepsAwayFromTheOldValueUntilTheSideIsAMultipleOfFour) {
  struct Case {
    // The third value is the opposite edge, or 0 when the aligned value is itself a width or
    // height.
    long v, old, other;
    // True for a left or top edge, where the side is other - v; false where it is v - other.
    bool leading;
    long aligned;
  };
  // The first row walks 101, 102, 103, 104 because 640 - 101 = 539 is off the grid and 640 - 104 =
  // 536 is on it. From 100, the value 99 walks down to 96 instead. The last row has equal old and
  // new values and shows that a tie steps upwards.
  const Case cases[] = {
      {101, 0, 640, true, 104},    {99, 100, 640, true, 96},    {100, 0, 640, true, 100},
      {-3, 0, 640, true, -4},  // a negative side length counts too
      {601, 600, 100, false, 604}, {599, 600, 100, false, 596}, {50, 100, 0, false, 48},
      {150, 100, 0, false, 152},   {150, 150, 0, false, 152},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alignRoiValue(c.v, c.old, c.other, c.leading), c.aligned) << c.v << " from " << c.old;
  }
}

TEST(RoiFields, RangesAndValuesWithAndWithoutASelection) {
  // Without a selection the fields show the whole image, and the edges may move inwards by one
  // grid step of 4: left up to 4, right down to 636, bottom down to 476.
  const RoiFieldValues none = roiFieldValues({-1, -1, -1, -1}, {640, 480});
  EXPECT_EQ(none.rangeOf(RoiField::Left).max, 4);
  EXPECT_EQ(none.rangeOf(RoiField::Right).min, 636);
  EXPECT_EQ(none.rangeOf(RoiField::Bottom).min, 476);
  EXPECT_EQ(none.valueOf(RoiField::Right), 640);
  EXPECT_EQ(none.valueOf(RoiField::Height), 480);
  EXPECT_EQ(none.rangeOf(RoiField::Width).min, 24);

  // Here that inward step would leave less than the minimum side of 24 (20 - 4 = 16 and 24 - 4 =
  // 20), so the ranges collapse onto the image edges.
  const RoiFieldValues small = roiFieldValues({-1, -1, -1, -1}, {20, 24});
  EXPECT_EQ(small.rangeOf(RoiField::Left).max, 0);
  EXPECT_EQ(small.rangeOf(RoiField::Right).min, 20);
  EXPECT_EQ(small.rangeOf(RoiField::Bottom).min, 24);

  const RoiFieldValues sel = roiFieldValues({100, 40, 300, 200}, {640, 480});
  // An edge stops 24 short of its opposite edge: 300 - 24 = 276 here, and 100 + 24 = 124 for the
  // right edge below.
  EXPECT_EQ(sel.rangeOf(RoiField::Left).max, 276);
  EXPECT_EQ(sel.rangeOf(RoiField::Top).max, 176);
  EXPECT_EQ(sel.rangeOf(RoiField::Right).min, 124);
  EXPECT_EQ(sel.rangeOf(RoiField::Bottom).min, 64);
  // The width may grow from the fixed left edge to the image border, 640 - 100 = 540.
  EXPECT_EQ(sel.rangeOf(RoiField::Width).max, 540);
  EXPECT_EQ(sel.rangeOf(RoiField::Height).max, 440);
  EXPECT_EQ(sel.valueOf(RoiField::Width), 200);
  EXPECT_EQ(sel.valueOf(RoiField::Height), 160);
  EXPECT_EQ(sel.valueOf(RoiField::Top), 40);
}

// The first argument stands for a selection, the second for a region already set. Apply needs the
// former, back and clear the latter, and centre accepts either.
TEST(RoiButtons, EnableRules) {
  const RoiButtonStates nothing = roiButtonStates(false, false);
  EXPECT_FALSE(nothing.apply || nothing.centre || nothing.back || nothing.clear);
  const RoiButtonStates selection = roiButtonStates(true, false);
  EXPECT_TRUE(selection.apply && selection.centre);
  EXPECT_FALSE(selection.back || selection.clear);
  const RoiButtonStates roi = roiButtonStates(false, true);
  EXPECT_FALSE(roi.apply);
  EXPECT_TRUE(roi.centre && roi.back && roi.clear);
}

TEST(RoiFieldText, SignedDecimalNumbersOnly) {
  // Surrounding blanks are tolerated, but a blank between digits is refused further down.
  EXPECT_EQ(parseRoiFieldText(" 42 "), 42);
  EXPECT_EQ(parseRoiFieldText("-7"), -7);
  EXPECT_EQ(parseRoiFieldText("+7"), 7);
  // Only one sign is accepted, and a sign without digits is no number either.
  EXPECT_EQ(parseRoiFieldText("+-7"), std::nullopt);
  EXPECT_EQ(parseRoiFieldText("0x10"), std::nullopt);
  EXPECT_EQ(parseRoiFieldText("1 2"), std::nullopt);
  EXPECT_EQ(parseRoiFieldText("-"), std::nullopt);
}

}  // namespace
