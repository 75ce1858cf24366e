// The whole image server walked through as a user would: two camera windows on two
// simulated cameras, every tool bar and every menu command once, the files that the
// commands write read back, the configuration saved, the server restarted with its
// windows coming back, and at the end a TWAIN host acquiring through the real data
// source from the restarted server.
//
// With ZORVI_SCREENSHOTS set to a folder the walk also renders the windows it passes
// (offscreen) into PNG files there; tools/screenshots/render uses this for docs/images.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QSlider>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "media_reader.h"
#include "orbelin/properties.h"
#include "orbelin/sim.h"
#include "platform/registry.h"
#include "server/app/main_frame.h"
#include "server/app/marvane_app.h"
#include "server/app/toolbar_dialog.h"
#include "server/camera/device_manager.h"
#include "server/controls/select_device_dialog.h"
#include "server/controls/select_roi_dialog.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/document/save_image_dialog.h"
#include "server/framework/profile.h"
#include "server/framework/resource_ids.h"
#include "server/help/help_system.h"
#include "server/help/help_window.h"
#include "server/histogram/histogram_dlg.h"
#include "server/recording/recorder.h"
#include "server/recording/sequencer.h"
#include "server/recording/sequencer_ui.h"
#include "server_link/protocol.h"
#include "tests/server/host_driver.h"
#include "tests/server/server_support.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server {
namespace {

namespace fs = std::filesystem;

constexpr int kToolBarDialogCommand = 32787;        // "Tool Bars..." of the tool bar menu
constexpr int kApplyDeviceToolBarsCommand = 32901;  // "Apply Device Tool Bars" of that menu

const DeviceIdentity kColour{L"Walk Cam", L"Walk Cam 00000301", L"Walk Cam (00000301)"};
const DeviceIdentity kMono{L"Walk Mono", L"Walk Mono 00000302", L"Walk Mono (00000302)"};

// Runs the event loop until the condition holds, woken by every event and at least
// every 10 ms; false after `seconds`. The loop blocks between events as the program's
// own loop does, so that the program's idle processing runs.
template <class Predicate>
bool pumpUntil(Predicate done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Answers the next modal dialog of type T once it is open; `answered` tells whether
// it was. The answer closes the dialog (the command that opened it then returns).
template <class T>
std::shared_ptr<bool> whenModal(std::function<void(T&)> answer) {
  auto answered = std::make_shared<bool>(false);
  auto* timer = new QTimer(qApp);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, answered] {
    if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      *answered = true;
      answer(*dialog);
    }
  });
  timer->start();
  return answered;
}

// A file dialog answered with a path, as if typed and confirmed.
void answerFileDialog(const QString& path) {
  whenModal<QFileDialog>([path](QFileDialog& dialog) {
    dialog.selectFile(path);
    QMetaObject::invokeMethod(&dialog, "accept");
  });
}

// Chooses `device` in the device selection and presses OK.
std::shared_ptr<bool> chooseDevice(const DeviceIdentity& device) {
  return whenModal<CSelectDeviceDialog>([device](CSelectDeviceDialog& dialog) {
    const auto& records = dialog.records();
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i] == device) {
        dialog.list()->setCurrentRow(static_cast<int>(i));
      }
    }
    dialog.pressOk();
  });
}

// Picks the entry that starts with `text` in a combo box as a click on it would.
bool pick(QComboBox& combo, const QString& text) {
  for (int i = 0; i < combo.count(); ++i) {
    if (combo.itemText(i).startsWith(text)) {
      combo.setCurrentIndex(i);
      emit combo.activated(i);
      return true;
    }
  }
  return false;
}

std::string narrow(const std::wstring& text) {
  return QString::fromStdWString(text).toStdString();
}

// The rendered windows of the walk, when ZORVI_SCREENSHOTS names a folder.
class Screenshots {
 public:
  Screenshots() {
    if (const char* dir = std::getenv("ZORVI_SCREENSHOTS"); dir != nullptr && *dir != '\0') {
      dir_ = dir;
      fs::create_directories(dir_);
    }
  }
  bool enabled() const { return !dir_.empty(); }

  // The main window with every tool window in front of it at its place, as on the
  // screen (the splash left out).
  void desktop(const std::string& name, QWidget* main) {
    if (!enabled()) {
      return;
    }
    QCoreApplication::processEvents();
    std::vector<QWidget*> windows{main};
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w != main && w->isVisible() && w->windowType() != Qt::SplashScreen &&
          w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup) {
        windows.push_back(w);
      }
    }
    QRect area;
    for (QWidget* w : windows) {
      area = area.united(w->geometry());
    }
    QImage picture(area.size(), QImage::Format_RGB32);
    picture.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter painter(&picture);
    for (QWidget* w : windows) {
      painter.drawPixmap(w->geometry().topLeft() - area.topLeft(), w->grab());
    }
    painter.end();
    save(name, picture);
  }

  // The widgets side by side (top-aligned, 12 pixels apart) in one picture.
  void take(const std::string& name, const std::vector<QWidget*>& widgets) {
    if (!enabled()) {
      return;
    }
    QCoreApplication::processEvents();
    std::vector<QPixmap> parts;
    int width = 0;
    int height = 0;
    for (QWidget* w : widgets) {
      if (w == nullptr || !w->isVisible()) {
        continue;
      }
      parts.push_back(w->grab());
      width += parts.back().width() + (parts.size() > 1 ? kGap : 0);
      height = std::max(height, parts.back().height());
    }
    if (parts.empty()) {
      return;
    }
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(0xE8, 0xE8, 0xE8));
    QPainter painter(&picture);
    int x = 0;
    for (const QPixmap& part : parts) {
      painter.drawPixmap(x, 0, part);
      x += part.width() + kGap;
    }
    painter.end();
    save(name, picture);
  }

 private:
  void save(const std::string& name, const QImage& picture) {
    EXPECT_TRUE(picture.save(QString::fromStdString((dir_ / (name + ".png")).string()), "PNG"))
        << name;
  }

  static constexpr int kGap = 12;
  fs::path dir_;
};

