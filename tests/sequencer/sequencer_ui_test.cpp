// The sequencer's windows (offscreen Qt): the settings sheet with its interval rule and
// page rules, the status window and the tool-bar field following the active document,
// and the camera window's commands. Message boxes go to the namespace's log.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include "server/framework/cmd_target.h"
#include "server/framework/doc_view.h"
#include "server/recording/sequence_sheet.h"
#include "server/recording/sequence_status.h"
#include "server/recording/sequencer_ui.h"
#include "tests/sequencer/sequencer_fixture.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server::testing {
namespace {

// Works the real widgets without a user: a test finds them by object name, changes or clicks them,
// and checks what reaches the sequencer and the profile. The settings sheet passes its values on
// when apply() is called. The status window and the tool-bar field refresh on events, which the
// tests fire themselves at a CEventManager, because TestEnvironment merely records what the
// sequencer fires. All tests of the suite share one QApplication, while the sequencer, folder and
// profile are new for each.
class SequencerUiTest : public zorvi::test::NamespaceTest {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps referring to argc and argv, so they must live as long as it does; locals
    // would be gone when this function returns.
    static int argc = 1;
    static char name[] = "zorvi_sequencer_ui_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process. If one exists already it is used, app_ stays
    // null and the teardown deletes nothing.
    if (QApplication::instance() == nullptr) {
      app_ = new QApplication(argc, argv);
    }
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static inline QApplication* app_ = nullptr;
  // The interval stays at its default of 20 s, which several tests compare against.
  void SetUp() override {
    SequencerSettings s = sequencer_.settings();
    s.names.directory = folder_.directory();
    s.names.prefix = L"Image";
    s.snapFirst = false;
    sequencer_.applySettings(s);
    document_.setImage(plainImage(Orbelin::eRGB24, 16, 8, 3));
  }
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }
  // Searches all levels below the parent by object name. A widget of another type under that name
  // counts as missing, and the failure message gives the name.
  template <class T>
  static T* child(QWidget* parent, const char* name) {
    T* widget = parent->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  TemporaryFolder folder_;
  TestDocument document_;
  TestEnvironment env_;
  CSequencer sequencer_{document_, env_};
  MemoryProfileStore profile_;
};

TEST_F(SequencerUiTest, IntervalAboveAnHourIsRefusedAndAnHourIsTaken) {
  CSequenceSheet sheet(sequencer_, profile_);
  // 65 minutes are 3900 s, above the limit of 3600 s. The refusal has to come before anything is
  // stored: neither the sequencer nor the profile may change.
  sheet.page4()->intervalMinutes()->setValue(65);
  EXPECT_FALSE(sheet.apply());
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].text.find("one hour"), std::string::npos);
  EXPECT_EQ(sequencer_.settings().intervalSeconds, 20);  // nothing applied
  EXPECT_FALSE(profile_.has(L"LastUsed", L"AutoSeqInterval"));

  sheet.page4()->intervalMinutes()->setValue(60);
  // Minutes and seconds are judged together, so seconds left over would push 60 minutes past the
  // limit.
  sheet.page4()->intervalSeconds()->setValue(0);
  EXPECT_TRUE(sheet.apply());
  EXPECT_EQ(sequencer_.settings().intervalSeconds, 3600);
  EXPECT_EQ(profile_.getInt(L"LastUsed", L"AutoSeqInterval", -1), 3600);
  // Still the one box from the refusal; an accepted interval shows none.
  EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(SequencerUiTest, IntervalRule) {
  // The range is 0 to 3600 s with both ends included: 60:00 passes and 60:01 does not. 0 is
  // allowed and means saving on each frame.
  EXPECT_TRUE(intervalAccepted(60, 0));
  EXPECT_TRUE(intervalAccepted(0, 0));
  EXPECT_FALSE(intervalAccepted(60, 1));
  EXPECT_FALSE(intervalAccepted(65, 0));
  EXPECT_FALSE(intervalAccepted(0, -1));
}

