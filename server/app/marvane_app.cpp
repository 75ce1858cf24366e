/*
 * Takes the server process from start-up through its event loop to shutdown. InitInstance runs
 * ordered checks and returns false at the first that fails; Run then installs the loop hooks,
 * executes the Qt loop and finishes in ExitInstance. The hooks drive OnIdle: a filter marks
 * activity, the dispatcher's aboutToBlock signal arms a zero-interval timer, and its timeout polls
 * the server and refreshes titles and commands. A second thread sleeps on the splash event and,
 * once endSplash or the destructor sets it, posts the handshake message to the main frame.
 */
#include "server/app/marvane_app.h"

#include <clocale>

#include <dlfcn.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>
#include <ctime>

#include "platform/process.h"
#include "platform/window.h"
#include "server/app/camera_library.h"
#include "server/app/main_frame.h"
#include "server/app/splash_window.h"
#include "server/app/title_bar_style.h"
#include "server/camera/event_manager.h"
#include "server/camera/threads.h"
#include "server/controls/device_dialog.h"
#include "server/controls/device_selectors.h"
#include "server/controls/select_device_dialog.h"
#include "server/document/child_frame.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"
#include "server/framework/profile.h"
#include "server/framework/qt_message_box.h"
#include "server/framework/resource_ids.h"
#include "server/framework/server_message_box.h"
#include "server/help/help_system.h"
#include "server_link/protocol.h"

namespace zorvi::server {
namespace {

constexpr const char* kStartCaption = "Zorvi TWAIN";
constexpr const char* kProductText = "Zorvi TWAIN 2.2";

// std::atexit takes a plain function without arguments or result; this wrapper has that shape
// whatever exitCameraLibrary returns.
void exitCameraLibraryAtExit() {
  exitCameraLibrary();
}

int startMessage(const QString& text, std::uint32_t style) {
  return showMessage(text, QString::fromLatin1(kStartCaption), style);
}

}  // namespace

/// Counts the events of the program so that idle processing runs once after
/// each burst of activity, as it does when a message queue drains.
class CMarvaneApp::EventCounter : public QObject {
 public:
  explicit EventCounter(CMarvaneApp& app) : app_(app) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The timer's own events and those sent during an idle pass must not count as activity, or
    // each pass would arm the next and the loop would not come to rest.
    if (!inIdle && watched != app_.idleTimer_ &&
        !(event->type() == QEvent::Timer && watched == app_.idleTimer_)) {
      app_.activitySinceIdle_ = true;
    }
    // False lets the event go on to its receiver; the filter only watches.
    return false;
  }
  bool inIdle = false;

 private:
  CMarvaneApp& app_;
};

std::uint32_t hostModeFromCommandLine(const QString& commandLine) {
  if (commandLine.contains(QString::fromLatin1(link::kHostModeWordTarvel))) {
    return link::HostTarvel;
  }
  if (commandLine.contains(QString::fromLatin1(link::kHostModeWordTwain))) {
    return link::HostTwain;
  }
  return 0;
}

// qapp_ is declared before server_, so the QApplication exists when the server object is built and
// outlives it. server_ receives a reference to an unfinished object: the members declared after it
// are not constructed yet.
CMarvaneApp::CMarvaneApp(int& argc, char** argv)
    : qapp_(std::make_unique<QApplication>(argc, argv)), server_(*this) {
  // The one user-interface thread (thread checks and the hand-off of library threads).
  setGuiThread();
  // Numbers written or read as text (frame rates, XML attributes, profile values, the
  // settings text) look the same under every user locale: QApplication has just taken
  // the locale from the environment, so the numeric part goes back to "C".
  std::setlocale(LC_NUMERIC, "C");
  QLocale::setDefault(QLocale::c());
  // Registered ahead of initCameraLibrary, so it also runs at a normal process end after
  // InitInstance has stopped at an earlier check.
  std::atexit(&exitCameraLibraryAtExit);
  // Starts at 1: argv[0] is the program's path, and a mode word in a folder name must not select a
  // host mode. QApplication has already removed the options it handles itself.
  QStringList words;
  for (int i = 1; i < argc; ++i) {
    words << QString::fromLocal8Bit(argv[i]);
  }
  commandLine_ = words.join(' ');
  // Closing the last window must not end the server; the loop runs until something asks it to
  // quit.
  qapp_->setQuitOnLastWindowClosed(false);
  qapp_->setStyle(new CTitleBarIconStyle());  // the application owns it
  installQtMessageBoxes();
  onCommand(ids::ID_FILE_NEW, [this] { OnFileNew(); });
  onCommand(ids::ID_APP_ABOUT, [this] { OnAppAbout(); });
}

