// The language bundle as the server loads it from the program folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>

#include "server/framework/language_module.h"
#include "server/framework/resource_ids.h"
#include "tests/support/child_process.h"

namespace zorvi::server {
namespace {

QString bundlePath() {
  return QString::fromStdString((test::binDir() / "marvaneloc.rcc").string());
}

// Qt's icons and images need an application object, so the suite makes one before its first test;
// the module under test is a member and so belongs to a single test.
class LanguageModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, because the Qt application keeps a reference to argc and the argv pointer for as
    // long as it lives.
    static int argc = 1;
    static char name[] = "language_module_test";
    static char* argv[] = {name, nullptr};
    // A process may hold one Qt application object, so an existing one is used as it is.
    if (QCoreApplication::instance() == nullptr) {
      app_ = new QGuiApplication(argc, argv);
    }
  }
  static inline QGuiApplication* app_ = nullptr;
  CLanguageModule module_;
};

// Searches depth first through the submenus; an item without children passes an empty list down,
// which ends the recursion with false.
bool menuHasCommand(const std::vector<MenuItem>& items, int id) {
  return std::any_of(items.begin(), items.end(), [id](const MenuItem& item) {
    return item.id == id || menuHasCommand(item.items, id);
  });
}

TEST_F(LanguageModuleTest, LoadsTheBuiltBundleAndBecomesCurrent) {
  ASSERT_TRUE(module_.load(bundlePath())) << module_.error().toStdString();
  EXPECT_EQ(CLanguageModule::current(), &module_);
  // The free function takes no module, so equal texts show that it reads from the module made
  // current by load().
  EXPECT_EQ(loadString(ids::IDS_NO_DEVICE_FOUND), module_.string(ids::IDS_NO_DEVICE_FOUND));
}

TEST_F(LanguageModuleTest, MissingOrBrokenFileIsRefused) {
  EXPECT_FALSE(module_.load(QStringLiteral("/nonexistent/marvaneloc.rcc")));
  EXPECT_FALSE(module_.error().isEmpty());
  QTemporaryDir dir;
  const QString broken = dir.filePath("marvaneloc.rcc");
  QFile file(broken);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a resource bundle");
  // Closing writes out QFile's buffer; before that the load below could find an empty file instead
  // of a broken one.
  file.close();
  EXPECT_FALSE(module_.load(broken));
  // Neither refused load may leave a module behind as the current one.
  EXPECT_EQ(CLanguageModule::current(), nullptr);
}

TEST_F(LanguageModuleTest, FilterMessageTakesTheFilterAndTheProduct) {
  ASSERT_TRUE(module_.load(bundlePath()));
  const QString text = module_.format(ids::IDS_FILTER_MISSING, {"DeNoise", "Zorvi TWAIN 2.2"});
  EXPECT_TRUE(text.contains("DeNoise")) << text.toStdString();
  EXPECT_TRUE(text.contains("Zorvi TWAIN 2.2")) << text.toStdString();
  // A percent sign left in the text would be a placeholder that was not filled.
  EXPECT_FALSE(text.contains('%'));
}

TEST_F(LanguageModuleTest, EveryStringThePartsNameIsPresent) {
  ASSERT_TRUE(module_.load(bundlePath()));
  for (int id :
       {204,   207,   216,   217,   218, 251, 253, 254, 61216, 61217, 61218, 61219, 61221, 61226,
        61229, 61234, 61235, 61239, 212, 206, 215, 205, 203,   209,   208,   210,   211,   213}) {
    EXPECT_FALSE(module_.string(id).isEmpty()) << id;
  }
}