// At least one of index and time stamp stays on, or the names would have nothing to tell files
// apart. Switching one off therefore switches the other on, and the input fields are enabled along
// with their box.
TEST_F(SequencerUiTest, NamesPageKeepsIndexOrTimeStampAndClampsTheIndex) {
  CSequenceSheet sheet(sequencer_, profile_);
  QWidget* page = sheet.page1();
  auto* useIndex = child<QCheckBox>(page, "1058");
  auto* useTime = child<QCheckBox>(page, "1059");
  auto* index = child<QLineEdit>(page, "1015");
  EXPECT_TRUE(useIndex->isChecked());
  EXPECT_FALSE(useTime->isChecked());
  useIndex->click();  // off: the time stamp comes on
  EXPECT_TRUE(useTime->isChecked());
  EXPECT_FALSE(index->isEnabled());
  EXPECT_TRUE(child<QRadioButton>(page, "1056")->isEnabled());
  useTime->click();  // off: the index comes back
  EXPECT_TRUE(useIndex->isChecked());
  EXPECT_TRUE(index->isEnabled());
  // A negative index becomes 0 rather than being refused, so the next name ends in 0000.
  index->setText("-5");
  child<QLineEdit>(page, "1019")->setText("Run");
  ASSERT_TRUE(sheet.apply());
  EXPECT_EQ(sequencer_.settings().names.index, 0);
  EXPECT_EQ(sequencer_.nextFileName(false, true), folder_.directory() + L"Run0000.bmp");
  // The whole text must be a number: "12x" gives 0, not 12, while blanks around the digits are
  // accepted.
  EXPECT_EQ(indexFromText("12x"), 0);
  EXPECT_EQ(indexFromText(" 42 "), 42);
}

TEST_F(SequencerUiTest, QualityOnlyForJpeg) {
  CSequenceSheet sheet(sequencer_, profile_);
  QWidget* page = sheet.page2();
  auto* quality = child<QSlider>(page, "quality");
  EXPECT_FALSE(quality->isEnabled());
  // setChecked() emits toggled() but not clicked(), so the slider has to follow the button's state
  // and not the mouse click.
  child<QRadioButton>(page, "jpeg")->setChecked(true);
  EXPECT_TRUE(quality->isEnabled());
  quality->setValue(75);
  EXPECT_EQ(child<QLabel>(page, "qualityText")->text(), "75 %");
  ASSERT_TRUE(sheet.apply());
  EXPECT_EQ(sequencer_.settings().fileType, SequenceFileType::Jpeg);
  EXPECT_EQ(profile_.getInt(L"LastUsed", L"JPGQuality", -1), 75);
  // The suffix in the next name changes with the applied file type, without an image having been
  // taken.
  EXPECT_EQ(sequencer_.nextFileName(false, true), folder_.directory() + L"Image0001.jpg");
}

TEST_F(SequencerUiTest, StatusWindowAndNextFileFollowTheActiveDocument) {
  CEventManager events;
  CSequenceTimerStatusDialog status(nullptr, &events);
  CNextSeqFileStatic next(nullptr, &events);
  next.resize(600, 20);
  EXPECT_EQ(next.fullText(), "  Save next image to: < no document >");
  EXPECT_FALSE(child<QPushButton>(&status, "1048")->isEnabled());

  CDocument doc;
  // The events carry only a document, so its sequencer must be registered before the first event
  // for it is fired.
  registerSequencer(&doc, &sequencer_);
  EventParam param;
  param.document = &doc;
  events.fire(ActiveDocumentChanged, &param);
  const QString dir = QString::fromStdWString(folder_.directory());
  EXPECT_EQ(next.fullText(), "  Save next image to: " + dir + "Image0001.bmp");
  EXPECT_EQ(child<QLabel>(&status, "nextFile")->text(), dir + "Image0001.bmp");
  EXPECT_EQ(child<QLabel>(&status, "remainingImages")->text(), "10");

  child<QPushButton>(&status, "1048")->click();  // start
  EXPECT_TRUE(sequencer_.isRunning());
  // The start changed the sequencer, but its own events go to env_ and never reach this manager.
  // Firing by hand makes the buttons swap.
  events.fire(DocumentChanged, &param);
  EXPECT_FALSE(child<QPushButton>(&status, "1048")->isEnabled());
  EXPECT_TRUE(child<QPushButton>(&status, "1049")->isEnabled());
  // The clock has not moved since the start, so the full default interval is left.
  EXPECT_EQ(child<QLabel>(&status, "secondsToNext")->text(), "20");

  sequencer_.takeImage();
  sequencer_.flush();
  // The index moved to 2 when the image was taken; the field shows it after this event.
  events.fire(SequenceProgress, &param);
  EXPECT_EQ(next.fullText(), "  Save next image to: " + dir + "Image0002.bmp");

  child<QPushButton>(&status, "1049")->click();  // stop
  EXPECT_FALSE(sequencer_.isRunning());
  // A null parameter means that no document is active. It makes both windows let go of doc before
  // it is unregistered and destroyed.
  events.fire(ActiveDocumentChanged, nullptr);
  EXPECT_EQ(next.fullText(), "  Save next image to: < no document >");
  unregisterSequencer(&doc);
}

