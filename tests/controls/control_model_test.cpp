/*
 * Checks the decisions behind the tool-bar controls as plain data, without a camera or a real
 * window. Combo box contents are collected in a model and committed to a recording window, whose
 * counters show how often it was touched. Layout and interface choice are tables of inputs and
 * expected results, run through one comparison each. The remaining tests cover the texts and order
 * of the device, norm, format and frame rate lists, and the consistency of the table of property
 * groups.
 */
#include "server/controls/control_model.h"

#include "server/controls/property_groups.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ostream>
#include <string>
#include <vector>

namespace zorvi::server {

// Stays outside the unnamed namespace, next to Box, so that googletest finds it by
// argument-dependent lookup and prints coordinates instead of raw bytes.
void PrintTo(const Box& b, std::ostream* os) {
  *os << "{" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << "}";
}

namespace {

// A window that records what it was told and holds items like a combo box.
class RecordingWindow : public ComboWindow {
 public:
  // Loses the selection along with the items, as a real combo box does, so a model that rebuilds
  // the list must select again.
  void resetContent() override {
    ++resets;
    items.clear();
    selection = -1;
  }
  void addString(const std::wstring& text) override { items.push_back(text); }
  // Takes the index unchecked, so a test sees exactly what the model sent.
  void setCurSel(int index) override {
    ++selects;
    selection = index;
  }
  // Selects the first item that begins with the text, respecting case. Without a match the
  // selection stays as it was, but the call is still counted.
  void selectString(const std::wstring& prefix) override {
    ++selects;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].starts_with(prefix)) {
        selection = static_cast<int>(i);
        return;
      }
    }
  }
  std::vector<std::wstring> items;
  int selection = -1;
  // Counts rebuilds of the list, the step the model is meant to avoid when nothing has changed.
  int resets = 0;
  // Counts selections by index and by text together.
  int selects = 0;
};

// Fills the pending list; the window sees nothing of it until commitItems().
void fill(BufferComboModel& model, const std::vector<std::wstring>& items) {
  for (const auto& item : items) {
    model.addPendingItem(item);
  }
}

// The first round fills the window and selects; the next two bring the same list and index and
// must not reach it. This also shows that a commit uses up the pending items: were they kept, the
// second round would hold four and force another reset.
TEST(BufferComboModel, IdenticalUpdatesLeaveTheWindowAlone) {
  BufferComboModel model;
  RecordingWindow window;
  for (int round = 0; round < 3; ++round) {
    fill(model, {L"cam A", L"cam B"});
    model.setPendingSelection(0);
    model.commitItems(window);
  }
  EXPECT_EQ(window.resets, 1);
  EXPECT_EQ(window.selects, 1);
  EXPECT_EQ(window.items, (std::vector<std::wstring>{L"cam A", L"cam B"}));
  EXPECT_EQ(window.selection, 0);
  // The request is used up by the commit, so a later commit does not repeat an old selection.
  EXPECT_EQ(model.pendingIndex(), BufferComboModel::kNoRequest);
}

// The second commit differs in the index alone: the list is kept, resets stays at 1 and the
// selection moves from 0 to 2.
TEST(BufferComboModel, SameItemsNewIndexSelectsWithoutReset) {
  BufferComboModel model;
  RecordingWindow window;
  fill(model, {L"a", L"b", L"c"});
  model.setPendingSelection(0);
  model.commitItems(window);
  fill(model, {L"a", L"b", L"c"});
  model.setPendingSelection(2);
  model.commitItems(window);
  EXPECT_EQ(window.resets, 1);
  EXPECT_EQ(window.selection, 2);
  EXPECT_EQ(model.shownIndex(), 2);
}

// The list grows from one item to two, which forces a second reset. The requested text is then
// found in the new list at index 1.
TEST(BufferComboModel, ChangedItemsRebuildAndSelectByText) {
  BufferComboModel model;
  RecordingWindow window;
  fill(model, {L"NTSC_M"});
  model.commitItems(window);
  fill(model, {L"NTSC_M", L"PAL_B"});
  model.setPendingSelectionText(L"PAL_B");
  model.commitItems(window);
  EXPECT_EQ(window.resets, 2);
  EXPECT_EQ(window.items.size(), 2u);
  EXPECT_EQ(window.selection, 1);
  EXPECT_EQ(model.shownText(), L"PAL_B");
}

