// The configuration file: the placement record and its text, the reader and the
// printer against a golden file, the tool bar ids of older files, the safe write
// over an old file (a full disk included) and the configuration folder.
#include "server/app/configuration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using namespace zorvi::server::config;
namespace fs = std::filesystem;
using Status = ConfigurationFile::ParseStatus;

// Binary mode keeps every byte, so a stray CR shows up in a comparison. A file that can't be
// opened reads as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each instance owns a fresh folder and deletes it with its contents when it goes out of scope, so
// a test that stops at a failed ASSERT still cleans up.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // that ends in them.
    std::string pattern = (fs::temp_directory_path() / "zorvi-config-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // A test may leave the folder read-only, and its entries could then not be removed, so the
    // owner's rights come back first. The error_code overloads keep the destructor from throwing
    // on file system errors.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Counts direct entries, hidden ones included, without descending into subfolders. The write
  // tests expect 1 here to show that no temporary file stays beside the target.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {}));
  }

 private:
  fs::path path_;
};

// The minimised and maximised positions are fixed at (-1, -1) and (-8, -31); callers vary just the
// rectangle and the show command. Negative values make the sign handling of the record part of
// every test that uses it.
WindowPlacement placement(std::int32_t left, std::int32_t top, std::int32_t right,
                          std::int32_t bottom, std::uint32_t show = kShowNormal) {
  WindowPlacement p;
  p.showCmd = show;
  p.minPosition = {-1, -1};
  p.maxPosition = {-8, -31};
  p.normalPosition = {left, top, right, bottom};
  return p;
}

// Two camera windows (the lower one without a placement would also be valid), one
// external device, every tool bar.
ConfigurationFile goldenModel() {
  ConfigurationFile file;
  file.mainPlacement = placement(100, 50, 1380, 1010, kShowMaximized);
  // 212 is listed here although the reader skips it, so a test that compares a parsed model with
  // this one has to erase that entry first.
  file.toolBars = {{212, true},  {215, true},  {205, false}, {203, true}, {209, true},
                   {208, false}, {210, false}, {211, false}, {213, true}};
  // The state is compact XML without white space between elements, because that is the form the
  // reader hands back and the models are compared as strings. The window placement is held beside
  // the state, not inside it.
  file.devices.push_back(
      {"<device name=\"Simulated Camera\"><unique>Simulated Camera 1</unique>"
       "<videoformat offsetX=\"0\" offsetY=\"0\">Y800 (640x480)</videoformat><fps>30.00</fps>"
       "<fliph>0</fliph><flipv>1</flipv><rotation>0</rotation>"
       "<roi><rect><left>10</left><top>20</top><right>330</right><bottom>260</bottom></rect></roi>"
       "<swzoom>100</swzoom><scrollx>0</scrollx><scrolly>0</scrolly><Extensions/></device>",
       placement(0, 0, 660, 520)});
  file.devices.push_back(
      {"<device name=\"Simulated Camera HD\"><unique>Simulated Camera HD 7</unique>"
       "<videoformat>RGB24 (1280x720)</videoformat><fliph>1</fliph><flipv>0</flipv>"
       "<rotation>90</rotation><denoise>3</denoise>"
       "<vcdproperties><item guid=\"{A}\"><element guid=\"{B}\" value=\"12\"/></item>"
       "</vcdproperties><swzoom>50</swzoom><scrollx>4</scrollx><scrolly>8</scrolly></device>",
       placement(40, 30, 1320, 780)});
  // Name and visibility appear twice, as fields and as attributes in the state. The two must agree
  // here, or the model read back from the golden file would differ from this one.
  file.externalDevices.push_back(
      {"Turntable", true,
       "<device name=\"Turntable\" visible=\"1\" port=\"2\"><speed>5</speed></device>"});
  return file;
}

// Returns a new copy on each call, so a test can edit its text without affecting others.
std::string goldenText() {
  return readAll(ZORVI_CONFIGURATION_GOLDEN);
}

