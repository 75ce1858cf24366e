// The index and contents tables of a help set, and the context table.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/framework/resource_ids.h"
#include "server/help/help_contexts.h"
#include "server/help/help_index.h"

namespace zorvi::server::help {
namespace {

// One row of the target table: a string as it could stand in an index, contents or context table,
// and whether it must be accepted.
struct TargetCase {
  const char* target;
  bool valid;
};

// Adds nothing of its own; it ties the row type to the test so that each row of the table below
// runs and fails by itself.
class TargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTest, OnlyPlainPagesOfTheSetAreTargets) {
  EXPECT_EQ(isValidTarget(GetParam().target), GetParam().valid) << GetParam().target;
}

// Accepted are a plain file name ending in exactly .html, with dots allowed inside it as in
// a_b.2.html, and at most one '#' followed by a non-empty anchor without blanks. The refused rows
// cover a missing name, a wrong extension, folders, drives, URL schemes, a leading dot and a blank
// in the name. A new rule needs a row on both sides.
INSTANTIATE_TEST_SUITE_P(
    Targets, TargetTest,
    ::testing::Values(TargetCase{"main-window.html", true}, TargetCase{"a_b.2.html#x-1_y", true},
                      TargetCase{"camera-window.html#properties", true}, TargetCase{"", false},
                      TargetCase{".html", false}, TargetCase{"page.htm", false},
                      TargetCase{"page.html#", false}, TargetCase{"page.html#a b", false},
                      TargetCase{"page.html#a#b", false}, TargetCase{"../page.html", false},
                      TargetCase{"..page.html", false}, TargetCase{"sub/page.html", false},
                      TargetCase{"/etc/page.html", false}, TargetCase{"C:\\page.html", false},
                      TargetCase{"file:page.html", false}, TargetCase{"http://x/page.html", false},
                      TargetCase{".hidden.html", false}, TargetCase{"page html", false}));

TEST(HelpIndex, GoodLinesAreReadAndBadOnesSkippedByNumber) {
  // The numbers at the right are the line numbers the parser must report, so a line added in the
  // middle shifts the expected list below. The long keyword is exactly one character over
  // kMaxKeywordLength, which pins the limit itself.
  const std::string text =
      "# comment\n"
      "Gain\ttoolbar-gain.html\n"                           // 2
      "\n"                                                  // 3
      "  White balance \t toolbar-white-balance.html \r\n"  // 4: blanks and CR trimmed
      "no tab at all\n"                                     // 5
      "\ttoolbar-gain.html\n"                               // 6: empty keyword
      "Escape\t../../etc/passwd.html\n"                     // 7
      "Two\ta.html\tb.html\n"                               // 8: too many fields
      "Bell\x07\ta.html\n"                                  // 9: control character
      + std::string(kMaxKeywordLength + 1, 'k') +
      "\ta.html\n"                            // 10: too long
      "Trigger\tcamera-window.html#trigger";  // 11: no final line break
  const Parsed<IndexEntry> parsed = parseIndex(text);
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(parsed.entries[0].keyword, "Gain");
  EXPECT_EQ(parsed.entries[0].target, "toolbar-gain.html");
  EXPECT_EQ(parsed.entries[1].keyword, "White balance");
  EXPECT_EQ(parsed.entries[1].target, "toolbar-white-balance.html");
  // This entry comes from the last line, which has no line break, so the parser has to take the
  // rest of the text as a line too.
  EXPECT_EQ(parsed.entries[2].target, "camera-window.html#trigger");
  EXPECT_EQ(parsed.skippedLines, (std::vector<int>{5, 6, 7, 8, 9, 10}));
}

TEST(HelpIndex, EmptyAndBinaryTextGiveNoEntriesAndNoCrash) {
  EXPECT_TRUE(parseIndex("").entries.empty());
  const char raw[] = "\0\xff\t\0.html\n\t\t\t\n\xfe";
  // The length is passed explicitly because the text begins with a NUL: built from the pointer
  // alone, the string would be empty and would only repeat the case above. The minus one drops the
  // terminator the compiler adds to the literal.
  const std::string binary(raw, sizeof raw - 1);
  const Parsed<IndexEntry> parsed = parseIndex(binary);
  EXPECT_TRUE(parsed.entries.empty());
  // Some lines must be reported, which shows that the bytes after the first NUL were parsed and
  // refused, not dropped silently.
  EXPECT_FALSE(parsed.skippedLines.empty());
}

TEST(HelpContents, DepthMayGrowByOneOnlyAndBadLinesDoNotBreakTheTree) {
  const Parsed<ContentsEntry> parsed = parseContents(
      "0\tTop\tcontents.html\n"    // 1
      "2\tToo deep\ta.html\n"      // 2: skipped, the depth before was 0
      "1\tChild\ta.html\n"         // 3
      "2\tGrandchild\ta.html#x\n"  // 4
      "5\tBeyond\ta.html\n"        // 5: deeper than allowed
      "x\tNo depth\ta.html\n"      // 6
      "1\t\ta.html\n"              // 7: no title
      "1\tTwo fields\n"            // 8
      "0\tNext\tb.html\n");        // 9
  ASSERT_EQ(parsed.entries.size(), 4u);
  EXPECT_EQ(parsed.entries[1].title, "Child");
  EXPECT_EQ(parsed.entries[1].depth, 1);
  EXPECT_EQ(parsed.entries[2].depth, 2);
  EXPECT_EQ(parsed.entries[3].title, "Next");
  EXPECT_EQ(parsed.skippedLines, (std::vector<int>{2, 5, 6, 7, 8}));
}

TEST(HelpContents, AFirstTopicDeeperThanZeroIsSkipped) {
  const Parsed<ContentsEntry> parsed = parseContents("1\tOrphan\ta.html\n0\tTop\tb.html\n");
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].title, "Top");
  EXPECT_EQ(parsed.skippedLines, std::vector<int>{1});
}