// " 30" equals none of the items, so the choice is left to the window's prefix search, which finds
// " 30.00" at index 1. The list is unchanged and is not rebuilt.
TEST(BufferComboModel, UnknownTextSelectsByPrefix) {
  BufferComboModel model;
  RecordingWindow window;
  fill(model, {L" 15.00", L" 30.00"});
  model.commitItems(window);
  fill(model, {L" 15.00", L" 30.00"});
  model.setPendingSelectionText(L" 30");
  model.commitItems(window);
  EXPECT_EQ(window.resets, 1);
  EXPECT_EQ(window.selection, 1);
}

// Committing with nothing pending means an empty list, not "no change". The second commit
// therefore clears the window, and the third finds it already empty and leaves resets at 2.
TEST(BufferComboModel, EmptyPendingListEmptiesTheWindowOnce) {
  BufferComboModel model;
  RecordingWindow window;
  fill(model, {L"x"});
  model.setPendingSelection(0);
  model.commitItems(window);
  model.setPendingSelection(-1);
  model.commitItems(window);
  model.commitItems(window);
  EXPECT_TRUE(window.items.empty());
  EXPECT_EQ(window.resets, 2);
  EXPECT_EQ(window.selection, -1);
}

// The result says whether the window has to be told. Repeating a state gives false, and going back
// to an earlier state counts as a change again.
TEST(EnableCache, TellsTheWindowOnlyOnChange) {
  EnableCache cache;
  EXPECT_TRUE(cache.apply(false));  // the first state is always applied
  EXPECT_FALSE(cache.apply(false));
  EXPECT_TRUE(cache.apply(true));
  EXPECT_FALSE(cache.apply(true));
  EXPECT_TRUE(cache.apply(false));
}

// ---- Layout ----

struct LayoutCase {
  // Becomes part of the test's name, so it must be unique within the suite and free of spaces and
  // punctuation.
  const char* name;
  int flags;
  int editWidth;
  // In the order caption text, caption icon, slider, edit, spin, switch, one-push, combo. An empty
  // optional means the group has no such control.
  GroupLayout expected;
};

using namespace group_flags;
// Each box is left, top, right, bottom. The icon box is placed around the middle: 11 - 17 = -6 to
// 11 + 15 = 26, which is 32 pixels and taller than the client area.
constexpr Box kClient{0, 0, 335, 22};  // mid = 11
// Used as the caption's width when it is fitted to its text; the fixed-width cases end at 55
// instead.
constexpr int kCaptionText = 70;
// Sets the switch's left edge together with a margin of 25: 335 - 30 - 25 = 280.
constexpr int kSwitchText = 30;

class GroupLayoutTest : public testing::TestWithParam<LayoutCase> {};

// The row is divided from the right. In the plain case the switch takes 280 to 335, the spin the
// 20 pixels before it, the edit its 40 from 220 to 260, and the slider what is left after the
// caption, 55 to 220. The combo may cover slider, edit and spin, 5 pixels in from either side: 60
// to 275. Without a slider the edit follows the caption directly and the switch takes the space
// that remains.
TEST_P(GroupLayoutTest, Boxes) {
  const auto& c = GetParam();
  GroupLayoutInput in;
  in.client = kClient;
  in.flags = c.flags;
  in.editWidth = c.editWidth;
  in.captionTextWidth = kCaptionText;
  in.switchTextWidth = kSwitchText;
  const GroupLayout got = layoutControlGroup(in);
  const GroupLayout& want = c.expected;
  // One check for each control, so a failure names the control that is out of place.
  EXPECT_EQ(got.captionText, want.captionText);
  EXPECT_EQ(got.captionIcon, want.captionIcon);
  EXPECT_EQ(got.slider, want.slider);
  EXPECT_EQ(got.edit, want.edit);
  EXPECT_EQ(got.spin, want.spin);
  EXPECT_EQ(got.autoSwitch, want.autoSwitch);
  EXPECT_EQ(got.onePush, want.onePush);
  EXPECT_EQ(got.combo, want.combo);
}

