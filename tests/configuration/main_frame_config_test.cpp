// The main frame's configuration files with the real application, documents and views
// on simulated cameras under the offscreen platform: the file a fixed session writes,
// a session saved and brought back by a new program, and what a load refuses.
#include <gtest/gtest.h>

#include <QEvent>
#include <QFile>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QProgressDialog>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/properties.h"
#include "server/app/configuration.h"
#include "server/app/main_frame.h"
#include "server/app/marvane_app.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

// The tests rewrite saved files by searching for these names as literal text, for example the
// unique name inside its element, and the golden file was written from the same session. Renaming
// a device here therefore means changing those search strings and the golden file too.
const DeviceIdentity kCam{L"State Cam", L"State Cam 00000201", L"State Cam (00000201)"};
const DeviceIdentity kSoft{L"State Soft", L"State Soft 00000203", L"State Soft (00000203)"};

// Binary mode keeps carriage returns and line feeds as they are, so comparisons are byte for byte.
// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the whole text is on disk before
// a test asks the frame to load it. An existing file is replaced; a missing folder is not created.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Stays at -1 when the camera offers no brightness range, so two windows without the property
// still compare equal.
long brightnessOf(CMarvaneDoc& doc) {
  const auto range =
      doc.grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDRangeProperty>(
          Orbelin::VCDID_Brightness, Orbelin::VCDElement_Value, Orbelin::IID_IVCDRangeProperty);
  long value = -1;
  if (range) {
    range->getValue(&value);
  }
  return value;
}

/// A camera window as the tests compare it.
struct Window {
  std::wstring unique;
  std::string format;
  bool hasROI = false;
  // Compared even when hasROI is false, so a rectangle left behind in a document also shows up as
  // a difference.
  Orbelin::RECT roi{};
  int zoom = 0;
  long brightness = 0;
  // The child frame's place inside the MDI area, not a screen position.
  QRect geometry;
  // The rectangle is compared edge by edge. Flip, rotation and denoise are not part of a Window:
  // tests that care about them ask the document or compare the saved file's bytes.
  bool operator==(const Window& o) const {
    return unique == o.unique && format == o.format && hasROI == o.hasROI &&
           roi.left == o.roi.left && roi.top == o.roi.top && roi.right == o.roi.right &&
           roi.bottom == o.roi.bottom && zoom == o.zoom && brightness == o.brightness &&
           geometry == o.geometry;
  }
};

// googletest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as Window.
void PrintTo(const Window& w, std::ostream* os) {
  *os << QString::fromStdWString(w.unique).toStdString() << " " << w.format << " zoom " << w.zoom
      << " brightness " << w.brightness << " roi " << w.hasROI << " at " << w.geometry.x() << ","
      << w.geometry.y() << " " << w.geometry.width() << "x" << w.geometry.height();
}

/// Watches the progress dialogs shown over a window: their range and every value.
class ProgressWatch : public QObject {
 public:
  // Events of the parent pass through eventFilter() from here on. Qt drops the filter when the
  // watch is destroyed, so a watch on the stack may end before the window does.
  explicit ProgressWatch(QWidget& parent) { parent.installEventFilter(this); }
  // A copy of what the dialog showed, readable after the dialog itself is gone.
  struct Seen {
    QString name;
    int maximum = -1;
    std::vector<int> values;
  };
  std::vector<Seen> seen;