// Expects text with bare LF line ends; a line that already ends in CR LF would get a second CR.
std::string withCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += '\r';
    out += c;
  }
  return out;
}

// --- placement record -------------------------------------------------------

TEST(PlacementRecord, FieldsAreLittleEndianInRecordOrder) {
  // The record is eleven 32-bit fields, 44 bytes or 88 hex digits, lowest byte first: 1000 is
  // 0x3E8 and becomes E8030000, and -2 becomes FEFFFFFF.
  const std::string hex = placementToHex(placement(1, -2, 0x12345678, 1000, kShowMaximized));
  EXPECT_EQ(hex,
            "2C000000"  // length 44
            "00000000"  // flags
            "03000000"  // show command
            "FFFFFFFF"
            "FFFFFFFF"  // minimised position
            "F8FFFFFF"
            "E1FFFFFF"  // maximised position
            "01000000"
            "FEFFFFFF"
            "78563412"
            "E8030000");  // normal rectangle
  // placementFromHex returns an optional, and an empty one never equals a placement, so this also
  // proves that the text was accepted.
  EXPECT_EQ(placementFromHex(hex), placement(1, -2, 0x12345678, 1000, kShowMaximized));
}

// Checks the round trip as a whole: a placement that goes in minimised comes out with the normal
// show command, whichever of the two functions changes it.
TEST(PlacementRecord, MinimisedIsStoredAsNormal) {
  const auto back = placementFromHex(placementToHex(placement(0, 0, 10, 10, kShowMinimized)));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->showCmd, kShowNormal);
}

TEST(PlacementRecord, LowerCaseDigitsAreRead) {
  // 0xAB and 0xCD put letters into the rectangle's digits, so lowering the case really changes
  // them.
  std::string hex = placementToHex(placement(0, 0, 0xAB, 0xCD));
  // tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (char& c : hex)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(placementFromHex(hex), placement(0, 0, 0xAB, 0xCD));
}

TEST(PlacementRecord, OnlyEightyEightHexDigitsWithLengthFortyFourAreRead) {
  // The variants below each break one rule of this valid text. A space or a plus sign at the start
  // of a digit pair matters because number parsers such as strtol would accept it.
  const std::string good = placementToHex(placement(5, 6, 7, 8));
  std::string nonHex = good;
  nonHex[40] = 'G';
  std::string blank = good;
  blank[0] = ' ';
  std::string sign = good;
  sign[10] = '+';
  const std::string wrongLength = "28" + good.substr(2);  // length field 40
  // Lengths 87, 89, 90 and 0 fail on size. The 88 zeros have the right size but a length field of
  // 0 instead of 44.
  for (const std::string& text : {good.substr(0, 87), good + "0", good + "00", std::string(),
                                  nonHex, blank, sign, wrongLength, std::string(88, '0')})
    EXPECT_FALSE(placementFromHex(text)) << text;
}

// A rectangle keeps its size and is moved onto the screen; it is cut just where it exceeds the
// screen. For {1800, 1000, 2600, 1600} the size is 800 by 600, so left becomes 1920 - 800 = 1120
// and top 1080 - 600 = 480.
TEST(PlacementRecord, ClampOntoScreen) {
  const PlacementRect screen{0, 0, 1920, 1080};
  struct Case {
    PlacementRect in, out;
  } cases[] = {
      {{100, 100, 900, 700}, {100, 100, 900, 700}},         // inside: unchanged
      {{-300, -50, 500, 550}, {0, 0, 800, 600}},            // off the top-left
      {{1800, 1000, 2600, 1600}, {1120, 480, 1920, 1080}},  // off the bottom-right
      {{-100, 0, 4000, 3000}, {0, 0, 1920, 1080}},          // larger than the screen
      {{50, 60, 10, 20}, {50, 60, 50, 60}},                 // reversed: empty
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 1920, 1080}},
  };
  // The last case is 2^32 - 1 wide, which doesn't fit in 32 signed bits, so the width has to be
  // computed in a wider type.
  for (const Case& c : cases)
    EXPECT_EQ(clampOntoScreen(c.in, screen), c.out) << c.in.left << "," << c.in.top;
  // An empty screen leaves the rectangle as it was. The check after it uses a screen that starts
  // at x = 1920, so clamping must respect the screen's own origin and not assume zero.
  EXPECT_EQ(clampOntoScreen({-5, -5, 5, 5}, {0, 0, 0, 0}), (PlacementRect{-5, -5, 5, 5}));
  EXPECT_EQ(clampOntoScreen({0, 0, 100, 100}, {1920, 0, 3840, 1080}),
            (PlacementRect{1920, 0, 2020, 100}));
}