class Walkthrough : public test::NamespaceTest {
 public:
  void SetUp() override {
    fs::create_directories(videos_);
    fs::create_directories(pictures_);
    fs::create_directories(configs_);
    fs::create_directories(saved_);
  }

  void TearDown() override {
    host_.reset();
    app_.reset();
    setFolderChooser({});
  }

  // ---- The server ------------------------------------------------------------------
  void startServer() {
    argv_.clear();
    for (std::string& a : args_) {
      argv_.push_back(a.data());
    }
    argv_.push_back(nullptr);
    argc_ = static_cast<int>(args_.size());
    app_ = std::make_unique<CMarvaneApp>(argc_, argv_.data());
    ASSERT_TRUE(app_->InitInstance());
    frame_ = app_->mainFrame();
    ASSERT_NE(frame_, nullptr);
    CMarvaneView::setAcquireRetryMs(20);
  }

  // Runs the program's own event loop (with its idle processing and the messages of
  // its window) and the steps inside it, one after the other until one fails; the
  // loop ends when the steps are done or the program quits.
  void runSession(const std::vector<std::pair<const char*, void (Walkthrough::*)()>>& steps) {
    QTimer::singleShot(0, [this, &steps] {
      // The splash ends at once; then the server writes its window for the clients.
      const bool started = pumpUntil([this] { return app_->server().startTicks() != 0; });
      EXPECT_TRUE(started) << "the start handshake did not come";
      for (const auto& [name, step] : steps) {
        if (!started || HasFatalFailure()) {
          break;
        }
        SCOPED_TRACE(name);
        (this->*step)();
      }
      QCoreApplication::exit(0);
    });
    app_->Run();
  }

  // The user's choices from an earlier session: where videos and pictures go, and a
  // recording that stops by itself after 2 seconds.
  void writeEarlierChoices() {
    const QString lastUsed = QStringLiteral("LastUsed");
    writeProfileString(lastUsed, QStringLiteral("AviDir"), QString::fromStdString(videos_));
    writeProfileString(lastUsed, QStringLiteral("AviFile"),
                       QString::fromStdString((videos_ / "walk.avi").string()));
    writeProfileInt(lastUsed, QStringLiteral("StopByTime"), 1);
    writeProfileInt(lastUsed, QStringLiteral("StopSecond"), 2);
  }

  // Runs a command as the menu or a tool bar button would (only when it is enabled).
  bool command(int id) {
    touched_.insert(id);
    return frame_->OnCommand(id);
  }

  // Clicks the button of a command on a tool bar.
  bool clickToolButton(int toolBarId, int id) {
    QToolBar* bar = frame_->toolBar(toolBarId);
    if (bar == nullptr) {
      return false;
    }
    for (QAction* action : bar->actions()) {
      if (action->data().toInt() == id) {
        auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
        // The user waits for the button to be offered (the program updates its
        // buttons when it becomes idle).
        if (button == nullptr || !pumpUntil([button] { return button->isEnabled(); }, 5)) {
          return false;
        }
        touched_.insert(id);
        toolBarsTouched_.insert(toolBarId);
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
      }
    }
    return false;
  }

  // A control embedded in a tool bar, by its id ("Control<id>") or its object name.
  template <class T>
  T* toolBarControl(int toolBarId, int id, const QString& name = QString()) {
    QToolBar* bar = frame_->toolBar(toolBarId);
    if (bar == nullptr) {
      return nullptr;
    }
    T* control = bar->findChild<T*>(name.isEmpty() ? QStringLiteral("Control%1").arg(id) : name);
    if (control != nullptr) {
      toolBarsTouched_.insert(toolBarId);
    }
    return control;
  }

  std::vector<CMarvaneDoc*> documents() const {
    std::vector<CMarvaneDoc*> docs;
    for (CChildFrame* child : frame_->childFrames()) {
      if (auto* doc = dynamic_cast<CMarvaneDoc*>(child->GetActiveDocument())) {
        docs.push_back(doc);
      }
    }
    return docs;
  }

  CMarvaneDoc* documentOf(const DeviceIdentity& device) const {
    for (CMarvaneDoc* doc : documents()) {
      if (doc->identity() == device) {
        return doc;
      }
    }
    return nullptr;
  }

  void activate(CMarvaneDoc* doc) {
    for (CChildFrame* child : frame_->childFrames()) {
      if (child->GetActiveDocument() == doc) {
        frame_->mdiArea()->setActiveSubWindow(child);
      }
    }
    ASSERT_TRUE(pumpUntil([&] { return frame_->activeDocument() == doc; }));
  }

  // A frame of the camera's current format has arrived since the call.
  bool waitForFrame(CMarvaneDoc* doc, long width, long height) {
    return pumpUntil([&] {
      const CImagePtr image = doc->getCurrentImage();
      if (!image) {
        return false;
      }
      const Orbelin::SIZE size = image->getMemBuffer()->getFrameType().dim();
      return size.cx == width && size.cy == height;
    });
  }

  long brightnessOf(CMarvaneDoc* doc) {
    auto range =
        doc->grabber().getAvailableVCDProperties()->findInterfaceT<Orbelin::IVCDRangeProperty>(
            Orbelin::VCDID_Brightness, Orbelin::VCDElement_Value, Orbelin::IID_IVCDRangeProperty);
    long value = -1;
    if (range) {
      range->getValue(&value);
    }
    return value;
  }