 protected:
  // Waits for ChildPolished because a ChildAdded event can arrive while the child is still being
  // constructed, when the cast to QProgressDialog would fail. The event is passed on, so the
  // window behaves as it would unwatched.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildPolished) {
      auto* dialog = qobject_cast<QProgressDialog*>(static_cast<QChildEvent*>(event)->child());
      if (dialog != nullptr && !watching_.contains(dialog)) {
        watching_.push_back(dialog);
        // The current value goes in first, since valueChanged reports later changes and would
        // leave out the starting 0.
        seen.push_back({dialog->objectName(), dialog->maximum(), {dialog->value()}});
        // The slot keeps an index and not a reference, because a later dialog's push_back may move
        // the elements of the vector.
        const std::size_t index = seen.size() - 1;
        // QProgressDialog has no signal for its value, so the bar inside it is observed.
        if (auto* bar = dialog->findChild<QProgressBar*>()) {
          connect(bar, &QProgressBar::valueChanged, this,
                  [this, index](int value) { seen[index].values.push_back(value); });
        }
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  // Used to recognise a dialog already recorded; the pointers are compared and not followed.
  QList<QObject*> watching_;
};

// Runs the application in a private namespace, with settings, cameras and message box log
// redirected. The environment members are set during construction, before SetUp() starts the
// program, and are restored after TearDown() has destroyed it.
class MainFrameConfiguration : public test::NamespaceTest {
 protected:
  // The settings file has to be in place before startProgram(), because the application is
  // initialised there. The folders come first, as a file stream does not create them.
  void SetUp() override {
    std::filesystem::create_directories(ns.root() / "config" / "Kelvaro");
    std::ofstream(ns.root() / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
        << "[Splash]\nDurationMs=0\n";
    startProgram();
  }
  void TearDown() override { app_.reset(); }

  // Also serves as a restart in the middle of a test. The old application is destroyed before the
  // next is built, so the two never overlap, and document or frame pointers taken earlier are
  // dangling afterwards. A failed ASSERT here leaves this function, not the calling test.
  void startProgram() {
    app_.reset();
    argv_.clear();
    for (std::string& a : args_) {
      argv_.push_back(a.data());
    }
    // An argument vector ends with a null pointer, which argc_ does not count: two arguments give
    // three entries.
    argv_.push_back(nullptr);
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->mainFrame();
    ASSERT_NE(frame_, nullptr);
    frame_->showNormal();
    // A fixed size and position make the main window's saved placement the same in each run, which
    // the golden file depends on.
    frame_->setGeometry(100, 50, 640, 600);
  }

  // Returns null when the document, its device or its view cannot be had, so callers check the
  // result before using it.
  CMarvaneDoc* open(const DeviceIdentity& device, const QRect& geometry) {
    auto* doc = static_cast<CMarvaneDoc*>(app_->docTemplate()->OpenDocumentFile(true));
    if (doc == nullptr || !doc->switchToDevice(device, true, /*silent=*/true, true) ||
        doc->view() == nullptr) {
      return nullptr;
    }
    QMdiSubWindow* child = doc->view()->GetParentFrame();
    // A maximised or minimised child would not keep the geometry set next, so it is made normal
    // first.
    child->showNormal();
    child->setGeometry(geometry);
    // Activation raises the window, so the document opened last ends up on top and is the active
    // one.
    frame_->mdiArea()->setActiveSubWindow(child);
    return doc;
  }

  /// The fixed session of the golden file: two camera windows, the second on top.
  void openFixedSession() {
    CMarvaneDoc* first = open(kCam, QRect(0, 0, 300, 250));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->setVideoFormat(L"UYVY (640x480)", true));
    first->toggleFlipV();
    // The rectangle is 320 by 240 pixels (330 - 10 and 260 - 20) and lies inside the 640x480
    // format chosen above.
    first->selectROI({10, 20, 330, 260});
    first->view()->setZoom(50);
    CMarvaneDoc* second = open(kSoft, QRect(40, 30, 320, 240));
    ASSERT_NE(second, nullptr);
    // Differs from the first window's settings on purpose of the comparison: settings given to the
    // wrong device on load would be noticed.
    second->setRotation(180);
    second->setDenoise(4);
  }