// sw = 335 - 30 - 25 = 280, er = 260.
INSTANTIATE_TEST_SUITE_P(
    Flags, GroupLayoutTest,
    testing::Values(LayoutCase{"Plain",
                               0,
                               40,
                               {{0, 0, 55, 21},
                                {23, -6, 55, 26},
                                Box{55, 1, 220, 21},
                                Box{220, 0, 260, 21},
                                Box{260, 0, 280, 21},
                                Box{280, 0, 335, 22},
                                std::nullopt,
                                {60, 1, 275, 122}}},
                    LayoutCase{"IconCaption",
                               kIconCaption | kCaptionFitsText,
                               54,
                               {{0, 0, 32, 21},
                                {0, -6, 32, 26},
                                Box{32, 1, 206, 21},
                                Box{206, 0, 260, 21},
                                Box{260, 0, 280, 21},
                                Box{280, 0, 335, 22},
                                std::nullopt,
                                {37, 1, 275, 122}}},
                    LayoutCase{"IconFixedWidth",
                               kIconCaption,
                               40,
                               {{0, 0, 55, 21},
                                {23, -6, 55, 26},
                                Box{55, 1, 220, 21},
                                Box{220, 0, 260, 21},
                                Box{260, 0, 280, 21},
                                Box{280, 0, 335, 22},
                                std::nullopt,
                                {60, 1, 275, 122}}},
                    // No switch, no edit (flags 3 without 0x04 keep the edit): sw = re = 335.
                    LayoutCase{"NoSwitch",
                               kCaptionFitsText | kNoSwitch,
                               40,
                               {{0, 0, 70, 21},
                                {38, -6, 70, 26},
                                Box{70, 1, 275, 21},
                                Box{275, 0, 315, 21},
                                Box{315, 0, 335, 21},
                                std::nullopt,
                                std::nullopt,
                                {75, 1, 330, 122}}},
                    // Flags 7 with an icon: caption, slider and nothing else.
                    LayoutCase{"SliderOnly",
                               7 | kIconCaption,
                               0,
                               {{0, 0, 32, 21},
                                {0, -6, 32, 26},
                                Box{32, 1, 335, 21},
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                {37, 1, 330, 122}}},
                    // One-push at the right: re = 275, sw = 220, er = 200.
                    LayoutCase{"OnePush",
                               kOnePush | kCaptionFitsText,
                               40,
                               {{0, 0, 70, 21},
                                {38, -6, 70, 26},
                                Box{70, 1, 160, 21},
                                Box{160, 0, 200, 21},
                                Box{200, 0, 220, 21},
                                Box{220, 0, 275, 22},
                                Box{276, 1, 335, 21},
                                {75, 1, 215, 122}}},
                    // No slider: the edit follows the caption (+10 with a fitted text caption).
                    LayoutCase{"NoSlider",
                               kNoSlider | kCaptionFitsText,
                               40,
                               {{0, 0, 80, 21},
                                {48, -6, 80, 26},
                                std::nullopt,
                                Box{80, 0, 120, 21},
                                Box{120, 0, 140, 21},
                                Box{140, 0, 335, 22},
                                std::nullopt,
                                {85, 1, 135, 122}}},
                    LayoutCase{"NoSliderNoEdit",
                               kNoSlider | kNoEdit,
                               40,
                               {{0, 0, 55, 21},
                                {23, -6, 55, 26},
                                std::nullopt,
                                std::nullopt,
                                std::nullopt,
                                Box{55, 0, 335, 22},
                                std::nullopt,
                                {60, 1, 50, 122}}}),
    [](const testing::TestParamInfo<LayoutCase>& test) { return std::string(test.param.name); });

// Flags, edit width and text widths keep their defaults here. The caption starts at 0 although the
// client starts at 10, while its right edge does move: 10 + 55 = 65.
TEST(GroupLayout, OffsetClientMovesEverythingButTheCaptionLeft) {
  GroupLayoutInput in;
  in.client = {10, 4, 345, 26};  // mid = 15
  const GroupLayout got = layoutControlGroup(in);
  EXPECT_EQ(got.captionText, (Box{0, 4, 65, 25}));
  EXPECT_EQ(got.captionIcon, (Box{33, -2, 65, 30}));
  // The switch begins at 320, the spin takes 20 pixels before it, and the default edit width of 40
  // gives 260 to 300.
  EXPECT_EQ(got.edit, (Box{260, 4, 300, 25}));  // no switch text: sw = 345 - 25
}

// ---- Binding plan ----

struct PlanCase {
  const char* name;
  // The five flags stand for absolute value, list, range, switch and button, in that order.
  OfferedInterfaces offered;
  ValueInterface value;
  // A switch or a button is enough to make a group usable, even with no value to show.
  bool usable;
  // True for the cases that bind to a list, where the combo takes the place of the slider.
  bool listMode;
};

class PlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, Preference) {
  const auto& c = GetParam();
  const BindPlan plan = planBinding(c.offered);
  EXPECT_EQ(plan.value, c.value);
  EXPECT_EQ(plan.usable, c.usable);
  EXPECT_EQ(plan.listMode, c.listMode);
}