TEST(HelpContexts, EveryContextHasOneValidPage) {
  std::set<int> seen;
  for (const ContextPage& entry : contextPages()) {
    // The insert reports false in second when the id is already in the set, so a context listed
    // twice fails here even if both rows name the same page.
    EXPECT_TRUE(seen.insert(entry.id).second) << "context " << entry.id << " twice";
    EXPECT_TRUE(isValidTarget(entry.page)) << entry.id << " -> " << entry.page;
  }
}

TEST(HelpContexts, WindowsToolBarsAndDialogsOfTheProgramHaveTheirPages) {
  // The resource ids the program gives its windows, tool bars and dialogs.
  const std::pair<int, const char*> expected[] = {
      {ids::IDR_MAINFRAME, "main-window.html"},
      {ids::IDR_CAMERATYPE, "camera-window.html"},
      {ids::IDD_HISTOGRAM, "histogram.html"},
      {ids::IDD_SELECT_DEVICE, "dialog-select-device.html"},
      {ids::IDD_SELECT_ROI, "dialog-region-of-interest.html"},
      {ids::IDD_AVI_STATUS, "dialog-recording-status.html"},
      {ids::IDD_ABOUT, "dialog-about.html"},
      {ids::IDD_TRIGGER, "camera-window.html#trigger"},
      {ids::ID_PROPERTIES, "camera-window.html#properties"},
      {ids::ID_SAVE_IMAGE, "dialog-save-image.html"},
      {ids::IDR_TB_MAIN, "toolbar-main.html"},
      {ids::IDR_TB_TRANSPORT, "toolbar-transport.html"},
      {ids::IDR_TB_DEVICE, "toolbar-device.html"},
      {ids::IDR_TB_CAPTURE, "toolbar-capture.html"},
      {ids::IDR_TB_SEQUENCE, "toolbar-sequence.html"},
      {ids::IDR_TB_IMAGEPROPS, "toolbar-image-properties.html"},
      {ids::IDR_TB_GAIN, "toolbar-gain.html"},
      {ids::IDR_TB_WHITEBALANCE, "toolbar-white-balance.html"},
      {ids::IDR_TB_COLOR, "toolbar-color.html"},
      {ids::IDR_TB_FOCUS, "toolbar-focus.html"},
      {112, "dialog-sequence-status.html"},
      {110, "dialog-device-settings.html"},
      {428, "dialog-toolbars.html"},
  };
  for (const auto& [id, page] : expected) {
    const auto found = pageForContext(id);
    // Fatal, since the next line dereferences the optional, which is undefined when it is empty.
    // The first id without a page therefore ends the test.
    ASSERT_TRUE(found.has_value()) << id;
    EXPECT_EQ(*found, page) << id;
  }
  // Unknown ids give an empty optional, not some default page.
  EXPECT_FALSE(pageForContext(-1).has_value());
  EXPECT_FALSE(pageForContext(99999).has_value());
}

// One row of the name table: an object name and the context id expected for it.
struct NameCase {
  const char* name;
  int id;  // -1: no context
};

class ObjectNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ObjectNameTest, WindowsAndToolBarsAreKnownByTheirObjectNames) {
  const std::optional<int> id = contextForObjectName(GetParam().name);
  // Folds "no context" into -1 so that one table can hold both known and unknown names. This works
  // as long as -1 is not itself a context id.
  EXPECT_EQ(id.value_or(-1), GetParam().id) << GetParam().name;
}

// Names come in two forms: a fixed prefix followed by the number, as in Dialog121 for 121, and
// whole class names with an id of their own. Matching is exact. ToolBar999 is well formed but
// unknown, and ToolBar0000000212 is refused although its value would be 212. A sign, a trailing
// letter, a missing number or a different case gives no context either.
INSTANTIATE_TEST_SUITE_P(
    Names, ObjectNameTest,
    ::testing::Values(NameCase{"ToolBar215", ids::IDR_TB_DEVICE}, NameCase{"Dialog121", 121},
                      NameCase{"CSelectDeviceDialog", ids::IDD_SELECT_DEVICE},
                      NameCase{"CHistogramDlg", ids::IDD_HISTOGRAM},
                      NameCase{"CSequenceSheet", 32783}, NameCase{"CMainFrame", 214},
                      NameCase{"ToolBar999", -1},  // no such tool bar
                      NameCase{"ToolBar", -1}, NameCase{"ToolBar21x", -1},
                      NameCase{"ToolBar-212", -1}, NameCase{"ToolBar0000000212", -1},
                      NameCase{"Dialog", -1}, NameCase{"toolbar212", -1},
                      NameCase{"CSelectDeviceDialogX", -1}, NameCase{"", -1}));

}  // namespace
}  // namespace zorvi::server::help