TEST_F(LanguageModuleTest, MenusCarryTheCommandIdentifiers) {
  ASSERT_TRUE(module_.load(bundlePath()));
  for (int menuId : {ids::IDR_MAINFRAME, ids::IDR_CAMERATYPE}) {
    const std::vector<MenuItem>* menu = module_.menu(menuId);
    ASSERT_NE(menu, nullptr) << menuId;
    // "Acquire!" and "Cancel!" are items of the menu bar itself.
    auto top = [menu](int id) {
      return std::any_of(menu->begin(), menu->end(), [id](const MenuItem& item) {
        return item.id == id && item.items.empty();
      });
    };
    EXPECT_TRUE(top(ids::ID_ACQUIRE)) << menuId;
    EXPECT_TRUE(top(ids::ID_CANCEL)) << menuId;
    EXPECT_TRUE(menuHasCommand(*menu, ids::ID_QUIT_SERVER)) << menuId;
  }
  for (int trayMenu : {ids::IDR_TRAY_MENU, ids::IDR_TRAY_MENU_TARVEL}) {
    ASSERT_NE(module_.menu(trayMenu), nullptr);
    EXPECT_TRUE(menuHasCommand(*module_.menu(trayMenu), ids::ID_QUIT_SERVER));
  }
}

TEST_F(LanguageModuleTest, TrayIconAndDialogTexts) {
  ASSERT_TRUE(module_.load(bundlePath()));
  ASSERT_TRUE(module_.hasIcon(ids::IDI_TRAY));
  EXPECT_FALSE(module_.icon(ids::IDI_TRAY).isNull());
  // An identifier without an icon must be answered with false, so that the positive check above
  // means something.
  EXPECT_FALSE(module_.hasIcon(9999));
  const DialogResource* dialog = module_.dialog(ids::IDD_SELECT_DEVICE);
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->title.isEmpty());
  EXPECT_FALSE(dialog->control(ids::IDC_REFRESH).isEmpty());
  ASSERT_NE(module_.toolBar(ids::IDR_TB_MAIN), nullptr);
}

TEST_F(LanguageModuleTest, CommandStringsSplitIntoPromptAndName) {
  ASSERT_TRUE(module_.load(bundlePath()));
  EXPECT_EQ(module_.commandName(ids::ID_ACQUIRE), QStringLiteral("Acquire!"));
  // The stored text holds prompt and name with a line break between them; the prompt must come
  // back without the break or the name.
  EXPECT_FALSE(module_.commandPrompt(ids::ID_ACQUIRE).contains('\n'));
}

struct FormatCase {
  const char* format;
  std::vector<QVariant> args;
  const char* expected;
};

class FormatPrintfTest : public ::testing::TestWithParam<FormatCase> {};

// The expected text is compared as UTF-8 bytes, so padding and blanks count exactly.
TEST_P(FormatPrintfTest, FormatsLikePrintfWithoutReadingPastTheArguments) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(formatPrintf(QString::fromUtf8(c.format), c.args).toStdString(), c.expected);
}

// The edge cases: a missing argument gives empty text ("%s and %s" with "one" ends after "and "),
// while %n, %p and a lone percent sign come out unchanged. 4294967295 does not fit a signed int,
// and the prefixes l and I64 are accepted, so 255 under %I64X gives FF.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatPrintfTest,
    ::testing::Values(FormatCase{"Device %s lost", {QVariant("Cam 1")}, "Device Cam 1 lost"},
                      FormatCase{" [%d%%] ", {QVariant(125)}, " [125%] "},
                      FormatCase{"%u", {QVariant(4294967295u)}, "4294967295"},
                      FormatCase{"%.2f", {QVariant(15.0)}, "15.00"},
                      FormatCase{"%5d|%-4s|", {QVariant(42), QVariant("ab")}, "   42|ab  |"},
                      FormatCase{"%08X", {QVariant(0xBEEFu)}, "0000BEEF"},
                      FormatCase{"%s and %s", {QVariant("one")}, "one and "},
                      FormatCase{"%n%p %", {}, "%n%p %"}, FormatCase{"100%", {}, "100%"},
                      FormatCase{"%ls %I64X", {QVariant("w"), QVariant(255)}, "w FF"}),
    [](const ::testing::TestParamInfo<FormatCase>& test) {
      // Test names may hold letters and digits but no format characters, so the index names the
      // cases, from case0 to case9.
      return "case" + std::to_string(test.index);
    });

}  // namespace
}  // namespace zorvi::server