  // Every command of the menu bar's menus (and their submenus).
  std::set<int> menuCommands() const {
    std::set<int> ids;
    std::function<void(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
      for (QAction* action : actions) {
        if (action->menu() != nullptr) {
          walk(action->menu()->actions());
        } else if (!action->isSeparator() && action->data().toInt() != 0) {
          ids.insert(action->data().toInt());
        }
      }
    };
    walk(frame_->menuBar()->actions());
    return ids;
  }

  // A TWAIN host command answered while this thread goes on serving the server's
  // windows (the host's data source talks to the server in this process).
  std::string askHost(const std::string& line, int timeoutMs = 30000) {
    auto answer = std::async(std::launch::async,
                             [this, line, timeoutMs] { return host_->ask(line, timeoutMs); });
    pumpUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              timeoutMs / 1000 + 5);
    return answer.get();
  }

  std::vector<test::MessageBoxRecord> boxes() const {
    return test::readMessageBoxLog(ns.messageBoxLog());
  }

  // ---- The walk --------------------------------------------------------------------

  // Open two camera windows.
  void openTwoCameraWindows() {
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Zorvi TWAIN 2.2 - Image Server"));
    auto first = chooseDevice(kColour);
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_FILE_NEW));
    ASSERT_TRUE(*first);
    auto second = chooseDevice(kMono);
    command(ids::ID_FILE_NEW);
    ASSERT_TRUE(*second);
    ASSERT_EQ(frame_->childFrames().size(), 2u);
    CMarvaneDoc* colour = documentOf(kColour);
    CMarvaneDoc* mono = documentOf(kMono);
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(waitForFrame(colour, 640, 480));
    EXPECT_TRUE(waitForFrame(mono, 640, 480));
    // Each window is titled by its camera; the newest one is active and names itself in
    // the main window's title.
    for (CChildFrame* child : frame_->childFrames()) {
      auto* doc = dynamic_cast<CMarvaneDoc*>(child->GetActiveDocument());
      EXPECT_TRUE(child->windowTitle().startsWith(QString::fromStdWString(doc->identity().name)))
          << child->windowTitle().toStdString();
    }
    EXPECT_EQ(frame_->activeDocument(), mono);
    ASSERT_TRUE(pumpUntil([&] {
      return frame_->windowTitle().contains(QStringLiteral("Walk Mono"));
    })) << frame_->windowTitle().toStdString();
    // The camera windows bring the camera menus.
    EXPECT_TRUE(menuCommands().count(ids::ID_SNAP) == 1);
    command(ids::ID_WINDOW_TILE);
    command(ids::ID_WINDOW_CASCADE);
    command(ids::ID_WINDOW_TILE);
  }

  // Change format and frame rate in the device settings.
  void changeFormatAndRate() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    activate(colour);
    // The device settings first: another format and rate.
    auto answered = whenModal<QDialog>([](QDialog& page) {
      auto* format = page.findChild<QComboBox*>(QStringLiteral("videoFormat"));
      auto* rate = page.findChild<QComboBox*>(QStringLiteral("frameRate"));
      ASSERT_NE(format, nullptr);
      ASSERT_NE(rate, nullptr);
      EXPECT_TRUE(pick(*format, QStringLiteral("Y800 (640x480)")));
      EXPECT_TRUE(pick(*rate, QStringLiteral("30")));
      page.accept();
    });
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_DEVICE, ids::ID_DEVICE_SETTINGS));
    ASSERT_TRUE(*answered);
    EXPECT_EQ(narrow(colour->grabber().getVideoFormat().toStringW()), "Y800 (640x480)");
    EXPECT_NEAR(colour->grabber().getFPS(), 30.0, 0.01);
    EXPECT_TRUE(colour->isLive());
    EXPECT_TRUE(waitForFrame(colour, 640, 480));
    // Then the lists of the device tool bar.
    auto* format = toolBarControl<QComboBox>(ids::IDR_TB_DEVICE, 1117);
    ASSERT_NE(format, nullptr);
    ASSERT_TRUE(pumpUntil([format] {
      return format->isEnabled() && format->currentText().startsWith(QStringLiteral("Y800"));
    })) << "the format list does not show the camera's format";
    ASSERT_TRUE(pick(*format, QStringLiteral("UYVY (320x240)")));
    EXPECT_TRUE(waitForFrame(colour, 320, 240)) << "no frame of the new size";
    auto* rate = toolBarControl<QComboBox>(ids::IDR_TB_DEVICE, 1121);
    ASSERT_NE(rate, nullptr);
    ASSERT_TRUE(pumpUntil([rate] { return rate->isEnabled() && rate->count() > 1; }));
    ASSERT_TRUE(pick(*rate, QStringLiteral(" 15")));
    EXPECT_NEAR(colour->grabber().getFPS(), 15.0, 0.01);
    EXPECT_EQ(narrow(colour->grabber().getVideoFormat().toStringW()), "UYVY (320x240)");
    EXPECT_TRUE(colour->isLive());
    EXPECT_TRUE(
        pumpUntil([rate] { return rate->currentText().startsWith(QStringLiteral(" 15")); }));
  }

  // Zoom in and out.
  void zoomInAndOut() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_ZOOM_IN));
    EXPECT_EQ(colour->getZoom(), 125);
    EXPECT_TRUE(pumpUntil([&] { return colour->GetTitle().contains(QStringLiteral("[125%]")); }))
        << colour->GetTitle().toStdString();
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_ZOOM_OUT));
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_ZOOM_OUT));
    EXPECT_EQ(colour->getZoom(), 75);
    command(ids::ID_ZOOM_IN);
    EXPECT_EQ(colour->getZoom(), 100);
    // Fit to window: the zoom follows the window; again: the stored zoom is back.
    command(ids::ID_VIEW_FIT_WINDOW);
    CMarvaneView* view = frame_->activeView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->fitToWindow());
    command(ids::ID_VIEW_FIT_WINDOW);
    EXPECT_FALSE(view->fitToWindow());
    EXPECT_EQ(colour->getZoom(), 100);
    // Full screen: the live picture alone on the screen; Esc leaves it.
    command(ids::ID_VIEW_FULL_SCREEN);
    EXPECT_TRUE(view->fullScreen());
    QWidget* screen = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && w->isFullScreen()) {
        screen = w;
      }
    }
    ASSERT_NE(screen, nullptr) << "no full-screen window";
    QTest::keyClick(screen, Qt::Key_Escape);
    EXPECT_FALSE(view->fullScreen());
    EXPECT_TRUE(pumpUntil([screen] { return !screen->isVisible(); }));
    // The zoom box of the main tool bar.
    auto* zoom = toolBarControl<QComboBox>(ids::IDR_TB_MAIN, 32885);
    ASSERT_NE(zoom, nullptr);
    ASSERT_TRUE(pumpUntil([zoom] { return zoom->isEnabled(); }));
    ASSERT_TRUE(pick(*zoom, QStringLiteral("200 %")));
    EXPECT_EQ(colour->getZoom(), 200);
    ASSERT_TRUE(pick(*zoom, QStringLiteral("100 %")));
    EXPECT_EQ(colour->getZoom(), 100);
  }

  // Brightness in the property sheet.
  void changeAProperty() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    // The tool bars of the camera's properties, from the tool bar menu.
    command(kApplyDeviceToolBarsCommand);
    for (int bar : {ids::IDR_TB_IMAGEPROPS, ids::IDR_TB_GAIN, ids::IDR_TB_WHITEBALANCE,
                    ids::IDR_TB_COLOR, ids::IDR_TB_FOCUS}) {
      EXPECT_TRUE(frame_->toolBar(bar) != nullptr && frame_->toolBar(bar)->isVisible())
          << "tool bar " << bar << " is hidden for a camera with its properties";
    }
    // The brightness slider of the image properties tool bar, to its lowest value.
    auto* group = toolBarControl<QWidget>(ids::IDR_TB_IMAGEPROPS, 1511);
    ASSERT_NE(group, nullptr) << "no brightness control on the image properties tool bar";
    auto* barSlider = group->findChild<QSlider*>();
    ASSERT_NE(barSlider, nullptr);
    ASSERT_TRUE(pumpUntil([barSlider] { return barSlider->isEnabled(); }));
    QTest::keyClick(barSlider, Qt::Key_Home);
    EXPECT_TRUE(pumpUntil([&] { return brightnessOf(colour) == 0; }))
        << "the camera's brightness is " << brightnessOf(colour);
    // The other property tool bars: one step on the first slider of each.
    for (int bar :
         {ids::IDR_TB_GAIN, ids::IDR_TB_WHITEBALANCE, ids::IDR_TB_COLOR, ids::IDR_TB_FOCUS}) {
      SCOPED_TRACE(bar);
      QToolBar* toolBar = frame_->toolBar(bar);
      ASSERT_NE(toolBar, nullptr);
      EXPECT_TRUE(toolBar->isVisible());
      QSlider* first = nullptr;
      for (QSlider* candidate : toolBar->findChildren<QSlider*>()) {
        if (candidate->isEnabled() && candidate->isVisible()) {
          first = candidate;
          break;
        }
      }
      ASSERT_NE(first, nullptr) << "no slider to move";
      const int before = first->value();
      QTest::keyClick(first, first->value() < first->maximum() ? Qt::Key_PageUp : Qt::Key_PageDown);
      EXPECT_NE(first->value(), before);
      toolBarsTouched_.insert(bar);
    }
    // Then the property sheet: its slider to the highest value; the tool bar follows.
    command(ids::ID_PROPERTIES);
    CMarvaneView* view = frame_->activeView();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->propertySheetVisible());
    const QString name =
        QString::fromStdString(Orbelin::guidToString(Orbelin::VCDID_Brightness) + ":" +
                               Orbelin::guidToString(Orbelin::VCDElement_Value) + "/slider");
    auto* slider = view->propertySheetWindow()->findChild<QSlider*>(name);
    ASSERT_NE(slider, nullptr) << "no brightness slider in the property sheet";
    EXPECT_NE(brightnessOf(colour), 255);
    QTest::keyClick(slider, Qt::Key_End);
    EXPECT_TRUE(pumpUntil([&] { return brightnessOf(colour) == 255; }))
        << "the camera's brightness is " << brightnessOf(colour);
    EXPECT_TRUE(pumpUntil([barSlider] { return barSlider->value() == barSlider->maximum(); }))
        << "the tool bar's slider stays at " << barSlider->value();
    view->propertySheetWindow()->hide();
  }

  // A region of interest from a selection dragged with the mouse and narrowed in the
  // region-of-interest dialog.
  void regionOfInterest() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    CMarvaneView* view = frame_->activeView();
    ASSERT_NE(view, nullptr);
    view->fitFrame();
    command(ids::ID_ROI_MODE);
    ASSERT_TRUE(view->roiMode());
    auto* dialog = frame_->findChild<CSelectROIDialog*>();
    ASSERT_NE(dialog, nullptr) << "selection mode shows no region-of-interest dialog";
    ASSERT_TRUE(pumpUntil([dialog] { return dialog->isVisible(); }));
    // A drag from (40, 40) to (200, 160) at zoom 100 selects that rectangle.
    ASSERT_EQ(view->zoom(), 100);
    const QPoint from = view->videoPos() + QPoint(40, 40);
    const QPoint to = view->videoPos() + QPoint(200, 160);
    ASSERT_EQ(view->toImage(from).x, 40);
    ASSERT_EQ(view->toImage(from).y, 40);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, (from + to) / 2);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    ASSERT_TRUE(view->hasValidSelection());
    const Orbelin::RECT dragged = view->selection();
    EXPECT_EQ(dragged.left, 40);
    EXPECT_EQ(dragged.top, 40);
    EXPECT_EQ(dragged.right, 200);
    EXPECT_EQ(dragged.bottom, 160);
    // The dialog shows it.
    EXPECT_TRUE(pumpUntil([dialog] { return dialog->edit(RoiField::Left)->text() == "40"; }));
    EXPECT_EQ(dialog->edit(RoiField::Top)->text(), QStringLiteral("40"));
    EXPECT_EQ(dialog->edit(RoiField::Width)->text(), QStringLiteral("160"));
    EXPECT_EQ(dialog->edit(RoiField::Height)->text(), QStringLiteral("120"));
    // The selection is drawn into the next frames.
    const auto shown = colour->framesAccepted();
    pumpUntil([&] { return colour->framesAccepted() >= shown + 3; });
    shots_.take("selection-and-roi-dialog", {view->parentWidget(), dialog});
    // A width typed into the dialog narrows the selection while the live picture runs.
    QLineEdit* width = dialog->edit(RoiField::Width);
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("120"));
    EXPECT_TRUE(pumpUntil([view] { return view->selection().right == 160; }))
        << "the typed width was not applied";
    // Apply: the camera delivers the region.
    auto* apply = dialog->findChild<QAbstractButton*>(QString::number(roi_ids::kApply));
    ASSERT_NE(apply, nullptr);
    ASSERT_TRUE(pumpUntil([apply] { return apply->isEnabled(); }));
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_TRUE(colour->hasROI());
    EXPECT_TRUE(waitForFrame(colour, 120, 120)) << "no frame of the region's size";
    // Clear: the whole picture again; the dialog's close ends selection mode.
    auto* clear = dialog->findChild<QAbstractButton*>(QString::number(roi_ids::kClear));
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(pumpUntil([clear] { return clear->isEnabled(); }));
    QTest::mouseClick(clear, Qt::LeftButton);
    EXPECT_FALSE(colour->hasROI());
    EXPECT_TRUE(waitForFrame(colour, 320, 240));
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(view->roiMode());
    EXPECT_FALSE(dialog->isVisible());
  }

  // Pause and snap.
  void pauseAndSnap() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    CMarvaneDoc* mono = documentOf(kMono);
    ASSERT_NE(mono, nullptr);
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_LIVE));
    EXPECT_TRUE(colour->isPaused());
    EXPECT_TRUE(pumpUntil([&] { return !colour->GetTitle().contains(QStringLiteral("[Live]")); }))
        << colour->GetTitle().toStdString();
    command(ids::ID_LIVE);
    EXPECT_FALSE(colour->isPaused());
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_SNAP));
    ASSERT_TRUE(pumpUntil([&] { return colour->isPaused() && !colour->snapPending(); }));
    const CImagePtr frozen = colour->getCurrentImage();
    ASSERT_TRUE(frozen);
    // Frozen: the picture stays while the camera goes on delivering.
    const auto delivered = colour->framesAccepted();
    pumpUntil([&] { return mono->framesAccepted() > 0 && colour->framesAccepted() > delivered; },
              2);
    EXPECT_EQ(colour->getCurrentImage().get(), frozen.get());
    command(ids::ID_LIVE);
    EXPECT_FALSE(colour->isPaused());
  }

  // Record 2 s.
  void recordTwoSeconds() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    CRecorder* recorder = colour->recorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_CAPTURE, kCmdRecord));
    ASSERT_TRUE(recorder->isRecording());
    EXPECT_TRUE(pumpUntil([&] {
      return colour->GetTitle().contains(QStringLiteral("[Recording]"));
    })) << colour->GetTitle().toStdString();
    shots_.desktop("recording", frame_);
    // The recording stops by itself after 2 seconds of recorded time.
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }, 30));
    const fs::path file = fs::path(recorder->fileName());
    ASSERT_TRUE(fs::exists(file)) << file;
    const media_test::FileFacts facts = media_test::readVideoFile(file.string());
    ASSERT_TRUE(facts.opened) << facts.error;
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 240);
    // About 2 s at 15 frames a second (a busy machine drops some or stops a little
    // late); frames of the live camera, in order.
    EXPECT_GE(facts.decodedFrames, 8);
    EXPECT_LE(facts.decodedFrames, 75);
    ASSERT_FALSE(facts.frameNumbers.empty());
    EXPECT_GT(facts.frameNumbers.back(), facts.frameNumbers.front());
    ASSERT_FALSE(facts.times.empty());
    EXPECT_GE(facts.times.back() - facts.times.front(), 1.0);
    EXPECT_LE(facts.times.back() - facts.times.front(), 5.0);
    EXPECT_TRUE(colour->isLive());
  }

  // A sequence of 3 images.
  void takeASequenceOfThree() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    setFolderChooser(
        [this](QWidget*, const QString&) { return QString::fromStdString(pictures_.string()); });
    command(seqids::ID_SEQUENCE_FOLDER);
    // Each take writes the live picture, not a snapped one.
    if (colour->sequencer().settings().snapFirst) {
      command(seqids::ID_SEQUENCE_SNAP);
    }
    EXPECT_FALSE(colour->sequencer().settings().snapFirst);
    // The sequence settings are looked at and left as they are.
    auto looked = whenModal<QDialog>([](QDialog& sheet) { sheet.reject(); });
    command(seqids::ID_SEQUENCE_SETTINGS);
    EXPECT_TRUE(*looked);
    // Three images: "Save Next Image", hot key 1 (the chosen one), "Save Next Image";
    // hot key 2 is not the chosen one and takes nothing.
    // The user takes them while the live picture runs (after the recording the window
    // waits for its next frame), one after the other.
    ASSERT_TRUE(waitForFrame(colour, 320, 240));
    const auto written = colour->sequencer().imagesWritten();
    auto taken = [&](int count) {
      return pumpUntil([&] { return colour->sequencer().imagesWritten() >= written + count; });
    };
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_SEQUENCE, seqids::ID_SEQUENCE_TAKE));
    ASSERT_TRUE(taken(1)) << "Save Next Image wrote nothing";
    command(seqids::ID_SEQUENCE_HOTKEY_0);
    ASSERT_TRUE(taken(2)) << "hot key 1 wrote nothing";
    command(seqids::ID_SEQUENCE_HOTKEY_1);
    command(seqids::ID_SEQUENCE_TAKE);
    ASSERT_TRUE(taken(3)) << "Save Next Image wrote nothing";
    colour->sequencer().flush();
    EXPECT_EQ(colour->sequencer().imagesWritten(), written + 3);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(pictures_)) {
      files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 3u);
    for (const fs::path& file : files) {
      QImageReader reader(QString::fromStdString(file.string()));
      const QImage image = reader.read();
      EXPECT_FALSE(image.isNull()) << file << ": " << reader.errorString().toStdString();
      EXPECT_EQ(image.size(), QSize(320, 240)) << file;
    }
    command(ids::ID_SEQUENCE_STATUS);
    auto* status = frame_->findChild<QDialog*>(QStringLiteral("CSequenceTimerStatusDialog"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->isVisible());
    auto* next = status->findChild<QLabel*>(QStringLiteral("nextFile"));
    ASSERT_NE(next, nullptr);
    // It names the next file of the active camera window's sequence.
    EXPECT_TRUE(pumpUntil([next] { return next->text().contains(QStringLiteral("0004")); }, 5))
        << next->text().toStdString();
    shots_.desktop("sequence", frame_);
    command(ids::ID_SEQUENCE_STATUS);
  }

  // The histogram.
  void openTheHistogram() {
    command(ids::ID_HISTOGRAM);
    ASSERT_TRUE(frame_->histogram().exists());
    QWidget* window = frame_->histogram().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // It shows the counts of the active camera's picture.
    EXPECT_TRUE(pumpUntil([this] { return frame_->histogram().shownGeneration() > 0; }))
        << "the histogram shows no counts";
    shots_.desktop("histogram", frame_);
    command(ids::ID_HISTOGRAM);
    EXPECT_FALSE(frame_->histogram().exists());
  }

  // Status bar off and on.
  void statusBarOffAndOn() {
    command(ids::ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(frame_->statusBar()->isVisible());
    command(ids::ID_VIEW_STATUS_BAR);
    EXPECT_TRUE(frame_->statusBar()->isVisible());
  }

  // About.
  void about() {
    command(ids::ID_APP_ABOUT);
    EXPECT_TRUE(app_->splashShown());
  }

  fs::path savedConfiguration() const { return configs_ / "walk.iscf"; }

  // The tool bar dialog: the focus tool bar hidden and shown again by its check mark.
  void toolBarsThroughTheDialog() {
    command(kToolBarDialogCommand);
    CToolbarDialog* dialog = frame_->toolbarDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pumpUntil([dialog] { return dialog->isVisible(); }));
    QListWidget* list = dialog->list();
    ASSERT_EQ(list->count(), 7);
    // The entries stand for 215, 209, 208, 210, 211, 213 and 206; the focus bar is shown.
    QListWidgetItem* focus = list->item(5);
    ASSERT_EQ(focus->checkState(), Qt::Checked);
    QToolBar* focusBar = frame_->toolBar(ids::IDR_TB_FOCUS);
    ASSERT_NE(focusBar, nullptr);
    EXPECT_TRUE(focusBar->isVisible());
    shots_.desktop("toolbar-dialog", frame_);
    const QRect box = list->visualItemRect(focus);
    const QPoint mark(box.left() + box.height() / 2, box.center().y());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mark);
    EXPECT_EQ(focus->checkState(), Qt::Unchecked);
    EXPECT_FALSE(focusBar->isVisible());
    // The user hid the focus bar: it is not shown by itself any more.
    EXPECT_EQ(getProfileInt(QStringLiteral("LastUsed"), QStringLiteral("SuppressFocusBarHint"), 0),
              1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, mark);
    EXPECT_EQ(focus->checkState(), Qt::Checked);
    EXPECT_TRUE(focusBar->isVisible());
    auto* close = dialog->findChild<QAbstractButton*>(
        QStringLiteral("Control%1").arg(CToolbarDialog::kCloseId));
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_TRUE(pumpUntil([this] {
      return frame_->toolbarDialog() == nullptr || !frame_->toolbarDialog()->isVisible();
    }));
  }

  // Save the frozen image as PNG and read it back.
  void saveAnImage() {
    CMarvaneDoc* colour = documentOf(kColour);
    ASSERT_NE(colour, nullptr);
    activate(colour);
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_SNAP));
    ASSERT_TRUE(pumpUntil([&] { return colour->isPaused() && !colour->snapPending(); }));
    const fs::path file = saved_ / "snapshot.png";
    bool asked = false;
    CImageFileDialog::setRunHook([&](CImageFileDialog& dialog) {
      asked = true;
      dialog.selectType(ImageFileType::Png);
      dialog.selectFile(QString::fromStdString(file.string()));
      return static_cast<int>(QDialog::Accepted);
    });
    command(ids::ID_SAVE_IMAGE);
    CImageFileDialog::setRunHook({});
    EXPECT_TRUE(asked);
    ASSERT_TRUE(fs::exists(file)) << file;
    QImageReader reader(QString::fromStdString(file.string()));
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.size(), QSize(320, 240));
    // The file holds the picture that the window shows (the frame number stamp of the
    // simulated camera is in both).
    const CImagePtr shown = colour->getCurrentImage();
    ASSERT_TRUE(shown);
    // (The camera library's RGB24 rows are bottom-up in B, G, R order.)
    const QImage rgb = image.convertToFormat(QImage::Format_BGR888).mirrored(false, true);
    EXPECT_EQ(Orbelin::Sim::decodeFrameNumber(*shown->getMemBuffer()),
              Orbelin::Sim::decodeFrameNumber(
                  rgb.constBits(), Orbelin::FrameTypeInfo::make(Orbelin::eRGB24, 320, 240)));
    command(ids::ID_LIVE);
    EXPECT_FALSE(colour->isPaused());
  }

  // The help: contents, index, and the page of the main tool bar by "What's This?".
  void useTheHelp() {
    help::CHelpSystem* help = help::CHelpSystem::instance();
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->available()) << "the help pages are not there";
    command(help::ID_HELP_FINDER);
    help::CHelpWindow* window = help->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    const QString contents = window->currentPage();
    EXPECT_FALSE(contents.isEmpty());
    EXPECT_FALSE(window->browser()->toPlainText().isEmpty());
    command(help::ID_HELP_INDEX);
    command(help::ID_CONTEXT_HELP);
    EXPECT_TRUE(help->inContextMode());
    // A click on the free end of the main tool bar asks for its page.
    QToolBar* bar = frame_->toolBar(ids::IDR_TB_MAIN);
    ASSERT_NE(bar, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() - 4, bar->height() / 2));
    EXPECT_FALSE(help->inContextMode());
    EXPECT_NE(window->currentPage(), contents);
    EXPECT_TRUE(window->browser()->toPlainText().contains(QStringLiteral("Main tool bar")))
        << window->currentPage().toStdString();
    shots_.desktop("help", frame_);
    window->close();
  }

  // The main window as it looks now.
  void lookAtTheMainWindow() { shots_.desktop("main-window", frame_); }

  // Save the configuration.
  void saveTheConfiguration() {
    const fs::path saved = savedConfiguration();
    answerFileDialog(QString::fromStdString(saved.string()));
    command(ids::ID_FILE_SAVE);
    ASSERT_TRUE(fs::exists(saved)) << saved;
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Walk Cam"), std::string::npos);
    EXPECT_NE(text.find("Walk Mono"), std::string::npos);
  }

  // Quit: with camera windows open the server keeps them for its next start.
  void quit() {
    defaultConfiguration_ = frame_->defaultConfigurationPath().toStdString();
    command(ids::ID_QUIT_SERVER);
    EXPECT_TRUE(fs::exists(defaultConfiguration_)) << defaultConfiguration_;
  }

  // The windows of the last session are back after a new start.
  void windowsComeBack() {
    ASSERT_TRUE(pumpUntil([this] { return frame_->childFrames().size() == 2; }))
        << "the camera windows did not come back";
    CMarvaneDoc* back = documentOf(kColour);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(documentOf(kMono), nullptr);
    EXPECT_EQ(narrow(back->grabber().getVideoFormat().toStringW()), "UYVY (320x240)");
    EXPECT_TRUE(waitForFrame(back, 320, 240));
    EXPECT_TRUE(back->isLive());
    EXPECT_EQ(brightnessOf(back), 255);
  }

  // The configuration saved by hand loads as well.
  void loadTheConfiguration() {
    answerFileDialog(QString::fromStdString(savedConfiguration().string()));
    command(ids::ID_FILE_OPEN);
    ASSERT_TRUE(pumpUntil([this] { return frame_->childFrames().size() == 2; }));
    EXPECT_NE(documentOf(kColour), nullptr);
    EXPECT_NE(documentOf(kMono), nullptr);
  }

  // Acquire from a TWAIN host.
  void acquireFromATwainHost() {
    CMarvaneDoc* doc = documentOf(kColour);
    ASSERT_NE(doc, nullptr);
    activate(doc);
    host_ = std::make_unique<testing::HostDriver>();
    ASSERT_TRUE(host_->valid());
    ASSERT_EQ(askHost("load"), "loaded=1");
    ASSERT_EQ(testing::field(askHost("open"), "rc"), "0");
    ASSERT_EQ(testing::field(askHost("enable 1234 1"), "rc"), "0");
    // The server waits for the user's "Acquire!".
    ASSERT_TRUE(
        pumpUntil([this] { return app_->server().state() == CGrabServer::StateGrabWaiting; }, 30));
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_ACQUIRE));
    ASSERT_EQ(testing::field(askHost("wait 30000", 40000), "msg"), "XFERREADY");
    const fs::path image = ns.root() / "acquired.bmp";
    const std::string native = askHost("native " + image.string());
    ASSERT_EQ(testing::field(native, "rc"), "6") << native;  // transfer done
    // The host holds the camera's picture as a device-independent bitmap.
    std::ifstream in(image, std::ios::binary);
    const std::vector<unsigned char> dib((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    ASSERT_GE(dib.size(), 40u);
    auto le32 = [&dib](std::size_t at) {
      return static_cast<std::uint32_t>(dib[at] | (dib[at + 1] << 8) | (dib[at + 2] << 16) |
                                        (static_cast<std::uint32_t>(dib[at + 3]) << 24));
    };
    EXPECT_EQ(le32(4), 320u);
    EXPECT_EQ(le32(8), 240u);
    EXPECT_EQ(dib[14], 24);
    EXPECT_EQ(dib.size(), link::bitmapSize(320, 240, 24));
    EXPECT_EQ(testing::field(askHost("endxfer"), "rc"), "0");
    // The next round the user cancels at the server: the host is asked to close.
    ASSERT_TRUE(
        pumpUntil([this] { return app_->server().state() == CGrabServer::StateGrabWaiting; }, 30));
    ASSERT_TRUE(clickToolButton(ids::IDR_TB_MAIN, ids::ID_CANCEL));
    EXPECT_EQ(testing::field(askHost("wait 30000", 40000), "msg"), "CLOSEDSREQ");
    EXPECT_EQ(testing::field(askHost("disable"), "rc"), "0");
    EXPECT_EQ(testing::field(askHost("close"), "rc"), "0");
  }

  // Every menu command and tool bar once.
  void everythingWasTouched() {
    std::set<int> menus = startMenu_;
    const std::set<int> camera = menuCommands();
    menus.insert(camera.begin(), camera.end());
    for (int id : menus) {
      EXPECT_EQ(touched_.count(id), 1u) << "menu command " << id << " was not used";
    }
    // Every tool bar (the external transport's needs a camera that has one): a button
    // pressed, a list chosen from or a slider moved.
    for (int bar : {ids::IDR_TB_MAIN, ids::IDR_TB_DEVICE, ids::IDR_TB_CAPTURE, ids::IDR_TB_SEQUENCE,
                    ids::IDR_TB_IMAGEPROPS, ids::IDR_TB_GAIN, ids::IDR_TB_WHITEBALANCE,
                    ids::IDR_TB_COLOR, ids::IDR_TB_FOCUS}) {
      EXPECT_EQ(toolBarsTouched_.count(bar), 1u) << "tool bar " << bar << " was not used";
    }
    EXPECT_EQ(boxes().size(), 0u) << (boxes().empty() ? std::string() : boxes()[0].text);
  }

  testing::ServerProfile profile_{ns.root(), 0};
  test::ScopedEnv cameras_{"ZORVI_CAMERAS", ZORVI_WALK_CAMERAS};
  test::ScopedEnv real_{"ZORVI_REAL_CAMERAS", "0"};
  // The walk takes longer than a server waits for its first client.
  test::ScopedEnv orphan_{"ZORVI_ORPHAN_TIMEOUT_MS", "600000"};
  const fs::path videos_ = ns.root() / "videos";
  const fs::path pictures_ = ns.root() / "pictures";
  const fs::path configs_ = ns.root() / "configs";
  const fs::path saved_ = ns.root() / "saved";
  std::vector<std::string> args_{"zorvi-twain", "onlyClientStartsServerTWAIN"};
  std::vector<char*> argv_;
  int argc_ = 2;
  std::unique_ptr<CMarvaneApp> app_;
  CMainFrame* frame_ = nullptr;
  std::unique_ptr<testing::HostDriver> host_;
  std::set<int> touched_;
  std::set<int> toolBarsTouched_;
  std::set<int> startMenu_;
  std::string defaultConfiguration_;
  Screenshots shots_;
};