// --- model, reader, printer ---------------------------------------------------

TEST(ConfigurationFile, PrintsTheGoldenFile) {
  // The comparison is byte for byte, so indentation, attribute order and the final line end are
  // part of the format.
  EXPECT_EQ(goldenModel().print(), goldenText());
}

TEST(ConfigurationFile, ReadsTheGoldenFileBack) {
  const auto result = ConfigurationFile::parse(goldenText());
  ASSERT_EQ(result.status, Status::ok);
  ConfigurationFile expected = goldenModel();
  expected.toolBars.erase(kMainToolBar);  // written, never read
  EXPECT_EQ(result.file, expected);
  // The parsed model no longer holds the main tool bar, yet the text matches, because the printer
  // writes 212 as visible when the model has no entry for it.
  EXPECT_EQ(result.file.print(), goldenText());
}

TEST(ConfigurationFile, CrLfLineEndsReadAsTheSame) {
  // The line ends must not leak into the device states, or CR characters would turn up in the
  // printed text.
  const auto result = ConfigurationFile::parse(withCrLf(goldenText()));
  ASSERT_EQ(result.status, Status::ok);
  EXPECT_EQ(result.file.print(), goldenText());
}

TEST(ConfigurationFile, EmptyModelPrintsTheMainToolBarOnly) {
  // Bars without an entry are left out, apart from the main one, and so is an absent main
  // placement. Empty device lists still get their elements.
  EXPECT_EQ(ConfigurationFile{}.print(),
            "<marvanef version=\"1.2\">\n"
            "    <toolbars>\n"
            "        <toolbar visible=\"1\" reserved=\"212\"/>\n"
            "    </toolbars>\n"
            "    <devices/>\n"
            "    <externaldevices/>\n"
            "</marvanef>\n");
}

TEST(ConfigurationFile, RootAndVersion) {
  // The version is matched as text: "1.20" is refused although it equals 1.2 as a number. A root
  // without the attribute counts as a wrong root, an empty attribute as an unsupported version. A
  // lone comment is well-formed but has no root element, so it isn't a read error.
  struct Case {
    const char* text;
    Status status;
    int message;
  } cases[] = {
      {"<marvanef version=\"1.0\"/>", Status::ok, 0},
      {"<marvanef version=\"1.1\"><devices/></marvanef>", Status::ok, 0},
      {"<?xml version=\"1.0\"?><marvanef version=\"1.2\"/>", Status::ok, 0},
      {"<marvanef version=\"1.3\"/>", Status::unsupportedVersion, 61223},
      {"<marvanef version=\"1.20\"/>", Status::unsupportedVersion, 61223},
      {"<marvanef version=\"\"/>", Status::unsupportedVersion, 61223},
      {"<marvanef/>", Status::wrongRoot, 61222},
      {"<marvane version=\"1.2\"/>", Status::wrongRoot, 61222},
      {"<!-- nothing -->", Status::wrongRoot, 61222},
      {"", Status::notReadable, 0},
      {"<marvanef version=\"1.2\">", Status::notReadable, 0},
      {"not xml at all", Status::notReadable, 0},
  };
  for (const Case& c : cases) {
    const auto result = ConfigurationFile::parse(c.text);
    EXPECT_EQ(result.status, c.status) << c.text;
    EXPECT_EQ(messageFor(result.status), c.message) << c.text;
  }
}