class CommandHost : public CCmdTarget {
 public:
  // Splits a command into its two halves under one id: run executes it, update reports whether it
  // is enabled or checked.
  void add(const SequencerCommand& c) {
    onCommand(c.id, c.run);
    onUpdate(c.id, c.update);
  }
};

TEST_F(SequencerUiTest, CommandsOfTheCameraWindow) {
  CommandHost host;
  for (const SequencerCommand& c :
       sequencerCommands([this] { return &sequencer_; }, nullptr, profile_)) {
    host.add(c);
  }
  // 32802 takes an image only when the hot key setting is 1.
  ASSERT_TRUE(host.OnCmdMsg(seqids::ID_SEQUENCE_HOTKEY_1, nullptr));
  // The command was handled, yet the sequencer ignored the key because the setting is not 1; the
  // flush makes sure that no file is merely late.
  sequencer_.flush();
  EXPECT_TRUE(folder_.files().empty());
  SequencerSettings s = sequencer_.settings();
  s.hotKey = 1;
  sequencer_.applySettings(s);
  host.OnCmdMsg(seqids::ID_SEQUENCE_HOTKEY_1, nullptr);
  sequencer_.flush();
  EXPECT_EQ(folder_.files(), std::vector<std::string>{"Image0001.bmp"});

  // 32808 toggles snap first and stores it at once.
  host.OnCmdMsg(seqids::ID_SEQUENCE_SNAP, nullptr);
  EXPECT_TRUE(sequencer_.settings().snapFirst);
  EXPECT_EQ(profile_.getInt(L"LastUsed", L"SeqSnap", -1), 1);
  CCmdUI ui;
  ui.id = seqids::ID_SEQUENCE_SNAP;
  // With a CCmdUI passed, the same id is asked for its state instead of being run, so snap first
  // is not toggled back.
  host.OnCmdMsg(seqids::ID_SEQUENCE_SNAP, &ui);
  EXPECT_EQ(ui.checked, std::optional<bool>(true));

  // 32809: a folder without a trailing separator gets one, and the index starts again.
  setFolderChooser([this](QWidget*, const QString&) {
    return QString::fromStdString((folder_.path() / "chosen").string());
  });
  host.OnCmdMsg(seqids::ID_SEQUENCE_FOLDER, nullptr);
  EXPECT_EQ(sequencer_.settings().names.directory, folder_.directory() + L"chosen/");
  // The hot key image above had moved the index to 2, so 1 shows a real restart.
  EXPECT_EQ(sequencer_.settings().names.index, 1);

  // 32783 is disabled while a timed sequence runs.
  sequencer_.startTimedSequence();
  // Asking for the state is enough here; running the command would open the settings.
  CCmdUI settings;
  settings.id = seqids::ID_SEQUENCE_SETTINGS;
  host.OnCmdMsg(seqids::ID_SEQUENCE_SETTINGS, &settings);
  EXPECT_FALSE(settings.enabled);
  sequencer_.stopTimedSequence();
}

TEST_F(SequencerUiTest, ADocumentsSequencerIsFoundWhileItLivesAndWritesWhatItTook) {
  CDocument doc;
  MemoryProfileStore stored;
  // The stored folder must win over the fallback passed to the constructor. It does not exist yet,
  // so taking an image has to create it.
  stored.writeString(L"LastUsed", L"seq_directory", folder_.directory() + L"doc/");
  int snaps = 0;
  {
    CDocumentSequencer owned(
        &doc,
        {[&snaps] { ++snaps; }, [] { return false; },
         [] { return plainImage(Orbelin::eRGB24, 16, 8, 1); }, [] { return false; }},
        stored, L"/unused/");
    ASSERT_EQ(sequencerOf(&doc), &owned.sequencer());
    EXPECT_TRUE(owned.sequencer().settings().snapFirst);  // the default
    EXPECT_EQ(owned.sequencer().takeImage(), CSequencer::TakeResult::SnapStarted);
    EXPECT_EQ(snaps, 1);
    // The requested snap never arrives and uses up no number, so the image taken directly is still
    // Image0001.
    owned.sequencer().setSnapFirst(false);
    // Queued but deliberately not flushed: leaving the scope destroys the owner, which must write
    // the image first.
    EXPECT_EQ(owned.sequencer().takeImage(), CSequencer::TakeResult::Queued);
  }
  // The destructor also removes the registration, so a lookup cannot return a sequencer that is
  // gone.
  EXPECT_EQ(sequencerOf(&doc), nullptr);
  EXPECT_TRUE(fs::exists(folder_.path() / "doc" / "Image0001.bmp"));
}

}  // namespace
}  // namespace zorvi::server::testing
