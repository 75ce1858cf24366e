// The recorder's tool-bar controls follow the active document's recorder.
#include "server/recording/recorder_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>

#include "orbelin/orbelin.h"
#include "server/framework/doc_view.h"
#include "server/framework/language_module.h"
#include "server/recording/avi_dialogs.h"
#include "server/recording/recorder.h"
#include "server/recording/recorder_qt.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;

// Process-wide setup shared by the tests in this program: the Qt application, the language module
// that loadString() reads its texts from, and the camera library.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Both variables are set before InitLibrary() so that they are already in place when the
    // library starts.
    setenv("ZORVI_CAMERAS", "builtin", 1);
    setenv("ZORVI_REAL_CAMERAS", "0", 1);
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and not locals of SetUp().
    static int argc = 1;
    static char name[] = "recorder_controls_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
    // The test needs ZORVI_BIN_DIR in its environment; without it the assertion ends SetUp() here,
    // before the language module and the library are loaded.
    const char* bin = std::getenv("ZORVI_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    ASSERT_TRUE(module_.load(QString::fromLocal8Bit(bin) + "/marvaneloc.rcc")) << "language module";
    ASSERT_TRUE(Orbelin::InitLibrary());
  }
  void TearDown() override {
    // Teardown runs in the reverse order of SetUp(): first the library, then the application.
    Orbelin::ExitLibrary();
    delete app_;
  }

 private:
  QApplication* app_ = nullptr;
  CLanguageModule module_;
};
// The initializer registers the environment before main() runs the tests. GoogleTest takes
// ownership of the object and deletes it, so nothing here may.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Environment without user or event loop: questions get yes, the file dialog counts as cancelled,
// and timers and posted work are dropped. A stop that depends on the timer or on postToGui()
// therefore never happens here; the tests stop the recorder themselves.
class Env : public RecorderEnvironment {
 public:
  MemoryProfileStore store;
  std::wstring folder;
  std::vector<int> messages;
  void showMessage(int id, const std::vector<std::wstring>&) override { messages.push_back(id); }
  bool askYesNo(int, const std::vector<std::wstring>&) override { return true; }
  std::wstring text(int id) override { return loadString(id).toStdWString(); }
  std::optional<std::wstring> chooseSaveFile(const std::wstring&, const std::wstring&) override {
    return std::nullopt;
  }
  bool fileExists(const std::wstring& p) override { return fs::exists(p); }
  bool renameFile(const std::wstring& a, const std::wstring& b) override {
    std::error_code ec;
    fs::rename(a, b, ec);
    return !ec;
  }
  bool removeFile(const std::wstring& p) override {
    std::error_code ec;
    // The error_code overload does not throw; it returns false both for a missing file and for a
    // failed removal.
    return fs::remove(p, ec);
  }
  void setStopTimer(std::int64_t) override {}
  void killStopTimer() override {}
  void postToGui(std::function<void()>) override {}
  IProfileStore& profile() override { return store; }
  std::wstring videosFolder() override { return folder; }
};

// The smallest document the controls can follow: it owns a grabber on a simulated camera and the
// recorder that works on it.
class Doc : public CDocument, public IRecorderOwner, public IRecorderDocument {
 public:
  // The device and its format are chosen before the recorder is built, so the recorder finds a
  // ready device from the start.
  Doc(CEventManager& events, Env& env) : events_(events) {
    grabber_.openDevByDisplayName(L"SimCam 640 (10000001)");
    grabber_.setVideoFormat(L"UYVY (640x480)");
    recorder_ = std::make_unique<CRecorder>(*this, env);
  }
  ~Doc() override {
    // The recorder refers back to this document and its grabber, so it goes first, while both
    // still exist; then live video stops.
    recorder_.reset();
    grabber_.stopLive();
  }
  CRecorder* recorder() override { return recorder_.get(); }
  Orbelin::Grabber& recorderGrabber() override { return grabber_; }
  bool isDeviceReady() const override { return grabber_.isDevValid(); }
  // The earlier live state is not remembered, and popLiveState() does nothing, so video stays
  // stopped after a recording.
  void pushLiveState() override { grabber_.stopLive(); }
  void popLiveState() override {}
  void restoreSink() override {}
  void attachFrameFilters() override {}
  bool startLiveVideo() override { return grabber_.startLive(false); }
  bool frameTimeCorrection() const override { return false; }
  void setLastVideoFile(const std::wstring&) override {}
  // This event is how the controls hear of changes in the recorder; without it they would keep
  // showing the old state.
  void documentChanged() override { events_.fire(DocumentChanged); }