TEST(ConfigurationFile, OldVersionKeepsEverything) {
  std::string text = goldenText();
  // The first match is the root's own version attribute, since the root opens the file. The quotes
  // are part of the five characters replaced.
  text.replace(text.find("\"1.2\""), 5, "\"1.0\"");
  const auto result = ConfigurationFile::parse(text);
  ASSERT_EQ(result.status, Status::ok);
  // The printer writes version 1.2 whatever version was read, so saving an older file upgrades it.
  EXPECT_EQ(result.file.print(), goldenText());
}

TEST(ConfigurationFile, MainPlacementOfWrongLengthIsIgnored) {
  const std::string hex = placementToHex(placement(1, 2, 3, 4));
  // One digit short and one digit long, 87 and 89. A bad placement costs just itself: the parse
  // stays ok and the devices are still read.
  for (const std::string& bad : {hex.substr(0, 87), hex + "0"}) {
    std::string text = goldenText();
    const std::string mainHex = placementToHex(*goldenModel().mainPlacement);
    // The main placement's hex differs from both devices' in show command and rectangle, so find
    // can't hit one of theirs.
    text.replace(text.find(mainHex), mainHex.size(), bad);
    const auto result = ConfigurationFile::parse(text);
    ASSERT_EQ(result.status, Status::ok);
    EXPECT_FALSE(result.file.mainPlacement);
    EXPECT_EQ(result.file.devices, goldenModel().devices);
  }
}

TEST(ConfigurationFile, EveryDeviceKeepsItsOwnPlacement) {
  // The two placements differ so that a mix-up shows. A has its placement before the other child,
  // D after it, B has none, and C has one digit too many; none may take over a neighbour's value.
  const std::string a = placementToHex(placement(0, 0, 100, 100));
  const std::string c = placementToHex(placement(300, 300, 400, 400));
  const std::string text =
      "<marvanef version=\"1.2\"><devices>"
      "<device name=\"A\"><windowplacement>" +
      a +
      "</windowplacement><unique>a</unique></device>"
      "<device name=\"B\"><unique>b</unique></device>"
      "<device name=\"C\"><unique>c</unique><windowplacement>" +
      c +
      "0</windowplacement></device>"
      "<device name=\"D\"><unique>d</unique><windowplacement>" +
      c +
      "</windowplacement></device>"
      "</devices></marvanef>";
  const auto result = ConfigurationFile::parse(text);
  ASSERT_EQ(result.status, Status::ok);
  const auto& devices = result.file.devices;
  ASSERT_EQ(devices.size(), 4u);
  // The placement element is taken out of the state, so it isn't written twice when the file is
  // printed.
  EXPECT_EQ(devices[0].state, "<device name=\"A\"><unique>a</unique></device>");
  EXPECT_EQ(devices[0].placement, placement(0, 0, 100, 100));
  EXPECT_EQ(devices[1].state, "<device name=\"B\"><unique>b</unique></device>");
  EXPECT_FALSE(devices[1].placement);
  EXPECT_FALSE(devices[2].placement);  // 89 digits
  EXPECT_EQ(devices[3].placement, placement(300, 300, 400, 400));
  // A device without a placement is written without one and stays in its place.
  const auto again = ConfigurationFile::parse(result.file.print());
  ASSERT_EQ(again.status, Status::ok);
  EXPECT_EQ(again.file, result.file);
}