CMarvaneApp::~CMarvaneApp() {
  {
    // The waiting thread reads mainFrame_ and the splash members, so it is released and joined
    // before any of them goes. Destroying a std::thread that is still joinable would terminate the
    // program.
    std::lock_guard lock(splashMutex_);
    splashEvent_ = true;
  }
  splashCv_.notify_all();
  if (splashThread_.joinable()) {
    splashThread_.join();
  }
  if (qapp_) {
    // Without a call to Run there is no filter, and Qt ignores the request.
    qapp_->removeEventFilter(eventCounter_.get());
  }
  // Both handlers are static to the view class and capture this object, so they must not outlive
  // it.
  CMarvaneView::setAcquireHandler(nullptr);
  CMarvaneView::setAcquireEnabled(nullptr);
  splash_.reset();
  template_.reset();
  mainFrame_.reset();
  setMessageBoxHandler(nullptr);
  clearGuiThread();
}

QString CMarvaneApp::programDir() const {
  return QCoreApplication::applicationDirPath();
}

bool CMarvaneApp::InitInstance() {
  // 1. The language module.
  if (!language_.load(QDir(programDir()).filePath(CLanguageModule::fileName()))) {
    startMessage(QStringLiteral("Error: Unable to load language file"),
                 platform::MbOk | platform::MbIconError);
    return false;
  }
  // 2. Only a client starts the server.
  if (!commandLine_.contains(QString::fromLatin1(link::kCommandLineKeyword))) {
    startMessage(QStringLiteral("This Application cannot be started directly!"), platform::MbOk);
    return false;
  }
  // 3. Host mode.
  hostMode_ = hostModeFromCommandLine(commandLine_);
  if (hostMode_ == 0) {
    startMessage(QStringLiteral("Host Application not supported"), platform::MbOk);
    return false;
  }
  // 4. The frame filters the program cannot do without.
  for (const char* name : {"DeBayer", "DeNoise", "Rotate Flip"}) {
    if (!requiredFilterAvailable(name)) {
      startMessage(language_.format(ids::IDS_FILTER_MISSING,
                                    {QString::fromLatin1(name), QString::fromLatin1(kProductText)}),
                   platform::MbOk | platform::MbIconError);
      return false;
    }
  }
  // 5. Help set.
  helpFilePath_ = QDir(programDir())
                      .filePath(hostMode_ == link::HostTarvel ? QStringLiteral("help/Zorvi Tarvel")
                                                              : QStringLiteral("help/Zorvi TWAIN"));
  installHelp(helpFilePath_);
  // 6. Pseudo-random numbers.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  // 7. The registry profile.
  QCoreApplication::setOrganizationName(QString::fromLatin1(kProfileOrganisation));
  QCoreApplication::setApplicationName(QString::fromLatin1(kProfileApplication));
  // 8. The camera library.
  if (!initCameraLibrary()) {
    return false;
  }
  cameraLibraryInitialised_ = true;
  // 9. The document template of the camera windows.
  template_ = std::make_unique<CDocTemplate>(
      ids::IDR_CAMERATYPE, [] { return std::make_unique<CMarvaneDoc>(); },
      [] { return new CChildFrame(); },
      [](CDocument* doc) { return new CMarvaneView(static_cast<CMarvaneDoc*>(doc)); });
  CMarvaneView::setAcquireHandler([this] { server_.Acquire(); });
  // "Acquire!" is offered while a client waits for the user's decision.
  CMarvaneView::setAcquireEnabled([this] {
    const int state = server_.state();
    return state == CGrabServer::StateGrabWaiting || state == CGrabServer::StateSettingsWaiting ||
           state == CGrabServer::StateSettingsLive;
  });
  // 10. In host mode 1 the splash comes first.
  if (hostMode_ == link::HostTarvel) {
    // The thread may start while mainFrame_ is still null, since it reads the pointer only after
    // splashEvent_ is set.
    startSplashThread();
  }
  // 11. The main frame.
  mainFrame_ = std::make_unique<CMainFrame>(*this);
  if (!mainFrame_->Create()) {
    return false;
  }
  template_->setMdiArea(mainFrame_->mdiArea());
  // The device settings dialog for the documents, and the device list's message
  // after a switch that went live.
  installDeviceDialog();
  // The handle is captured by value, so the poster keeps no pointer to the frame or to this
  // object.
  setMainWindowPoster([window = mainFrame_->hwnd()](int message) {
    platform::postMessage(window, static_cast<std::uint32_t>(message), 0, 0);
  });
  // 12. Titles of the host mode.
  mainFrame_->SetHostMode(hostMode_);
  if (hostMode_ == link::HostTwain) {
    startSplashThread();
  }
  // 13. No camera window is active yet.
  CEventManager::instance().fire(ActiveDocumentChanged);
  // 14. Show the window and start the start-up timers.
  if (platform::startedMinimised()) {
    mainFrame_->showMinimized();
  } else {
    mainFrame_->show();
  }
  // Posted, not called: the notifier that Run installs picks the message up once the loop is
  // going.
  platform::postMessage(mainFrame_->hwnd(), ids::WM_STARTUP_TIMER, 0, 0);
  return true;
}