// With several value interfaces on offer the absolute value wins, then the list, then the range. A
// switch or button alone leaves the value at None.
INSTANTIATE_TEST_SUITE_P(
    Interfaces, PlanTest,
    testing::Values(
        PlanCase{"Nothing", {}, ValueInterface::None, false, false},
        PlanCase{"AllValueKinds",
                 {true, true, true, false, false},
                 ValueInterface::AbsoluteValue,
                 true,
                 false},
        PlanCase{
            "ListBeforeRange", {false, true, true, false, false}, ValueInterface::List, true, true},
        PlanCase{"ListOnly", {false, true, false, false, false}, ValueInterface::List, true, true},
        PlanCase{
            "RangeOnly", {false, false, true, false, false}, ValueInterface::Range, true, false},
        PlanCase{
            "SwitchOnly", {false, false, false, true, false}, ValueInterface::None, true, false},
        PlanCase{
            "ButtonOnly", {false, false, false, false, true}, ValueInterface::None, true, false}),
    [](const testing::TestParamInfo<PlanCase>& test) { return std::string(test.param.name); });

// ---- List texts ----

TEST(DeviceList, OwnDeviceFirstThenFreeOnes) {
  // The arguments are the name, the unique name and the display name. The item text puts what
  // follows the name in the unique name into brackets, so "Cam A 1001" becomes "Cam A (1001)".
  const DeviceIdentity own(L"Cam A", L"Cam A 1001", L"");
  const std::vector<DeviceIdentity> free = {{L"Cam B", L"Cam B 2002", L""}, {L"Cam C", L"", L""}};
  // The device already open is not among the free ones, so it is passed separately and put in
  // front; the free ones keep their order.
  const auto records = deviceListRecords(own, free);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], own);
  EXPECT_EQ(deviceItemText(records[0]), L"Cam A (1001)");
  EXPECT_EQ(deviceItemText(records[2]), L"Cam C");
  // No device and a default-built identity are treated alike: neither adds an entry, leaving the
  // two free cameras.
  EXPECT_EQ(deviceListRecords(std::nullopt, free).size(), 2u);
  EXPECT_EQ(deviceListRecords(DeviceIdentity(), free).size(), 2u);
  // A unique name that does not begin with the device's name is shown whole.
  EXPECT_EQ(deviceItemText({L"Cam D", L"ABC123", L""}), L"Cam D (ABC123)");
}

struct NormCase {
  const char* name;
  // What the device supports, in the order the library reports it.
  std::vector<std::wstring> norms;
  // The norm in use, which is offered even when the list would otherwise hide it.
  std::wstring current;
  std::vector<std::wstring> expected;
};

class NormTest : public testing::TestWithParam<NormCase> {};

TEST_P(NormTest, Offered) {
  EXPECT_EQ(offeredNorms(GetParam().norms, GetParam().current), GetParam().expected);
}

// NTSC_M and PAL_B are offered whenever the device has them, others only while in use. A current
// SECAM_B keeps its place between the two, and a current PAL_M that the device does not list goes
// to the end.
INSTANTIATE_TEST_SUITE_P(
    Norms, NormTest,
    testing::Values(NormCase{"LibraryOrder",
                             {L"NTSC_M", L"SECAM_B", L"PAL_B"},
                             L"PAL_B",
                             {L"NTSC_M", L"PAL_B"}},
                    NormCase{"CurrentThirdNormShownInPlace",
                             {L"NTSC_M", L"SECAM_B", L"PAL_B"},
                             L"SECAM_B",
                             {L"NTSC_M", L"SECAM_B", L"PAL_B"}},
                    NormCase{"OnlyOtherNorms", {L"PAL_N", L"SECAM_L"}, L"PAL_N", {L"PAL_N"}},
                    NormCase{"UnlistedCurrentAppended", {L"PAL_B"}, L"PAL_M", {L"PAL_B", L"PAL_M"}},
                    NormCase{"NoCurrent", {L"PAL_N", L"PAL_B"}, L"", {L"PAL_B"}}),
    [](const testing::TestParamInfo<NormCase>& test) { return std::string(test.param.name); });

TEST(FormatList, Rgb24AndBy8HideBehindSameSizeRgb32) {
  // RGB24 stands before the RGB32 entry of the same size, so the filter has to look at the whole
  // list and not just at the entries already passed.
  const std::vector<FormatEntry> formats = {
      {L"RGB24 (640x480)", L"RGB24", "RGB24", 640, 480},
      {L"RGB32 (640x480)", L"RGB32", "RGB32", 640, 480},
      {L"BY8 (640x480)", L"BY8", "BY8 ", 640, 480},
      {L"RGB24 (320x240)", L"RGB24", "RGB24", 320, 240},
      {L"Y800 (640x480)", L"Y800", "Y800", 640, 480},
  };
  const auto kept = formatChoices(formats, false);
  // Of the five entries, the RGB24 and BY8 formats at 640x480 drop out.
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].text, L"RGB32 (640x480)");
  // The index refers to the unfiltered list, so a choice made in the shortened list still leads to
  // the right format.
  EXPECT_EQ(kept[0].sourceIndex, 1);
  EXPECT_EQ(kept[1].text, L"RGB24 (320x240)");  // no RGB32 of that size
  EXPECT_EQ(kept[2].name, L"Y800 (640x480)");
  // With true nothing is hidden, and the entries keep their order.
  const auto all = formatChoices(formats, true);
  ASSERT_EQ(all.size(), formats.size());
  EXPECT_EQ(all[0].text, L"RGB24 (640x480)");
  EXPECT_EQ(all[2].text, L"BY8 (640x480)");
}