TEST(ConfigurationFile, ToolBarIdsOfOlderFiles) {
  // Several stored numbers lead to one tool bar: 209, 206 and 32783 all give 209. The last case is
  // 206 + 2^32, which would become 206 and match if it were cut to 32 bits, so the range must be
  // checked before narrowing.
  struct Case {
    long long reserved;
    std::optional<int> toolBar;
  } cases[] = {
      {215, 215},
      {32781, 215},
      {205, 205},
      {181, 205},
      {32782, 205},
      {203, 203},
      {179, 203},
      {32784, 203},
      {209, 209},
      {206, 209},
      {32783, 209},
      {208, 208},
      {32819, 208},
      {210, 210},
      {219, 210},
      {32790, 210},
      {211, 211},
      {32792, 211},
      {213, 213},
      {32793, 213},
      {212, std::nullopt},
      {0, std::nullopt},
      {-206, std::nullopt},
      {32785, std::nullopt},
      {206LL + (1LL << 32), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolBarForReserved(c.reserved), c.toolBar) << c.reserved;
    const std::string text =
        "<marvanef version=\"1.2\"><toolbars><toolbar visible=\"1\" reserved=\"" +
        std::to_string(c.reserved) + "\"/></toolbars></marvanef>";
    const auto result = ConfigurationFile::parse(text);
    ASSERT_EQ(result.status, Status::ok);
    // Stays empty for an unknown number: the reader skips such a bar without failing the parse.
    std::map<int, bool> expected;
    if (c.toolBar)
      expected[*c.toolBar] = true;
    EXPECT_EQ(result.file.toolBars, expected) << c.reserved;
  }
}

TEST(ConfigurationFile, ToolBarWithoutReadableValuesIsIgnored) {
  const auto result = ConfigurationFile::parse(
      "<marvanef version=\"1.2\"><toolbars>"
      "<toolbar reserved=\"215\"/><toolbar visible=\"yes\" reserved=\"205\"/>"
      "<toolbar visible=\"0\"/><toolbar visible=\"0\" reserved=\"203\"/>"
      "<toolbar visible=\"7\" reserved=\"32783\"/></toolbars></marvanef>");
  ASSERT_EQ(result.status, Status::ok);
  // A bar needs both values as numbers, so the first three are dropped. Any non-zero value means
  // visible: 7 gives true, and 32783 is stored under its current number 209.
  EXPECT_EQ(result.file.toolBars, (std::map<int, bool>{{203, false}, {209, true}}));
}

TEST(ConfigurationFile, PrintWritesOnlyTheFileToolBarsInTheirOrder) {
  ConfigurationFile file;
  // 206 is an old number and 999 an unknown one; as model keys neither is translated, both are
  // skipped. The output order is the file's own, with 212 ahead of 209, not the ascending order of
  // the map.
  file.toolBars = {{206, true}, {213, false}, {212, false}, {999, true}, {209, true}};
  EXPECT_EQ(file.print(),
            "<marvanef version=\"1.2\">\n"
            "    <toolbars>\n"
            "        <toolbar visible=\"0\" reserved=\"212\"/>\n"
            "        <toolbar visible=\"1\" reserved=\"209\"/>\n"
            "        <toolbar visible=\"0\" reserved=\"213\"/>\n"
            "    </toolbars>\n"
            "    <devices/>\n"
            "    <externaldevices/>\n"
            "</marvanef>\n");
}

TEST(ConfigurationFile, ExternalDevices) {
  const auto result = ConfigurationFile::parse(
      "<marvanef version=\"1.2\"><externaldevices>"
      "<device visible=\"1\"><x/></device>"
      "<device name=\"Lamp\"/>"
      "<device mode=\"a\" name=\"Stage\" visible=\"0\"><pos>3</pos></device>"
      "<device name=\"Shutter\" visible=\"2\"/>"
      "</externaldevices></marvanef>");
  ASSERT_EQ(result.status, Status::ok);
  const auto& ext = result.file.externalDevices;
  ASSERT_EQ(ext.size(), 3u);  // the one without a name is dropped
  // Without a visible attribute the device counts as hidden, and the state stays as read, with no
  // attribute added. Further down, a visible value of 2 reads as shown.
  EXPECT_EQ(ext[0], (ExternalDeviceEntry{"Lamp", false, "<device name=\"Lamp\"/>"}));
  EXPECT_EQ(ext[1].name, "Stage");
  EXPECT_FALSE(ext[1].visible);
  EXPECT_TRUE(ext[2].visible);
  // "name" and "visible" come first, then what the plug-in wrote.
  const std::string text = result.file.print();
  EXPECT_NE(text.find("<device name=\"Stage\" visible=\"0\" mode=\"a\">\n"
                      "            <pos>3</pos>"),
            std::string::npos)
      << text;
}