  /// The camera windows from the bottom of the window order to the top.
  std::vector<Window> windows() const {
    std::vector<Window> list;
    std::vector<CChildFrame*> frames = frame_->childFrames();
    // Walks the frames backwards to get the bottom window first, so index 0 is the first window of
    // the fixed session and index 1 the second.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
      // A frame without a camera document is left out, so the list can be shorter than the list of
      // frames.
      auto* doc = dynamic_cast<CMarvaneDoc*>((*it)->GetActiveDocument());
      if (doc == nullptr) {
        continue;
      }
      Window w;
      w.unique = doc->identity().uniqueName;
      w.format = doc->grabber().getVideoFormat().toString();
      w.hasROI = doc->hasROI();
      w.roi = doc->getROIRect();
      w.zoom = doc->getZoom();
      w.brightness = brightnessOf(*doc);
      w.geometry = (*it)->geometry();
      list.push_back(w);
    }
    return list;
  }

  std::filesystem::path folder() const { return frame_->configurationFolder().toStdString(); }
  std::filesystem::path defaultPath() const {
    return frame_->defaultConfigurationPath().toStdString();
  }
  // Reads the log afresh on each call, and the log grows during a test. A test that expects a box
  // from one step compares with the count taken before it.
  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }

  test::ScopedEnv config_{"XDG_CONFIG_HOME", (ns.root() / "config").string()};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", ZORVI_CONFIGURATION_CAMERAS};
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  // argv_ points into these strings, so they must stay unchanged while an application is running.
  std::vector<std::string> args_{"zorvi_main_frame_config_test", "onlyClientStartsServerTWAIN"};
  std::vector<char*> argv_;
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
  // Not owned; it is replaced on each startProgram().
  CMainFrame* frame_ = nullptr;
};

TEST_F(MainFrameConfiguration, AFixedSessionWritesTheGoldenFile) {
  openFixedSession();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  const std::string written = readFile(defaultPath());
  const std::string golden = readFile(ZORVI_DEFAULT_ISCF_GOLDEN);
  if (written != golden) {
    // Leaves the differing output in the temporary folder, where it can be compared with the
    // golden file.
    writeFile(std::filesystem::path(::testing::TempDir()) / "default.iscf", written);
  }
  EXPECT_EQ(written, golden) << "written:\n" << written;
}

TEST_F(MainFrameConfiguration, ASavedSessionComesBackInANewProgram) {
  openFixedSession();
  // Holds copies, which outlive the documents destroyed by the restart below.
  const std::vector<Window> before = windows();
  ASSERT_EQ(before.size(), 2u);
  const QRect mainGeometry = frame_->geometry();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  const std::string saved = readFile(defaultPath());

  startProgram();
  // Moves the new window away from the saved place, so that the geometry check proves the load put
  // it back.
  frame_->setGeometry(10, 10, 800, 600);
  ASSERT_TRUE(frame_->LoadConfiguration(frame_->defaultConfigurationPath(), /*silent=*/false));
  EXPECT_EQ(windows(), before);
  EXPECT_EQ(frame_->geometry(), mainGeometry);
  ASSERT_NE(frame_->activeDocument(), nullptr);
  // The second window was on top when saved, so it has to be the active one again.
  EXPECT_TRUE(frame_->activeDocument()->identity() == kSoft);
  EXPECT_EQ(frame_->activeDocument()->getRotation(), 180);
  EXPECT_EQ(frame_->activeDocument()->getDenoise(), 4);
  EXPECT_TRUE(boxes().empty());
  // Saved again, the file is the same.
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  // The byte comparison also covers what Window leaves out, such as the vertical flip of the first
  // camera.
  EXPECT_EQ(readFile(defaultPath()), saved);
}