TEST(FrameRates, TextsIgnoreTheLocale) {
  // Switches to a locale with a decimal comma. The variable holds the result of the switch: null
  // means the locale is not installed, and the texts are then checked under the current one.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(frameRateText(15.0), L" 15.00");
  EXPECT_EQ(frameRateText(7.5), L" 7.50");
  EXPECT_EQ(frameRateText(29.97), L" 29.97");
  if (previous != nullptr) {
    // Returns to the locale a C or C++ program starts with, so that later tests are not affected.
    std::setlocale(LC_NUMERIC, "C");
  }
}

// Equal rates are kept as separate items. 15.0 matches indices 1 and 2, and the later one is
// selected.
TEST(FrameRates, ListSelectsTheLastEqualRate) {
  const auto items = frameRateItems(std::vector<double>{30.0, 15.0, 15.0, 7.5}, 15.0);
  EXPECT_EQ(items.items, (std::vector<std::wstring>{L" 30.00", L" 15.00", L" 15.00", L" 7.50"}));
  EXPECT_EQ(items.selection, 2);
  EXPECT_TRUE(items.offersChoice);
  // A current rate that is not in the list selects nothing; the nearest one is not taken.
  EXPECT_EQ(frameRateItems(std::vector<double>{30.0}, 29.0).selection, -1);
  // An empty list is not the same as no list: even with a current rate of 15.0 there is nothing to
  // choose.
  EXPECT_FALSE(frameRateItems(std::vector<double>{}, 15.0).offersChoice);
}

// With no list, the current rate decides: 0.0 gives a single placeholder that offers no choice,
// while 25.0 becomes the one item and does count as a choice.
TEST(FrameRates, WithoutAList) {
  const auto none = frameRateItems(std::nullopt, 0.0);
  EXPECT_EQ(none.items, std::vector<std::wstring>{kRateNotAvailable});
  EXPECT_EQ(none.selection, 0);
  EXPECT_FALSE(none.offersChoice);
  const auto one = frameRateItems(std::nullopt, 25.0);
  EXPECT_EQ(one.items, std::vector<std::wstring>{L" 25.00"});
  EXPECT_TRUE(one.offersChoice);
  EXPECT_EQ(kSelectDeviceFirstRate, L"- Select device first -");
}

TEST(PropertyGroups, IconGroupsShowIconsAndWhiteBalanceGroupsPickTheirElements) {
  using namespace property_groups;
  // Checks each entry of the table, so a new group whose flags disagree with its icon or edit
  // width fails here, with its control id in the message.
  for (const auto& g : kAll) {
    EXPECT_EQ((g.flags & kIconCaption) != 0, g.normalIcon != 0) << g.controlId;
    // Groups without an edit field carry the no-edit flag, and the other way round.
    EXPECT_EQ((g.flags & kNoEdit) != 0, g.editWidth == 0) << g.controlId;
  }
  // Returns a copy. An unknown id is recorded as a failure and the first group is returned, so the
  // remaining checks can still run.
  const auto find = [](int id) {
    for (const auto& g : kAll) {
      if (g.controlId == id) {
        return g;
      }
    }
    ADD_FAILURE() << id;
    return kAll[0];
  };
  EXPECT_EQ(find(1532).valueElement, Orbelin::VCDElement_WhiteBalanceBlue);
  EXPECT_EQ(find(1534).autoElement, kNone);
  EXPECT_EQ(find(1533).onePushElement, Orbelin::VCDElement_OnePush);
  EXPECT_EQ(find(1533).flags, kOnePush | kCaptionFitsText);
  // The same flags as the SliderOnly layout case above: a caption icon and a slider, with no edit,
  // spin or switch.
  EXPECT_EQ(find(1543).flags, 7 | kIconCaption);
  EXPECT_EQ(find(kGroupA).item, Orbelin::VCDID_Contrast);
}

}  // namespace
}  // namespace zorvi::server