TEST(ConfigurationFile, ElementsCapturedAndHandedBack) {
  // The callback fills a new element of the given name, and the result is its compact text.
  // Escaping is done on the way out, so callers pass plain text.
  const std::string state = captureElement("device", [](tinyxml2::XMLElement& e) {
    e.SetAttribute("name", "Cam <1>");
    e.InsertNewChildElement("unique")->SetText("u & 1");
  });
  EXPECT_EQ(state, "<device name=\"Cam &lt;1&gt;\"><unique>u &amp; 1</unique></device>");
  std::string unique;
  EXPECT_TRUE(withElement(state, [&](const tinyxml2::XMLElement& e) {
    // GetText points into the parsed document, so the text is copied into a string that outlives
    // the callback.
    unique = e.FirstChildElement("unique")->GetText();
  }));
  EXPECT_EQ(unique, "u & 1");
  // Without a readable element, withElement returns false and must not run the callback, which is
  // why the callback fails the test.
  for (const char* bad : {"", "text", "<a>", "<!-- c -->"})
    EXPECT_FALSE(withElement(bad, [](const tinyxml2::XMLElement&) { FAIL(); })) << bad;
  // A state that is not an element still keeps its place as an empty "device".
  ConfigurationFile file;
  file.devices = {{"broken", placement(1, 1, 2, 2)}, {state, std::nullopt}};
  const auto back = ConfigurationFile::parse(file.print());
  ASSERT_EQ(back.status, Status::ok);
  ASSERT_EQ(back.file.devices.size(), 2u);
  EXPECT_EQ(back.file.devices[0].state, "<device/>");
  EXPECT_EQ(back.file.devices[0].placement, placement(1, 1, 2, 2));
  EXPECT_EQ(back.file.devices[1].state, state);
}

TEST(ConfigurationFile, OversizedTextIsNotRead) {
  std::string text = "<marvanef version=\"1.2\"><!--";
  text.resize(kMaxConfigurationBytes + 1, 'x');
  EXPECT_EQ(ConfigurationFile::parse(text).status, Status::notReadable);
}

TEST(ConfigurationFile, ReadFile) {
  TempFolder dir;
  EXPECT_FALSE(readConfigurationFile(dir.path() / "missing.iscf"));
  writeText(dir.path() / "a.iscf", goldenText());
  EXPECT_EQ(readConfigurationFile(dir.path() / "a.iscf"), goldenText());
  // Growing the file fills it with zero bytes up to one past the limit. The reader has to refuse
  // it whole, not return a shortened text.
  fs::resize_file(dir.path() / "a.iscf", kMaxConfigurationBytes + 1);
  EXPECT_FALSE(readConfigurationFile(dir.path() / "a.iscf"));
}

