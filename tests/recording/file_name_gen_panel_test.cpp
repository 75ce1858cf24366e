// The file name panel: filling, reading back, the rule that index or time stamp stays
// on, enabling, and the folder chooser.
#include "server/recording/file_name_gen_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace zorvi::server {
namespace {

// Widgets need a live QApplication. GoogleTest calls SetUp before the first test and TearDown
// after the last, so one application serves the whole run.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so both have
    // to outlast this function.
    static int argc = 1;
    static char name[] = "file_name_gen_panel_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  void TearDown() override { delete app_; }

 private:
  QApplication* app_ = nullptr;
};
// The variable exists for its initialiser, which registers the environment before main can start
// the tests. GoogleTest takes ownership of the object and deletes it.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Finds a child widget by object name and type. EXPECT_NE is used because a fatal assertion cannot
// appear in a function that returns a value.
template <class W>
W* control(FileNameGenPanel& panel, const char* id) {
  W* w = panel.findChild<W*>(QString::fromLatin1(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// The tests build on this state: index on, time stamp off, but with mode 1 chosen.
FileNameGen sample() {
  FileNameGen gen(L"vid");
  gen.directory = L"/data/clips/";
  gen.prefix = L"video";
  gen.useIndex = true;
  gen.index = 7;
  gen.useTimeStamp = false;
  gen.timeStampMode = 1;
  return gen;
}

TEST(FileNameGenPanel, FillsAndReadsBackEveryField) {
  FileNameGenPanel panel;
  panel.setFromGenerator(sample());
  EXPECT_EQ(control<QLineEdit>(panel, "1018")->text(), "/data/clips/");
  EXPECT_EQ(control<QLineEdit>(panel, "1019")->text(), "video");
  EXPECT_EQ(control<QLineEdit>(panel, "1015")->text(), "7");
  EXPECT_TRUE(control<QLineEdit>(panel, "1015")->isEnabled());
  EXPECT_FALSE(control<QRadioButton>(panel, "1056")->isEnabled());
  // The mode stays visible while the time stamp is off, so it is not lost when the panel is read
  // back.
  EXPECT_TRUE(control<QRadioButton>(panel, "1057")->isChecked());

  // A second generator is filled, so the values compared can only have come through the panel.
  FileNameGen back(L"vid");
  panel.writeToGenerator(back);
  const FileNameGen s = sample();
  EXPECT_EQ(back.directory, s.directory);
  EXPECT_EQ(back.prefix, s.prefix);
  EXPECT_EQ(back.index, 7);
  EXPECT_EQ(back.useIndex, true);
  EXPECT_EQ(back.useTimeStamp, false);
  EXPECT_EQ(back.timeStampMode, 1);
}

TEST(FileNameGenPanel, ReadsTypedTextSafely) {
  struct {
    const char* prefix;
    const char* index;
    std::wstring expectedPrefix;
    int expectedIndex;
  } const cases[] = {
      {"run/a", "12", L"run_a", 12},
      {"x", "-5", L"x", 0},   // a negative index would give "00-5"
      {"x", "abc", L"x", 0},  // not a number
      {"x", " 42 ", L"x", 42},
  };
  for (const auto& c : cases) {
    FileNameGenPanel panel;
    panel.setFromGenerator(sample());
    control<QLineEdit>(panel, "1019")->setText(QString::fromLatin1(c.prefix));
    control<QLineEdit>(panel, "1015")->setText(QString::fromLatin1(c.index));
    FileNameGen gen(L"vid");
    panel.writeToGenerator(gen);
    EXPECT_EQ(gen.prefix, c.expectedPrefix) << c.prefix;
    EXPECT_EQ(gen.index, c.expectedIndex) << c.index;
  }
}

TEST(FileNameGenPanel, IndexAndTimeStampCannotBothBeOff) {
  FileNameGenPanel panel;
  panel.setFromGenerator(sample());
  auto* useIndex = control<QCheckBox>(panel, "1058");
  auto* useStamp = control<QCheckBox>(panel, "1059");
  int modified = 0;
  QObject::connect(&panel, &FileNameGenPanel::modified, [&] { ++modified; });
  // click() takes the path of a user's click, so the panel's own handling runs and sets the other
  // box.
  useIndex->click();  // index off: the time stamp comes on
  EXPECT_FALSE(useIndex->isChecked());
  EXPECT_TRUE(useStamp->isChecked());
  EXPECT_FALSE(control<QLineEdit>(panel, "1015")->isEnabled());
  EXPECT_TRUE(control<QRadioButton>(panel, "1056")->isEnabled());
  useStamp->click();  // time stamp off: the index comes back
  EXPECT_TRUE(useIndex->isChecked());
  EXPECT_FALSE(useStamp->isChecked());
  EXPECT_TRUE(control<QLineEdit>(panel, "1015")->isEnabled());
  EXPECT_FALSE(control<QRadioButton>(panel, "1057")->isEnabled());
  // Each click changed two boxes yet reported one modification.
  EXPECT_EQ(modified, 2);
}

TEST(FileNameGenPanel, DisablingThePanelDisablesEveryControl) {
  FileNameGenPanel panel;
  panel.setFromGenerator(sample());
  panel.enablePanel(false);
  for (const char* id : {"1018", "1019", "1015"}) {
    EXPECT_FALSE(control<QLineEdit>(panel, id)->isEnabled()) << id;
  }
  EXPECT_FALSE(control<QPushButton>(panel, "1020")->isEnabled());
  EXPECT_FALSE(control<QCheckBox>(panel, "1058")->isEnabled());
  // Enabling does not switch everything on: it applies the index and time stamp rule again, so the
  // radio buttons of the unused stamp remain disabled.
  panel.enablePanel(true);
  EXPECT_TRUE(control<QLineEdit>(panel, "1015")->isEnabled());
  EXPECT_FALSE(control<QRadioButton>(panel, "1056")->isEnabled()) << "time stamp is off";
}

TEST(FileNameGenPanel, TheFolderChooserSetsTheFolderWithASeparator) {
  FileNameGenPanel panel;
  panel.setFromGenerator(sample());
  QString startedAt;
  // The chooser below captures this by reference, so the test can change the user's answer between
  // two clicks.
  std::optional<QString> answer = QStringLiteral("/media/usb/clips");
  panel.setFolderChooser([&](const QString& start) {
    startedAt = start;
    return answer;
  });
  int modified = 0;
  QObject::connect(&panel, &FileNameGenPanel::modified, [&] { ++modified; });
  control<QPushButton>(panel, "1020")->click();
  // The chooser starts at the folder text plus a separator; the sample's folder already ends in
  // one, hence two.
  EXPECT_EQ(startedAt, "/data/clips//");
  // The chosen path came without a trailing separator and gains one, because the generator joins
  // folder and prefix as they stand.
  EXPECT_EQ(panel.directory(), L"/media/usb/clips/");
  EXPECT_EQ(control<QLineEdit>(panel, "1018")->text(), "/media/usb/clips/");
  EXPECT_EQ(modified, 1);
  answer.reset();  // Cancel changes nothing
  control<QPushButton>(panel, "1020")->click();
  EXPECT_EQ(panel.directory(), L"/media/usb/clips/");
  EXPECT_EQ(modified, 1);
}

}  // namespace
}  // namespace zorvi::server