TEST_F(MainFrameConfiguration, OlderVersionsLoadOtherTextsAreRefusedWithNothingChanged) {
  openFixedSession();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  const std::string saved = readFile(defaultPath());
  const std::vector<Window> before = windows();
  // Replaces the first match only. If the saved text lacks `from`, std::string::replace throws and
  // the test fails instead of loading an unchanged file. The variants share one path, each
  // overwriting the last.
  const auto variant = [&](const std::string& from, const std::string& to) {
    std::string text = saved;
    text.replace(text.find(from), from.size(), to);
    const std::filesystem::path path = folder() / "variant.marvanef";
    writeFile(path, text);
    return QString::fromStdString(path.string());
  };
  struct Case {
    const char* from;
    const char* to;
    bool loads;
    const char* box;  // the start of the message shown, or null
  } cases[] = {
      {"version=\"1.2\"", "version=\"1.1\"", true, nullptr},
      {"version=\"1.2\"", "version=\"1.0\"", true, nullptr},
      {"version=\"1.2\"", "version=\"1.3\"", false, "The configuration file was written by"},
      {"version=\"1.2\"", "", false, "The configuration file could not be read"},
      {"<marvanef", "<other", false, nullptr},  // not XML any more: no message
  };
  for (const Case& c : cases) {
    const std::size_t shown = boxes().size();
    // Silent loads report a wrong root or version all the same.
    EXPECT_EQ(frame_->LoadConfiguration(variant(c.from, c.to), /*silent=*/true), c.loads) << c.to;
    // Holds for both outcomes: an accepted variant brings back the same session, and a refused one
    // must leave the open windows untouched.
    EXPECT_EQ(windows(), before) << c.to;
    const auto log = boxes();
    if (c.box != nullptr) {
      ASSERT_EQ(log.size(), shown + 1) << c.to;
      // rfind with position 0 can match at the start alone, so this is a "starts with" test.
      EXPECT_EQ(log.back().text.rfind(c.box, 0), 0u) << log.back().text;
    } else {
      EXPECT_EQ(log.size(), shown) << c.to;
    }
  }
}

TEST_F(MainFrameConfiguration, PlacementsBelongToTheirOwnDevice) {
  openFixedSession();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  std::string text = readFile(defaultPath());
  // A third window between the two, without a placement; the main placement cut short.
  const std::string third =
      "<device name=\"State Cam\"><unique>State Cam 00000202</unique></device>";
  const std::size_t second = text.find("<device name=\"State Soft\"");
  ASSERT_NE(second, std::string::npos);
  text.insert(second, third);
  // The offset just behind the first placement tag, which belongs to the main window. It lies
  // ahead of the inserted device, so it still fits the text when the file is read again below.
  const std::size_t main = text.find("<windowplacement>") + std::string("<windowplacement>").size();
  text.erase(main, 1);  // 87 digits
  const std::filesystem::path path = folder() / "three.marvanef";
  writeFile(path, text);

  const std::vector<Window> before = windows();
  const QRect mainGeometry(20, 20, 700, 600);
  // Differs from the saved 100, 50, 640 by 600, so an unchanged geometry shows that the damaged
  // placement was ignored while the load itself succeeded.
  frame_->setGeometry(mainGeometry);
  ASSERT_TRUE(frame_->LoadConfiguration(QString::fromStdString(path.string()), true));
  const std::vector<Window> after = windows();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1].unique, L"State Cam 00000202");
  // Were placements matched by position, the second one in the file would go to the inserted
  // window and this one would get none.
  EXPECT_EQ(after[2], before[1]);  // its own placement, not the missing one's
  EXPECT_EQ(frame_->geometry(), mainGeometry);

  // 89 digits are as wrong as 87.
  text = readFile(defaultPath());
  text.insert(main, "0");
  writeFile(path, text);
  ASSERT_TRUE(frame_->LoadConfiguration(QString::fromStdString(path.string()), true));
  EXPECT_EQ(frame_->geometry(), mainGeometry);
}