TEST_F(Walkthrough, ASessionFromTwoCameraWindowsToATwainAcquisitionAfterARestart) {
  startServer();
  ASSERT_NE(frame_, nullptr);
  writeEarlierChoices();
  startMenu_ = menuCommands();
  runSession({
      {"open two camera windows", &Walkthrough::openTwoCameraWindows},
      {"change format and frame rate in the device settings", &Walkthrough::changeFormatAndRate},
      {"zoom in and out", &Walkthrough::zoomInAndOut},
      {"brightness in the property sheet", &Walkthrough::changeAProperty},
      {"a region of interest from a selection", &Walkthrough::regionOfInterest},
      {"pause and snap", &Walkthrough::pauseAndSnap},
      {"record 2 s", &Walkthrough::recordTwoSeconds},
      {"a sequence of 3 images", &Walkthrough::takeASequenceOfThree},
      {"the histogram", &Walkthrough::openTheHistogram},
      {"status bar off and on", &Walkthrough::statusBarOffAndOn},
      {"about", &Walkthrough::about},
      {"hide and show tool bars in the tool bar dialog", &Walkthrough::toolBarsThroughTheDialog},
      {"save an image", &Walkthrough::saveAnImage},
      {"the help", &Walkthrough::useTheHelp},
      {"look at the main window", &Walkthrough::lookAtTheMainWindow},
      {"save the configuration", &Walkthrough::saveTheConfiguration},
      {"quit", &Walkthrough::quit},
  });
  if (HasFatalFailure()) {
    return;
  }
  // A new start of the server.
  app_.reset();
  frame_ = nullptr;
  startServer();
  ASSERT_NE(frame_, nullptr);
  runSession({
      {"the windows come back", &Walkthrough::windowsComeBack},
      {"load the configuration", &Walkthrough::loadTheConfiguration},
      {"acquire from a TWAIN host", &Walkthrough::acquireFromATwainHost},
      {"every menu command and tool bar once", &Walkthrough::everythingWasTouched},
  });
}

}  // namespace
}  // namespace zorvi::server