 private:
  CEventManager& events_;
  Orbelin::Grabber grabber_;
  std::unique_ptr<CRecorder> recorder_;
};

class RecorderControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the generated name over the X characters, so the pattern must be a writable
    // array.
    char pattern[] = "/tmp/zorvi-ctl-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    env_.folder = dir_.wstring() + L"/";
    // A stored codec gives each test the same starting point, MJPEG, which several of them check.
    env_.store.writeString(L"LastUsed", L"VideoCodec", L"MJPEG");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Makes doc the active document for all listeners; null stands for no active document. The
  // parameter lives on the stack, so it is valid only during fire().
  void activate(CDocument* doc) {
    EventParam p;
    p.document = doc;
    events_.fire(ActiveDocumentChanged, &p);
  }
  // As fixture members, the event manager and the environment outlive every Doc and control that a
  // test body creates.
  CEventManager events_;
  Env env_;
  fs::path dir_;
};

TEST(RecordingTimeText, HoursMinutesSecondsTenths) {
  struct {
    std::int64_t time;
    // Times count in units of 100 ns, and tenths are cut off, not rounded: 12'500'000 is 1.25 s
    // and shows as 1.2. 37'235'000'000 is 3723.5 s, that is 1 h, 2 min and 3.5 s.
    const char* text;
  } const cases[] = {
      {0, "00:00:00.0"},
      {12'500'000, "00:00:01.2"},
      {37'235'000'000LL, "01:02:03.5"},
      {600'000'000LL, "00:01:00.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recordingTimeText(c.time).toStdString(), c.text) << c.time;
  }
}

TEST_F(RecorderControlsTest, FollowTheActiveDocumentsRecorder) {
  CMediaFileTypeComboBox types(nullptr, &events_);
  CCodecComboBox codecs(nullptr, &events_);
  CAviFileEdit file(nullptr, &events_);
  CAviTimeStatic time(nullptr, &events_);
  activate(nullptr);
  EXPECT_FALSE(types.isEnabled());
  EXPECT_FALSE(codecs.isEnabled());
  EXPECT_TRUE(file.text().isEmpty());
  EXPECT_EQ(file.toolTip(), loadString(63010));

  // Stored before the Doc is built, because its recorder takes the file name from the profile.
  env_.store.writeString(L"LastUsed", L"AviFile", dir_.wstring() + L"/take.avi");
  Doc doc(events_, env_);
  activate(&doc);
  EXPECT_TRUE(types.isEnabled());
  EXPECT_EQ(types.currentText(), "AVI");
  EXPECT_GE(types.count(), 3);
  EXPECT_TRUE(codecs.isEnabled());
  EXPECT_EQ(codecs.currentText(), "MJPEG");
  EXPECT_EQ(codecs.itemText(codecs.count() - 1), loadString(202));
  EXPECT_EQ(file.toolTip().toStdWString(), dir_.wstring() + L"/take.avi");
  EXPECT_EQ(time.text(), "00:00:00.0");

  // The user picks Matroska: the recorder follows and the file name takes its extension.
  const int mkv = types.findText("Matroska");
  ASSERT_GE(mkv, 0);
  types.setCurrentIndex(mkv);
  // setCurrentIndex() alone does not emit activated(), which Qt keeps for choices by the user, so
  // the test emits it by hand.
  emit types.activated(mkv);
  EXPECT_EQ(doc.recorder()->containerName(), L"Matroska");
  EXPECT_EQ(file.toolTip().toStdWString(), dir_.wstring() + L"/take.mkv");
  EXPECT_EQ(codecs.currentText(), "MJPEG");

  const int ffv1 = codecs.findText("FFV1");
  ASSERT_GE(ffv1, 0);
  codecs.setCurrentIndex(ffv1);
  emit codecs.activated(ffv1);
  EXPECT_EQ(doc.recorder()->codecName(), L"FFV1");
  EXPECT_EQ(env_.store.getString(L"LastUsed", L"VideoCodec", L""), L"FFV1");

  // start() leaves the recorder paused, yet the lists are already locked and the time display is
  // already running.
  ASSERT_TRUE(doc.recorder()->start());
  EXPECT_FALSE(types.isEnabled()) << "no file type change while recording";
  EXPECT_FALSE(codecs.isEnabled());
  EXPECT_TRUE(time.isTiming());
  doc.recorder()->stop();
  EXPECT_TRUE(types.isEnabled());
  EXPECT_FALSE(time.isTiming());
  // The document is declared after the controls and so destroyed before them; this detaches them
  // while it still exists.
  activate(nullptr);
}

template <class W>
W* child(QWidget& parent, const char* name) {
  W* w = parent.findChild<W*>(QString::fromLatin1(name));
  // ASSERT_NE works only in functions returning void, so a missing widget is reported by name and
  // null goes back to the caller.
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST_F(RecorderControlsTest, SheetStoresTheStopRulesAndRefusesAZeroTime) {
  Doc doc(events_, env_);
  CRecorder& r = *doc.recorder();
  {
    CAviSheet sheet(r);
    child<QCheckBox>(sheet, "stopByFrames")->setChecked(true);
    child<QSpinBox>(sheet, "stopFrame")->setValue(250);
    child<QCheckBox>(sheet, "stopByTime")->setChecked(true);
    child<QTimeEdit>(sheet, "stopTime")->setTime(QTime(1, 2, 3));
    ASSERT_TRUE(sheet.apply());
  }
  EXPECT_EQ(r.stopRules().stopFrame, 250);
  // 1:02:03 is 3600 + 120 + 3 = 3723 seconds.
  EXPECT_EQ(r.stopRules().stopSecond, 3723);
  EXPECT_EQ(env_.store.getInt(L"LastUsed", L"StopSecond", 0), 3723);
  EXPECT_EQ(env_.store.getInt(L"LastUsed", L"StopByFrame", 0), 1);
  EXPECT_FALSE(env_.store.has(L"LastUsed", L"FrameFilter")) << "thinning is off: no number stored";
  {
    CAviSheet sheet(r);
    // Only the time is changed: stopping by time is still on from the first sheet, which is why
    // zero is refused.
    child<QTimeEdit>(sheet, "stopTime")->setTime(QTime(0, 0, 0));
    EXPECT_FALSE(sheet.apply());
    EXPECT_EQ(env_.messages.back(), kMsgTimeLimitZero);
  }
  EXPECT_EQ(r.stopRules().stopSecond, 3723) << "the refused limit is not taken";
}

TEST_F(RecorderControlsTest, SheetCancelPutsTheOldFormatBack) {
  Doc doc(events_, env_);
  CRecorder& r = *doc.recorder();
  CAviSheet sheet(r);
  auto* codecs = child<QComboBox>(sheet, "codecs");
  const int y800 = codecs->findText("Y800");
  ASSERT_GE(y800, 0);
  codecs->setCurrentIndex(y800);
  emit codecs->activated(y800);
  EXPECT_EQ(r.codecName(), L"Y800") << "a choice applies at once";
  // Since the choice has already reached the recorder, Cancel must actively restore the format
  // that was set when the sheet opened.
  sheet.reject();
  EXPECT_EQ(r.codecName(), L"MJPEG");
}

TEST_F(RecorderControlsTest, StatusDialogRecordsAndStops) {
  CAviStatusDialog dialog(nullptr, &events_);
  activate(nullptr);
  EXPECT_EQ(child<QLabel>(dialog, "codec")->text(), "<Select Device>");
  EXPECT_FALSE(child<QPushButton>(dialog, "1060")->isEnabled());

  env_.store.writeString(L"LastUsed", L"AviFile", dir_.wstring() + L"/status.avi");
  Doc doc(events_, env_);
  activate(&doc);
  EXPECT_EQ(child<QLabel>(dialog, "container")->text(), "AVI");
  EXPECT_EQ(child<QLabel>(dialog, "codec")->text(), "MJPEG");
  EXPECT_FALSE(child<QPushButton>(dialog, "1062")->isEnabled());
  // The buttons are found by number: 1060 records, 1061 pauses, 1062 stops and 1050 opens the
  // settings. Unlike a bare start(), 1060 also lifts the pause.
  child<QPushButton>(dialog, "1060")->click();
  CRecorder& r = *doc.recorder();
  EXPECT_TRUE(r.isRecording());
  EXPECT_FALSE(r.isPaused()) << "record starts and resumes";
  EXPECT_FALSE(child<QPushButton>(dialog, "1050")->isEnabled()) << "no settings while recording";
  child<QPushButton>(dialog, "1061")->click();
  EXPECT_TRUE(r.isPaused());
  child<QPushButton>(dialog, "1062")->click();
  EXPECT_FALSE(r.isRecording());
  EXPECT_TRUE(child<QPushButton>(dialog, "1050")->isEnabled());
  activate(nullptr);
}

TEST_F(RecorderControlsTest, CodecDialogEditsAndKeepsTheSettings) {
  Doc doc(events_, env_);
  CRecorder& r = *doc.recorder();
  ASSERT_TRUE(r.setVideoCodec(L"FFV1", false, false));
  ASSERT_TRUE(r.codecHasDialog());
  installCodecDialog();
  // The dialog is modal: change the key frame interval and accept it once it shows.
  bool seen = false;
  // codecDialog() blocks until the dialog closes, so the work is queued beforehand and runs inside
  // the dialog's own event loop. A failed assertion leaves only the lambda, so seen proves that it
  // reached its end.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr);
    auto spins = modal->findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 1);  // FFV1: key frame interval (its version is a list)
    spins[0]->setValue(50);
    seen = true;
    static_cast<QDialog*>(modal)->accept();
  });
  r.codecDialog();
  EXPECT_TRUE(seen);
  EXPECT_EQ(r.sink()->getCodec()->getOption("keyint"), "50");
  // Every option is stored as a key=value line, including the level that the test did not touch.
  EXPECT_EQ(env_.store.getString(L"LastUsed", L"vid_codec_ffv1", L""), L"level=3\nkeyint=50\n");
  // A new sink with that codec starts from the stored settings.
  ASSERT_TRUE(r.setVideoCodec(L"MJPEG", false, false));
  ASSERT_TRUE(r.setVideoCodec(L"FFV1", false, false));
  EXPECT_EQ(r.sink()->getCodec()->getOption("keyint"), "50");

  QTimer::singleShot(0, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      // 7 differs from the accepted 50, so a value that leaked through Cancel would show below.
      modal->findChildren<QSpinBox*>()[0]->setValue(7);
      static_cast<QDialog*>(modal)->reject();
    }
  });
  r.codecDialog();
  EXPECT_EQ(r.sink()->getCodec()->getOption("keyint"), "50") << "Cancel changes nothing";
}

}  // namespace
}  // namespace zorvi::server
