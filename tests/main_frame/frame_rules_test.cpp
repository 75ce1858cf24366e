// The main frame's window-free rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/app/frame_rules.h"

namespace zorvi::server::frame_rules {
namespace {

// Feeds the frame's rules with plain values and compares the results with tables: no window,
// camera or profile is involved. The rules cover which tool bars a camera needs and how their
// state is stored, the menu of external devices, the typed zoom and where dialogs are placed.
// Limits and bad input have rows of their own, as stored or typed text can hold anything. The tool
// bar text is checked in both directions, so the writer and the parser have to stay in step.
TEST(ToolBarState, ParsesNineValuesAndCountsMissingOrBadOnesAsHidden) {
  struct Case {
    const char* text;
    std::array<int, 9> expected;
  };
  // A bad entry still uses up its place: in "1 x 1 1e 1" the x and the 1e become 0 and the last 1
  // stays the fifth value.
  const Case cases[] = {
      {"1 0 0 0 0 0 0 0 0", {1, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1 1 1 1 1 1 1 1 1 ", {1, 1, 1, 1, 1, 1, 1, 1, 1}},  // as written, trailing blank
      {"", {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1 1", {1, 1, 0, 0, 0, 0, 0, 0, 0}},                     // short
      {"1 x 1 1e 1", {1, 0, 1, 0, 1, 0, 0, 0, 0}},              // malformed entries
      {"  0\t1  0 1", {0, 1, 0, 1, 0, 0, 0, 0, 0}},             // any blanks
      {"1 1 1 1 1 1 1 1 1 1 1", {1, 1, 1, 1, 1, 1, 1, 1, 1}},   // extra values ignored
      {"99999999999999999999 1", {0, 1, 0, 0, 0, 0, 0, 0, 0}},  // out of range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseToolBarState(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ToolBarState, WritesABlankAfterEveryValueAndReadsItBack) {
  const std::array<bool, 9> visible = {true, false, true, false, false, true, false, false, true};
  const std::string text = formatToolBarState(visible);
  EXPECT_EQ(text, "1 0 1 0 0 1 0 0 1 ");
  const std::array<int, 9> back = parseToolBarState(text);
  for (std::size_t i = 0; i < visible.size(); ++i) {
    EXPECT_EQ(back[i] != 0, visible[i]) << i;
  }
}

std::vector<int> shown(const std::vector<ToolBarChoice>& choices) {
  std::vector<int> ids;
  for (const ToolBarChoice& c : choices) {
    if (c.show) {
      ids.push_back(c.id);
    }
  }
  return ids;
}

TEST(DeviceToolBars, FollowTheCameraProperties) {
  PropertyPresence none;
  PropertyPresence gainOnly;
  gainOnly.gain = true;
  PropertyPresence contrastOnly;
  contrastOnly.contrast = true;
  PropertyPresence colour;
  colour.backlight = true;
  PropertyPresence lens;
  lens.iris = true;
  PropertyPresence wb;
  wb.whiteBalance = true;
  struct Case {
    const char* name;
    PropertyPresence p;
    bool swapped;
    bool transport;
    std::vector<int> expected;
  };
  // Gain and contrast take opposite bars: without the swap gain needs 208 and contrast 209, with
  // it the two change places. 215, 205 and 203 are expected in every row.
  const Case cases[] = {
      {"nothing", none, false, false, {215, 205, 203}},
      {"transport", none, true, true, {215, 205, 203, 206}},
      {"gain, not swapped: group B", gainOnly, false, false, {215, 205, 203, 208}},
      {"gain, swapped: group A", gainOnly, true, false, {215, 205, 203, 209}},
      {"contrast, not swapped: group A", contrastOnly, false, false, {215, 205, 203, 209}},
      {"contrast, swapped: group B", contrastOnly, true, false, {215, 205, 203, 208}},
      {"backlight", colour, false, false, {215, 205, 203, 211}},
      {"iris", lens, false, false, {215, 205, 203, 213}},
      {"white balance", wb, false, false, {215, 205, 203, 210}},
  };
  for (const Case& c : cases) {
    const std::vector<ToolBarChoice> choices = deviceToolBars(c.p, c.swapped, c.transport);
    // All nine bars come back, shown or not, so that the caller can also hide what is not needed.
    ASSERT_EQ(choices.size(), 9u) << c.name;
    EXPECT_EQ(shown(choices), c.expected) << c.name;
  }
}

TEST(FocusBarHint, OnlyTheUserHidingTheFocusBarEndsIt) {
  EXPECT_TRUE(storesFocusHintSuppression(213, false, true));
  EXPECT_FALSE(storesFocusHintSuppression(213, true, true));    // showing it
  EXPECT_FALSE(storesFocusHintSuppression(213, false, false));  // hidden by the program
  EXPECT_FALSE(storesFocusHintSuppression(209, false, true));
  EXPECT_TRUE(focusBarHintApplies(true, 0));
  EXPECT_FALSE(focusBarHintApplies(true, 1));
  EXPECT_FALSE(focusBarHintApplies(false, 0));
}

TEST(ExternalDeviceMenu, LastDeviceFirstAndNothingPastTheCommandRange) {
  EXPECT_TRUE(externalDeviceMenu({}).empty());
  const std::vector<MenuEntry> three = externalDeviceMenu({L"A", L"B", L"C"});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].id, 40002);
  EXPECT_EQ(three[0].text, L"C");
  EXPECT_EQ(three[2].id, 40000);
  EXPECT_EQ(three[2].text, L"A");

  std::vector<std::wstring> many;
  for (int i = 0; i < 25; ++i) {
    many.push_back(L"Device " + std::to_wstring(i));
  }
  // Ids count up from 40000 in device order, and 40020 is the last one. Of 25 devices the first 21
  // stay, so Device 21 to Device 24 drop out although the menu starts with the last one.
  const std::vector<MenuEntry> capped = externalDeviceMenu(many);
  ASSERT_EQ(capped.size(), 21u);
  EXPECT_EQ(capped.front().id, 40020);
  EXPECT_EQ(capped.front().text, L"Device 20");
  EXPECT_EQ(capped.back().id, 40000);

  const std::vector<MenuEntry> longName = externalDeviceMenu({std::wstring(150, L'x')});
  EXPECT_EQ(longName[0].text.size(), 99u);
}

TEST(TypedZoom, TakesOnlyWholePercentagesFromTenTo1600) {
  struct Case {
    const char* text;
    std::optional<int> expected;
  };
  // Both limits are accepted and their neighbours 9 and 1601 refused. A sign, a fraction or a
  // second number makes the whole text invalid instead of giving a rounded or partial zoom.
  const Case cases[] = {
      {"250", 250},
      {"250 %", 250},
      {" 10%", 10},
      {"1600", 1600},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"5000", std::nullopt},
      {"abc", std::nullopt},
      {"9", std::nullopt},
      {"1601", std::nullopt},
      {"", std::nullopt},
      {"%", std::nullopt},
      {"12.5", std::nullopt},
      {"+50", std::nullopt},
      {"50 50", std::nullopt},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseTypedZoom(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ToolDialogPlacement, TenPixelsInsideTheArea) {
  const Rect area{100, 50, 800, 600};
  const Size size{200, 120};
  // The sequence dialog goes to the lower right, here (690, 520); the other two take the upper
  // right, where y is 50 + 10 = 60.
  const Point seq = toolDialogPosition(kSequenceStatusDialog, area, size);
  EXPECT_EQ(seq.x, 100 + 800 - 10 - 200);
  EXPECT_EQ(seq.y, 50 + 600 - 10 - 120);
  for (int id : {kRecorderStatusDialog, kRegionDialog}) {
    const Point p = toolDialogPosition(id, area, size);
    EXPECT_EQ(p.x, 690);
    EXPECT_EQ(p.y, 60);
  }
}

TEST(ToolBarDialogPlacement, AThirdUpAndLeftOfTheCursorAndOnTheScreen) {
  const Size size{300, 150};
  const Size screen{1024, 768};
  struct Case {
    Point cursor;
    Point expected;
  };
  // Width and height are divided by 3: 400 - 100 = 300 and 300 - 50 = 250. In the last row x
  // starts at 920 and would end at 1220, 196 past the screen, so it becomes 724; y goes from 710
  // to 618 in the same way.
  const Case cases[] = {
      {{400, 300}, {300, 250}},
      {{10, 10}, {0, 0}},         // negative becomes 0
      {{1020, 760}, {724, 618}},  // the overhang moves back
  };
  for (const Case& c : cases) {
    const Point p = toolBarDialogPosition(c.cursor, size, screen);
    EXPECT_EQ(p.x, c.expected.x) << c.cursor.x;
    EXPECT_EQ(p.y, c.expected.y) << c.cursor.y;
  }
}

}  // namespace
}  // namespace zorvi::server::frame_rules