TEST_F(MainFrameConfiguration, CrLfFilesLoadAndAMinimisedWindowIsSavedAsNormal) {
  openFixedSession();
  frame_->showMinimized();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  const std::string saved = readFile(defaultPath());
  const std::size_t start =
      saved.find("<windowplacement>") + std::string("<windowplacement>").size();
  // 88 hex digits are the 44 bytes of a placement structure.
  const auto placement = config::placementFromHex(saved.substr(start, 88));
  ASSERT_TRUE(placement.has_value());
  EXPECT_EQ(placement->showCmd, config::kShowNormal);

  // Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb".
  std::string crlf;
  for (char c : saved) {
    if (c == '\n') {
      crlf += '\r';
    }
    crlf += c;
  }
  const std::filesystem::path path = folder() / "crlf.marvanef";
  writeFile(path, crlf);
  const std::vector<Window> before = windows();
  ASSERT_TRUE(frame_->LoadConfiguration(QString::fromStdString(path.string()), true));
  EXPECT_EQ(windows(), before);
}

TEST_F(MainFrameConfiguration, ExternalDeviceElementsAreKept) {
  std::string text = readFile(ZORVI_CONFIGURATION_GOLDEN);
  const std::filesystem::path path = folder() / "external.marvanef";
  writeFile(path, text);
  ASSERT_TRUE(frame_->LoadConfiguration(QString::fromStdString(path.string()), true));
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  const std::string saved = readFile(defaultPath());
  // The whole start tag is searched for, so the attributes must come back with their values and in
  // this order.
  const std::string external = "<device name=\"Turntable\" visible=\"1\" port=\"2\">";
  EXPECT_NE(saved.find(external), std::string::npos) << saved;
  EXPECT_NE(saved.find("<speed>5</speed>"), std::string::npos);
}

TEST_F(MainFrameConfiguration, LoadShowsItsProgressUnlessSilent) {
  openFixedSession();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  // Installed after the save, so what it sees comes from the two loads. The silent one runs first
  // and must leave the record empty.
  ProgressWatch watch(*frame_);
  ASSERT_TRUE(frame_->LoadConfiguration(frame_->defaultConfigurationPath(), /*silent=*/true));
  EXPECT_TRUE(watch.seen.empty());
  ASSERT_TRUE(frame_->LoadConfiguration(frame_->defaultConfigurationPath(), /*silent=*/false));
  ASSERT_EQ(watch.seen.size(), 1u);
  const ProgressWatch::Seen& progress = watch.seen[0];
  EXPECT_EQ(progress.name, QStringLiteral("105"));
  // 8 for this session of two windows.
  EXPECT_EQ(progress.maximum, 3 * 2 + 2);
  std::vector<int> steps;
  for (int i = 0; i <= 3 * 2 + 2; ++i) {
    steps.push_back(i);
  }
  // Expects 0 to 8, nine values in order; a skipped, repeated or backward step fails.
  EXPECT_EQ(progress.values, steps);
  // The loads ran with the session still open, so two windows means they were replaced and not
  // added to.
  EXPECT_EQ(windows().size(), 2u);
}

TEST_F(MainFrameConfiguration, AWindowWhoseDeviceDoesNotOpenIsClosed) {
  openFixedSession();
  ASSERT_TRUE(frame_->SaveConfiguration(frame_->defaultConfigurationPath()));
  std::string text = readFile(defaultPath());
  // Both the name and the unique name are changed, so neither can still lead to the first camera.
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"name=\"State Cam\"", "name=\"Gone\""},
        {"<unique>State Cam 00000201</unique>", "<unique>Gone 1</unique>"}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), to);
  }
  const std::filesystem::path path = folder() / "gone.marvanef";
  writeFile(path, text);
  const std::vector<Window> before = windows();
  // One device that fails to open does not make the load fail; its window is dropped and the rest
  // is restored.
  ASSERT_TRUE(frame_->LoadConfiguration(QString::fromStdString(path.string()), true));
  const std::vector<Window> after = windows();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], before[1]);
  ASSERT_NE(frame_->activeDocument(), nullptr);
  EXPECT_TRUE(frame_->activeDocument()->identity() == kSoft);
}

}  // namespace
}  // namespace zorvi::server