void CMarvaneApp::installEventLoopHooks() {
  // Messages sent to the main frame's window are handled between other events,
  // also inside modal dialogs.
  notifier_ = new QSocketNotifier(platform::MessageDispatcher::instance().fd(),
                                  QSocketNotifier::Read, qapp_.get());
  QObject::connect(notifier_, &QSocketNotifier::activated, qapp_.get(),
                   [this] { dispatchPlatformMessages(); });

  idleTimer_ = new QTimer(qapp_.get());
  idleTimer_->setSingleShot(true);
  idleTimer_->setInterval(0);
  QObject::connect(idleTimer_, &QTimer::timeout, qapp_.get(), [this] {
    eventCounter_->inIdle = true;
    // Eight is only an upper limit: OnIdle returns true for count 0 and false for count 1, so a
    // pass makes two calls.
    for (long count = 0; count < 8; ++count) {
      if (!OnIdle(count)) {
        break;
      }
    }
    eventCounter_->inIdle = false;
    if (!inputIdleSignalled_) {
      inputIdleSignalled_ = true;
      platform::signalInputIdle();
    }
  });
  eventCounter_ = std::make_unique<EventCounter>(*this);
  qapp_->installEventFilter(eventCounter_.get());
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                   qapp_.get(), [this] { onAboutToBlock(); });
}

void CMarvaneApp::onAboutToBlock() {
  // However many events came in, one pass follows. The flag is cleared before the timer starts, so
  // an event arriving before the timeout sets it again and earns another pass. It begins as true,
  // which gives the first pass without any event.
  if (activitySinceIdle_ && idleTimer_ != nullptr && !idleTimer_->isActive()) {
    activitySinceIdle_ = false;
    idleTimer_->start();
  }
}

void CMarvaneApp::dispatchPlatformMessages() {
  platform::MessageDispatcher::instance().dispatch();
}

int CMarvaneApp::Run() {
  installEventLoopHooks();
  qapp_->exec();
  return ExitInstance();
}

bool CMarvaneApp::OnIdle(long count) {
  if (count == 0) {
    if (template_) {
      for (CDocument* doc : template_->documents()) {
        // The cast holds because the template's factory makes CMarvaneDoc objects.
        auto* camera = static_cast<CMarvaneDoc*>(doc);
        if (camera->isDeviceLost()) {
          // The box naming the device comes first (at most once); the window closes
          // once the user has dismissed it.
          if (camera->reportDeviceLoss()) {
            camera->OnCloseDocument();
          }
        } else {
          camera->updateTitle();
        }
      }
    }
    // Polled before the commands are updated, so their state follows from what the poll left
    // behind.
    server_.Poll();
    if (mainFrame_) {
      mainFrame_->UpdateCmdUI();
      mainFrame_->UpdateFrameTitle();
    }
    return true;
  }
  return false;
}

