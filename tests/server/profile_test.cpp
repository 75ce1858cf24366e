// The registry profile on a real settings file: case-insensitive names, device names
// with separators as one value name, binary values.
#include "server/framework/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

class Profile : public test::NamespaceTest {
 protected:
  // Reads the settings file directly, past the profile functions, so the tests can check what is
  // stored. A file that does not exist gives empty text.
  std::string fileText() const {
    std::ifstream in(ns.root() / "config" / "Kelvaro" / "Zorvi Image Server 2.conf");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
};

TEST(ProfileNames, EscapingIsReversibleAndLeavesPlainNamesAlone) {
  struct Case {
    const char* name;
    const char* stored;
  };
  // The percent sign is escaped as well; otherwise a name that already holds "%2F" would come back
  // with a slash. "Cam\1 (50%)" becomes "Cam%5C1 (50%25)".
  const Case cases[] = {
      {"JPGQuality", "JPGQuality"},
      {"/dev/video0", "%2Fdev%2Fvideo0"},
      {"Cam\\1 (50%)", "Cam%5C1 (50%25)"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeProfileName(QString::fromUtf8(c.name)), QString::fromUtf8(c.stored)) << c.name;
    EXPECT_EQ(unescapeProfileName(QString::fromUtf8(c.stored)), QString::fromUtf8(c.name))
        << c.name;
  }
  // Texts the escaping does not produce: a percent sign without two digits stays, and lower-case
  // digits are read too.
  EXPECT_EQ(unescapeProfileName(QStringLiteral("100%")), QStringLiteral("100%"));
  EXPECT_EQ(unescapeProfileName(QStringLiteral("%2f")), QStringLiteral("/"));
}

// A match that ignores case returns the spelling in the list; without a match the asked name comes
// back, ready to be written as new.
TEST(ProfileNames, TheSpellingFoundWins) {
  const QStringList existing{QStringLiteral("WindowPositions"), QStringLiteral("LastUsed")};
  EXPECT_EQ(matchProfileName(existing, QStringLiteral("lastused")), QStringLiteral("LastUsed"));
  EXPECT_EQ(matchProfileName(existing, QStringLiteral("DeBayering")), QStringLiteral("DeBayering"));
  EXPECT_EQ(matchProfileName({}, QStringLiteral("x")), QStringLiteral("x"));
}

TEST_F(Profile, SectionsAndValueNamesIgnoreCase) {
  ASSERT_TRUE(writeProfileInt(QStringLiteral("LastUsed"), QStringLiteral("JPGQuality"), 85));
  // The default of 100 differs from the stored 85, so a lookup that failed would show.
  EXPECT_EQ(getProfileInt(QStringLiteral("lastused"), QStringLiteral("jpgquality"), 100), 85);
  // The other spelling must overwrite the 85, not add a second value beside it.
  ASSERT_TRUE(writeProfileInt(QStringLiteral("LASTUSED"), QStringLiteral("JpgQuality"), 70));
  EXPECT_EQ(getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("JPGQuality"), 100), 70);
  // One section, one value, in the first spelling.
  const std::string text = fileText();
  EXPECT_NE(text.find("[LastUsed]"), std::string::npos) << text;
  EXPECT_EQ(text.find("LASTUSED"), std::string::npos) << text;
  EXPECT_EQ(text.find("JpgQuality"), std::string::npos) << text;
}

TEST_F(Profile, ADeviceNameWithSeparatorsIsOneValueName) {
  const QString device = QStringLiteral("USB Cam /dev/video2 \\\\?\\usb#1");
  ASSERT_TRUE(writeProfileString(QStringLiteral("DeBayering"), device, QStringLiteral("mode=1")));
  EXPECT_EQ(getProfileString(QStringLiteral("DeBayering"), device), QStringLiteral("mode=1"));
  // The part before the first slash must not be found as a name of its own.
  EXPECT_EQ(getProfileString(QStringLiteral("DeBayering"), QStringLiteral("USB Cam ")), QString());
  // One section, no sub-sections made of the name's parts.
  const std::string text = fileText();
  // A reverse search limited to position 0 asks whether the text starts with the section.
  EXPECT_EQ(text.rfind("[DeBayering]", 0), 0u) << text;
  // Starting at 1 skips the first section's own bracket, so a hit would be a second section.
  EXPECT_EQ(text.find('[', 1), std::string::npos) << text;
}

TEST_F(Profile, BinaryValuesComeBackByteForByte) {
  // The length is given because the data holds zero bytes; without it the array would end after
  // the first byte.
  const QByteArray placement("\x01\x00\xff\x7f\x80\x00\x00\x10", 8);
  ASSERT_TRUE(writeProfileBinary(QStringLiteral("WindowPositions"), QStringLiteral("Histogram"),
                                 placement));
  const auto back =
      getProfileBinary(QStringLiteral("windowpositions"), QStringLiteral("Histogram"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, placement);
  EXPECT_FALSE(getProfileBinary(QStringLiteral("WindowPositions"), QStringLiteral("Missing")));
  ASSERT_TRUE(writeProfileString(QStringLiteral("WindowPositions"), QStringLiteral("Text"),
                                 QStringLiteral("abc")));
  // A value that exists but was written as text gives no result, just as a missing one does.
  EXPECT_FALSE(getProfileBinary(QStringLiteral("WindowPositions"), QStringLiteral("Text")));
}

TEST_F(Profile, MissingOrMalformedNumbersGiveTheDefault) {
  EXPECT_EQ(getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("Nothing"), 42), 42);
  ASSERT_TRUE(writeProfileString(QStringLiteral("LastUsed"), QStringLiteral("Bad"),
                                 QStringLiteral("12abc")));
  // The whole text must be a number: "12abc" gives the default 7, not 12.
  EXPECT_EQ(getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("Bad"), 7), 7);
}

}  // namespace
}  // namespace zorvi::server