// --- safe write ---------------------------------------------------------------

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsMode) {
  TempFolder dir;
  const fs::path file = dir.path() / kDefaultConfigurationName;
  ASSERT_TRUE(writeFileAtomically(file, "first"));
  EXPECT_EQ(readAll(file), "first");
  ::chmod(file.c_str(), 0640);
  // The file now exists with mode 0640, which differs from the 0600 that mkstemp gives and from
  // the usual 0644, so a match below means the old mode was carried over.
  ASSERT_TRUE(writeFileAtomically(file, goldenText()));
  EXPECT_EQ(readAll(file), goldenText());
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(WriteFileAtomically, FailuresLeaveTheOldFile) {
  TempFolder dir;
  const fs::path file = dir.path() / "keep.iscf";
  writeText(file, "old");
  EXPECT_FALSE(writeFileAtomically(dir.path() / "missing" / "x.iscf", "new"));
  EXPECT_FALSE(writeFileAtomically(dir.path(), "new"));  // a folder is no file
  EXPECT_FALSE(writeFileAtomically("", "new"));
  if (::geteuid() != 0) {  // root writes into a read-only folder all the same
    // The old file itself stays writable, so overwriting it in place would still succeed. The
    // expected failure shows that the write needs to create a new entry in the folder.
    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(writeFileAtomically(file, "new"));
    fs::permissions(dir.path(), fs::perms::owner_all);
  }
  EXPECT_EQ(readAll(file), "old");
  // Also shows that the absent "missing" folder was not created along the way.
  EXPECT_EQ(dir.entries(), 1u);
}

TEST(WriteFileAtomically, FullDiskKeepsTheOldFile) {
  TempFolder dir;
  const fs::path file = dir.path() / kDefaultConfigurationName;
  writeText(file, goldenText());
  // 64 KiB is far above the 4096-byte limit set in the child, so the write can't complete.
  const std::string big(64 * 1024, 'x');
  // The file-size limit stands in for a full disk; it is set in a child so that
  // this process keeps writing freely.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored first because its default action kills the process; with it ignored, a
    // write past the limit fails with an error that the code under test can handle.
    const rlimit limit{4096, 4096};
    // Exit codes: 2 means the limit could not be set, 1 that the write claimed success, 0 that it
    // reported failure as wanted. _exit skips destructors, so the child doesn't delete the folder
    // that the parent still checks.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      ::_exit(2);
    ::_exit(writeFileAtomically(file, big) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write was reported as done";
  EXPECT_EQ(readAll(file), goldenText());
  EXPECT_EQ(dir.entries(), 1u) << "a temporary file was left";
}

// --- configuration folder -----------------------------------------------------

class ConfigurationFolder : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so both variables are saved before a test body
  // changes them and put back in TearDown, or later tests would see folders that are gone.
  void SetUp() override {
    save("XDG_CONFIG_HOME", xdg_);
    save("HOME", home_);
  }
  void TearDown() override {
    restore("XDG_CONFIG_HOME", xdg_);
    restore("HOME", home_);
  }
  // A new fixture object is built for each test, so each starts with an empty folder.
  TempFolder dir_;

 private:
  static void save(const char* name, std::optional<std::string>& value) {
    // The value is copied because a later setenv may invalidate the pointer from getenv. An unset
    // variable leaves the optional empty.
    if (const char* v = std::getenv(name))
      value = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    // An empty optional means the variable was unset, which is different from set to an empty
    // string, so it is removed again.
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> xdg_, home_;
};

TEST_F(ConfigurationFolder, UnderXdgConfigHomeElseDotConfig) {
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "xdg").c_str(), 1);
  EXPECT_EQ(configurationFolderPath(), dir_.path() / "xdg" / "Zorvi Image Server");
  ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  // A relative XDG_CONFIG_HOME is treated as if unset, and the path falls back to .config under
  // HOME.
  EXPECT_EQ(configurationFolderPath(), dir_.path() / ".config" / "Zorvi Image Server");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(configurationFolderPath(), dir_.path() / ".config" / "Zorvi Image Server");
}

TEST_F(ConfigurationFolder, CreatedWhenMissing) {
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "a" / "b").c_str(), 1);
  const FolderResult first = ensureConfigurationFolder();
  // Neither "a" nor "b" exists beforehand, so the parents have to be created too.
  EXPECT_EQ(first.path, dir_.path() / "a" / "b" / "Zorvi Image Server");
  EXPECT_TRUE(first.error.empty());
  EXPECT_TRUE(fs::is_directory(first.path));
  EXPECT_EQ(ensureConfigurationFolder().path, first.path);  // an existing one is fine
}

TEST_F(ConfigurationFolder, FileInTheWayIsReported) {
  writeText(dir_.path() / "blocked", "x");
  ::setenv("XDG_CONFIG_HOME", (dir_.path() / "blocked").c_str(), 1);
  const FolderResult result = ensureConfigurationFolder();
  // A plain file can't hold a subfolder, so creation fails for root as well. The result is an
  // empty path with an error text naming the place, not a fallback to HOME.
  EXPECT_TRUE(result.path.empty());
  EXPECT_NE(result.error.find("blocked"), std::string::npos) << result.error;
}

}  // namespace