int CMarvaneApp::ExitInstance() {
  for (auto& [module, device] : externalDevices_) {
    if (module == nullptr) {
      continue;
    }
    using DeleteFn = void (*)(void*);
    // The device is deleted by its own module, so this must happen before dlclose unloads that
    // code.
    if (auto fn = reinterpret_cast<DeleteFn>(dlsym(module, "deleteExternalDeviceDLL"))) {
      fn(device);
    }
    dlclose(module);
  }
  externalDevices_.clear();
  // Documents close while the main frame and its MDI area still exist; the destructor removes
  // those later.
  if (template_) {
    template_->CloseAllDocuments();
  }
  // The exit code is 0 whatever value ended the event loop.
  return 0;
}

CMarvaneDoc* CMarvaneApp::OnFileNew() {
  CSelectDeviceDialog dialog(mainFrame_.get());
  const DeviceIdentity chosen = dialog.run();
  CMarvaneDoc* doc = nullptr;
  if (!chosen.empty() && template_) {
    doc = static_cast<CMarvaneDoc*>(template_->OpenDocumentFile(true));
    if (doc != nullptr) {
      doc->switchToDevice(chosen, /*startLive=*/true, /*silent=*/false, /*notify=*/true);
      if (CView* view = doc->GetFirstView(); view != nullptr && view->GetParentFrame()) {
        view->GetParentFrame()->showMaximized();
        mainFrame_->mdiArea()->setActiveSubWindow(view->GetParentFrame());
      }
    }
  }
  // After a cancelled choice with no camera window open, listeners are told once more to look at
  // the active document.
  if (template_ && !template_->hasDocuments()) {
    CEventManager::instance().fire(ActiveDocumentChanged);
  }
  return doc;
}

void CMarvaneApp::OnAppAbout() {
  // endSplash closes the window without deleting it, so the start-up splash is reused here if
  // there was one.
  if (!splash_) {
    splash_ = std::make_unique<CSplashWindow>(language_);
  }
  splash_->show();
  splash_->raise();
  QTimer::singleShot(4000, splash_.get(), [this] {
    if (splash_) {
      splash_->hide();
    }
  });
}

void CMarvaneApp::installHelp(const QString& folder) {
  help_.reset();
  help_ = std::make_unique<help::CHelpSystem>(folder);
  for (const int id : {help::ID_HELP_INDEX, help::ID_HELP_FINDER, help::ID_CONTEXT_HELP,
                       help::ID_HELP, help::ID_DEFAULT_HELP}) {
    // The handlers look help_ up when they run, so they follow a help set installed later.
    onCommand(id, [this, id] { help_->execute(id); });
    onUpdate(id, [this](CCmdUI& ui) { ui.Enable(help_->available()); });
  }
}

void CMarvaneApp::startSplashThread() {
  if (!splash_) {
    splash_ = std::make_unique<CSplashWindow>(language_);
  }
  splash_->show();
  // A thread already started stays joinable until the destructor joins it; assigning over it would
  // terminate the program. A second call therefore only shows the window.
  if (splashThread_.joinable()) {
    return;
  }
  splashThread_ = std::thread([this] {
    std::unique_lock lock(splashMutex_);
    // The predicate guards against spurious wake-ups and returns at once if the event was set
    // before the thread got here.
    splashCv_.wait(lock, [this] { return splashEvent_; });
    const platform::Hwnd window = mainFrame_ ? mainFrame_->hwnd() : 0;
    // The lock is released first so that posting does not hold up endSplash.
    lock.unlock();
    if (window != 0) {
      platform::postMessage(window, link::kWmStartHandshake, 0, 0);
    }
  });
}

void CMarvaneApp::endSplash() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the waiter's
    // test and its sleep. The flag is not reset, so the handshake is posted at most once. Call
    // this on the GUI thread, as it closes a widget.
    std::lock_guard lock(splashMutex_);
    splashEvent_ = true;
  }
  splashCv_.notify_all();
  if (splash_) {
    splash_->close();
  }
}

bool CMarvaneApp::splashShown() const {
  return splash_ && splash_->isVisible();
}

}  // namespace zorvi::server
