// The device state's reading rules: the record read from an element, and the value
// rules (zoom level, frame-rate text, region, scroll, the old property list).
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "orbelin/properties.h"
#include "server/document/device_state.h"

namespace zorvi::server::device_state {
namespace {

// Feeds XML literals and plain values to the reading rules and compares the results, with no
// camera or document behind them. Record tests go through one helper that parses a literal and
// hands its root element to readRecord, while rule tests mostly run a table of cases through a
// single function. Together they pin how a text becomes a value, and what a missing or garbled
// item leaves behind. The parsed tree lives only inside the helper, so nothing a test inspects
// afterwards may point into it.
Record read(const char* xml) {
  tinyxml2::XMLDocument doc;
  EXPECT_EQ(doc.Parse(xml), tinyxml2::XML_SUCCESS) << xml;
  return readRecord(*doc.RootElement());
}

// A zoom between two levels goes up, so 101 gives 125, and the result is held between 10 and 1600:
// -5 rises to 10, 2000 drops to 1600. Text without a leading number, or with one too large for an
// int, gives nullopt rather than a limit, which keeps "no zoom stored" apart from "very small
// zoom".
TEST(DeviceStateRules, SwZoomRaisesToTheNextLevel) {
  struct Case {
    const char* text;
    std::optional<int> zoom;
  } cases[] = {
      {"90", 100},
      {"2000", 1600},
      {"10", 10},
      {"100", 100},
      {"101", 125},
      {"0", 10},
      {"-5", 10},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"75x", 75},
      {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(restoredZoom(c.text), c.zoom) << c.text;
  }
}

// Reading skips leading blanks, takes at most one sign and stops at the first character that is no
// digit, so "12abc" is 12 but "+-1" is nothing. 2147483648 is one above the largest int and gives
// nullopt instead of a clamped or wrapped number.
TEST(DeviceStateRules, IntegersAndFlagsReadLikeStreamExtraction) {
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {{"12", 12},           {" 12", 12},           {"+7", 7},
               {"-3", -3},           {"12abc", 12},         {"", std::nullopt},
               {"x1", std::nullopt}, {"+-1", std::nullopt}, {"2147483648", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(readInt(c.text), c.value) << c.text;
  }
  EXPECT_TRUE(readFlag("1"));
  // Flags are stricter than integers: neither another nonzero number nor a word such as "true"
  // counts as on.
  for (const char* no : {"0", "", "true", "2", "yes"}) {
    EXPECT_FALSE(readFlag(no)) << no;
  }
}

// Rates are compared by their text with two decimals, not as numbers. 29.997, 30.0 and 30.004 at
// indexes 2, 3 and 4 all print as "30.00", so the search has to settle on one of them, and -1
// stands for no match.
TEST(DeviceStateRules, FrameRateTextMatchesTheLastEqualListedRate) {
  const std::vector<double> rates = {7.5, 15.0, 29.997, 30.0, 30.004, 60.0};
  EXPECT_EQ(formatFps(15.0), "15.00");
  EXPECT_EQ(formatFps(29.997), "30.00");
  EXPECT_EQ(lastMatchingRate(rates, "30.00"), 4);  // three texts equal: the last
  EXPECT_EQ(lastMatchingRate(rates, "7.50"), 0);
  EXPECT_EQ(lastMatchingRate(rates, "30"), -1);  // a text, not a number
  EXPECT_EQ(lastMatchingRate(rates, ""), -1);
  EXPECT_EQ(lastMatchingRate({}, "15.00"), -1);
}

// A rectangle must start at or beyond zero and have right above left and bottom above top; a
// negative left is refused, not moved to 0. Only then are right and bottom limited to the frame,
// and the result must still have an area: 700 to 800 in a frame 640 wide would end at 640, left of
// its start, so it is dropped.
TEST(DeviceStateRules, RegionOnlyWhenOrderedAndCutToTheFrame) {
  const Orbelin::SIZE frame{640, 480};
  struct Case {
    ReadRect rect;
    std::optional<Orbelin::RECT> region;
  } cases[] = {
      {{10, 20, 330, 260}, Orbelin::RECT{10, 20, 330, 260}},
      {{10, 20, 900, 700}, Orbelin::RECT{10, 20, 640, 480}},  // cut to the frame
      {{0, 0, 640, 480}, Orbelin::RECT{0, 0, 640, 480}},
      {{10, 20, -1, -1}, std::nullopt},   // right and bottom missing
      {{10, 20, 5, 260}, std::nullopt},   // right < left
      {{10, 20, 10, 260}, std::nullopt},  // empty
      {{-1, -1, -1, -1}, std::nullopt},
      {{-5, 0, 100, 100}, std::nullopt},
      {{700, 20, 800, 260}, std::nullopt},  // nothing of it in the frame
  };
  for (const Case& c : cases) {
    const auto region = acceptedRegion(c.rect, frame);
    // Presence is compared first and stops the test on a mismatch, since the checks below
    // dereference both optionals.
    ASSERT_EQ(region.has_value(), c.region.has_value()) << c.rect.left << "," << c.rect.right;
    if (region) {
      EXPECT_EQ(region->left, c.region->left);
      EXPECT_EQ(region->top, c.region->top);
      EXPECT_EQ(region->right, c.region->right);
      EXPECT_EQ(region->bottom, c.region->bottom);
    }
  }
  // Without a known frame size the ordered rectangle is taken as it is.
  EXPECT_TRUE(acceptedRegion({10, 20, 900, 700}, {}).has_value());
}

// Scroll positions are stored in view pixels as zero or negative numbers. The round trip starts
// from the view value because several image positions can share one view pixel: at zoom 10 a view
// pixel spans ten image pixels, so the image position itself cannot be expected to survive.
TEST(DeviceStateRules, ScrollTextsRoundTripAtEveryZoom) {
  for (int zoom : {10, 30, 75, 100, 125, 333, 1600}) {
    for (int image : {0, 1, 2, 3, 17, 250, 1001}) {
      const int view = scrollToViewPixels(image, zoom);
      EXPECT_LE(view, 0);
      // The text written after a restore is the text restored.
      EXPECT_EQ(scrollToViewPixels(scrollFromViewPixels(view, zoom), zoom), view)
          << image << " at " << zoom;
    }
  }
  // 40 image pixels at 50 percent are 20 view pixels, negated to -20; the next line goes the same
  // way back.
  EXPECT_EQ(scrollToViewPixels(40, 50), -20);
  EXPECT_EQ(scrollFromViewPixels(-20, 50), 40);
  // A positive text is no scrolled position; huge ones do not overflow.
  EXPECT_EQ(scrollFromViewPixels(25, 100), 0);
  // The smallest int is written as a subtraction because 2147483648 alone does not fit an int. At
  // zoom 10 the image position would be ten times as large, beyond the int range, and a wrapped
  // result could turn negative.
  EXPECT_GE(scrollFromViewPixels(-2147483647 - 1, 10), 0);
  // A zoom of 0 would mean a division by zero, so the expected answer is position 0.
  EXPECT_EQ(scrollFromViewPixels(-10, 0), 0);
}

// The cut is made at the last blank, so blanks inside a model name stay. Without a blank the whole
// text is kept, and a trailing blank only loses itself.
TEST(DeviceStateRules, FallbackNameIsTheUniqueNameUpToItsLastBlank) {
  EXPECT_EQ(fallbackName("DFK 21AU04 12345678"), "DFK 21AU04");
  EXPECT_EQ(fallbackName("Cam"), "Cam");
  EXPECT_EQ(fallbackName("Cam "), "Cam");
  EXPECT_EQ(fallbackName(""), "");
}

// Each old name leads to a pair of item and element. Most of the names checked here address the
// value element of their own item, but "whitebalred" and "whitebalblue" share the white balance
// item and differ only in the element.
TEST(DeviceStateRules, LegacyPropertyNames) {
  struct Case {
    const char* name;
    Orbelin::GUID item;
    Orbelin::GUID element;
  } cases[] = {
      {"brightness", Orbelin::VCDID_Brightness, Orbelin::VCDElement_Value},
      {"backlightcompensation", Orbelin::VCDID_BacklightCompensation, Orbelin::VCDElement_Value},
      {"focus", Orbelin::VCDID_Focus, Orbelin::VCDElement_Value},
      {"whitebalred", Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_WhiteBalanceRed},
      {"whitebalblue", Orbelin::VCDID_WhiteBalance, Orbelin::VCDElement_WhiteBalanceBlue},
  };
  for (const Case& c : cases) {
    const LegacyRow* row = legacyRow(c.name);
    // Stops the test on an unknown name, because the row is dereferenced next.
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_TRUE(row->item == c.item) << c.name;
    EXPECT_TRUE(row->valueElement == c.element) << c.name;
  }
  int known = 0;
  for (const char* name :
       {"brightness", "contrast", "hue", "saturation", "sharpness", "gamma", "colorenable",
        "whitebalance", "backlightcompensation", "pan", "tilt", "roll", "zoom", "exposure", "iris",
        "focus", "whitebalred", "whitebalblue"}) {
    known += legacyRow(name) != nullptr ? 1 : 0;
  }
  EXPECT_EQ(known, 18);
  // The lookup is case sensitive, and "gain" has no row, so an old list cannot set it.
  for (const char* unknown : {"gain", "Brightness", "", "trigger"}) {
    EXPECT_EQ(legacyRow(unknown), nullptr) << unknown;
  }
  EXPECT_EQ(legacyValue("120"), 120);
  EXPECT_EQ(legacyValue("42px"), 42);
  // Unlike readInt, this reader has no way to report a failure: text without a number becomes 0.
  EXPECT_EQ(legacyValue("x"), 0);
}

// Rotation, denoise, the flips and the rectangle arrive converted, while frame rate, trigger, zoom
// and scroll stay as text for the value rules to interpret later.
TEST(DeviceStateRecord, ReadsEveryItem) {
  const Record r = read(
      "<device name=\"Cam\"><unique>Cam 1</unique><videonorm>PAL_B</videonorm>"
      "<videoformat offsetX=\"8\" offsetY=\"4\">Y800 (640x480)</videoformat>"
      "<inputchannel>Composite</inputchannel><externaltrigger>1</externaltrigger>"
      "<fps>15.00</fps><fliph>1</fliph><flipv>0</flipv><rotation>90</rotation>"
      "<denoise>4</denoise><roi><rect><left>1</left><top>2</top><right>30</right>"
      "<bottom>40</bottom></rect></roi><vcdproperties><vcdpropertyitems/></vcdproperties>"
      "<swzoom>200</swzoom><scrollx>-10</scrollx><scrolly>-20</scrolly><Extensions/></device>");
  EXPECT_EQ(r.name, "Cam");
  EXPECT_EQ(r.unique, "Cam 1");
  EXPECT_EQ(r.videonorm, "PAL_B");
  EXPECT_EQ(r.videoformat, "Y800 (640x480)");
  ASSERT_TRUE(r.offset.has_value());
  EXPECT_EQ(r.offset->x, 8);
  EXPECT_EQ(r.offset->y, 4);
  EXPECT_EQ(r.inputchannel, "Composite");
  EXPECT_EQ(r.externaltrigger, "1");
  EXPECT_EQ(r.fps, "15.00");
  EXPECT_TRUE(r.flipH);
  EXPECT_FALSE(r.flipV);
  EXPECT_EQ(r.rotation, 90);
  EXPECT_EQ(r.denoise, 4);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(r.roi, (ReadRect{1, 2, 30, 40}));
  EXPECT_EQ(r.properties, PropertySource::vcdXml);
  // The property block is kept as XML text including its own outer tag, not only its children.
  EXPECT_EQ(r.vcdXml, "<vcdproperties><vcdpropertyitems/></vcdproperties>");
  EXPECT_EQ(r.swzoom, "200");
  EXPECT_EQ(r.scrollx, "-10");
  EXPECT_EQ(r.scrolly, "-20");
  EXPECT_TRUE(r.hasExtensions);
}

// A bad item never spoils its neighbours: each one falls back alone, "left" as a rotation to 0 and
// a lone offsetX to no offset.
TEST(DeviceStateRecord, MissingAndGarbledItemsKeepTheirDefaults) {
  const Record r = read(
      "<device><unique><b>x</b></unique><videoformat offsetX=\"8\">F</videoformat>"
      "<rotation>left</rotation><roi><left>1</left></roi></device>");
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.unique, "");             // its first node is no text
  EXPECT_FALSE(r.offset.has_value());  // only one of the two
  EXPECT_EQ(r.rotation, 0);
  EXPECT_EQ(r.denoise, 0);
  EXPECT_EQ(r.roi, ReadRect{});  // "roi" without "rect"
  EXPECT_EQ(r.properties, PropertySource::none);
  EXPECT_FALSE(r.hasExtensions);

  const Record garbled =
      read("<device name=\"C\"><roi><rect><left>5</left><top>x</top></rect></roi></device>");
  // Edges are read one by one, so the good left survives while the unreadable top and the absent
  // right and bottom become -1. Such a rectangle is not ordered and acceptedRegion turns it down.
  EXPECT_EQ(garbled.roi, (ReadRect{5, -1, -1, -1}));
}

TEST(DeviceStateRecord, FrameRateOfOlderStates) {
  const Record old = read("<device name=\"C\"><framerate>15</framerate></device>");
  EXPECT_EQ(old.fps, "");
  EXPECT_EQ(old.framerate, "15");
  // Both rates are present here with the old one first, which shows that "fps" is filled by its
  // name and not by its position.
  const Record both = read("<device name=\"C\"><framerate>15</framerate><fps>30.00</fps></device>");
  EXPECT_EQ(both.fps, "30.00");
}

TEST(DeviceStateRecord, PropertySources) {
  // An empty "vcdproperties" wins over an old list: neither is applied.
  const Record empty = read(
      "<device name=\"C\"><vcdproperties/><properties><p name=\"hue\" value=\"3\"/>"
      "</properties></device>");
  // The source is decided by the presence of "vcdproperties", not by its content, so the old list
  // beside it is not even collected.
  EXPECT_EQ(empty.properties, PropertySource::empty);
  EXPECT_TRUE(empty.legacy.empty());

  // List entries are taken whatever their tag, here "p" and "q", and the text between them is
  // skipped. Attributes stay exactly as written, "TRUE" included, and a missing one becomes an
  // empty string.
  const Record legacy = read(
      "<device name=\"C\"><properties><p name=\"hue\" value=\"3\"/>text<q auto=\"TRUE\"/>"
      "</properties></device>");
  EXPECT_EQ(legacy.properties, PropertySource::legacy);
  ASSERT_EQ(legacy.legacy.size(), 2u);
  EXPECT_EQ(legacy.legacy[0], (LegacyProperty{"hue", "", "3"}));
  EXPECT_EQ(legacy.legacy[1], (LegacyProperty{"", "TRUE", ""}));
}

}  // namespace
}  // namespace zorvi::server::device_state
