// Numbers as text do not follow the user's locale: the image server under a German
// locale (decimal comma) still writes and reads "29.97".
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <QLocale>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/app/marvane_app.h"
#include "server/camera/caching_grabber.h"
#include "server/document/marvane_doc.h"
#include "server/framework/doc_view.h"
#include "server/framework/language_module.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

const DeviceIdentity kCam{L"Test Cam", L"Test Cam 00000001", L"Test Cam (00000001)"};

// Starts the application in a process whose C locale has a decimal comma, then leaves it to the
// tests to find points everywhere. The environment guards are members, so they are in force before
// SetUp runs.
class GermanLocale : public test::NamespaceTest {
 protected:
  void SetUp() override {
    // The empty name makes setlocale read LC_ALL, which locale_ has already set.
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr)
        << "the locale de_DE.UTF-8 is missing (scripts/bootstrap generates it)";
    // With a locale that uses a point, the tests below would pass without proving anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the test needs a decimal comma";
    std::filesystem::create_directories(ns.root() / "config" / "Kelvaro");
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the application is made.
    std::ofstream(ns.root() / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
        << "[Splash]\nDurationMs=0\n";
    for (std::string& a : args_) {
      // These pointers lead into the strings of args_, which must not change while the application
      // lives.
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
  }
  void TearDown() override {
    // The application goes first, still under the locale it ran with; then the process-wide
    // setting is put back for later tests.
    app_.reset();
    std::setlocale(LC_ALL, "C");
  }

  test::ScopedEnv locale_{"LC_ALL", "de_DE.UTF-8"};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", ZORVI_TEST_CAMERAS};
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  std::vector<std::string> args_{"zorvi_locale_test", "onlyClientStartsServerTWAIN"};
  std::vector<char*> argv_;
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
};

TEST_F(GermanLocale, FrameRatesAndNumbersInTextKeepTheirPoint) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 29.97);
  EXPECT_STREQ(text, "29.97");
  // Under a decimal comma strtod would stop at the point and return 29.
  EXPECT_DOUBLE_EQ(std::strtod("29.97", nullptr), 29.97);
  EXPECT_EQ(QLocale().toString(29.97, 'f', 2), QStringLiteral("29.97"));
  EXPECT_EQ(formatPrintf(QStringLiteral("%.2f fps"), {29.97}), QStringLiteral("29.97 fps"));
  EXPECT_EQ(CCachingGrabber::formatFrameRate(29.97), L"29.97");

  // XML attributes, as the device state and the configuration file write them.
  tinyxml2::XMLDocument xml;
  tinyxml2::XMLElement* element = xml.NewElement("framerate");
  element->SetAttribute("fps", 29.97);
  xml.InsertEndChild(element);
  tinyxml2::XMLPrinter printer(nullptr, true);
  xml.Print(&printer);
  // Just the start is compared, because a double printed with many digits may end in rounding
  // digits, such as 29.9699.
  EXPECT_NE(std::string(printer.CStr()).find("fps=\"29.9"), std::string::npos) << printer.CStr();
  tinyxml2::XMLDocument parsed;
  ASSERT_EQ(parsed.Parse("<framerate fps=\"7.5\"/>"), tinyxml2::XML_SUCCESS);
  EXPECT_DOUBLE_EQ(parsed.FirstChildElement()->DoubleAttribute("fps"), 7.5);
}

TEST_F(GermanLocale, CameraWindowTextsUseThePoint) {
  ASSERT_TRUE(app_->InitInstance());
  auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
  ASSERT_NE(doc, nullptr);
  ASSERT_TRUE(doc->switchToDevice(kCam, /*startLive=*/false, /*silent=*/false, /*notify=*/false));
  ASSERT_TRUE(doc->grabber().setFPS(7.5));
  EXPECT_EQ(CCachingGrabber::formatFrameRate(doc->grabber().getFPS()), L"7.50");
  // The lookup takes the text formatFrameRate makes, so both must agree on "7.50".
  EXPECT_EQ(doc->grabber().getFrameRateIndex(L"7.50"), 0);

  tinyxml2::XMLDocument xml;
  tinyxml2::XMLElement* device = xml.NewElement("device");
  xml.InsertEndChild(device);
  doc->saveDeviceState(device);
  tinyxml2::XMLPrinter printer(nullptr, true);
  xml.Print(&printer);
  const std::string state = printer.CStr();
  // Looks for a comma between two digits, as in "7,5"; other commas are allowed. The bounds leave
  // a neighbour on both sides, and i + 1 keeps an empty text from wrapping the unsigned size.
  for (std::size_t i = 1; i + 1 < state.size(); ++i) {
    const bool comma = state[i] == ',' && std::isdigit(static_cast<unsigned char>(state[i - 1])) &&
                       std::isdigit(static_cast<unsigned char>(state[i + 1]));
    EXPECT_FALSE(comma) << state;
  }
}

}  // namespace
}  // namespace zorvi::server
