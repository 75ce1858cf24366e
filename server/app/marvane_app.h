#pragma once
// The application object of the image server: start-up in a host mode, idle
// processing, the document template, the main frame, the image server object,
// the splash window and the end of the program.
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "server/app/zorvi_image_server.h"
#include "server/framework/cmd_target.h"
#include "server/framework/language_module.h"

class QApplication;
class QSocketNotifier;
class QTimer;

namespace zorvi::server {

class CDocTemplate;
class CMainFrame;
class CSplashWindow;
namespace help {
class CHelpSystem;
}

/// Host mode from a command line: 1 for "TVL", 2 for "TWAIN" (tested in that
/// order, anywhere in the text), 0 for neither.
std::uint32_t hostModeFromCommandLine(const QString& commandLine);

class CMarvaneApp : public CCmdTarget {
 public:
  /// Constructs the application (and with it the server object, which writes
  /// "HMWND" = 0). `argc`/`argv` must outlive the object.
  CMarvaneApp(int& argc, char** argv);
  ~CMarvaneApp() override;
  CMarvaneApp(const CMarvaneApp&) = delete;
  CMarvaneApp& operator=(const CMarvaneApp&) = delete;

  /// Start-up; false when the program is to end at once.
  bool InitInstance();
  /// The event loop; returns the exit code (after ExitInstance).
  int Run();
  /// Idle processing: lost documents closed, titles updated, the server poll.
  /// Returns true while more idle processing is wanted.
  bool OnIdle(long count);
  int ExitInstance();

  CZorviImageServer& server() { return server_; }
  CMainFrame* mainFrame() const { return mainFrame_.get(); }
  CDocTemplate* docTemplate() const { return template_.get(); }
  CLanguageModule& language() { return language_; }

  std::uint32_t hostMode() const { return hostMode_; }
  void setHostMode(std::uint32_t mode) { hostMode_ = mode; }
  const QString& appName() const { return appName_; }
  void setAppName(const QString& name) { appName_ = name; }
  /// The folder of the host mode's help set ("help/Zorvi TWAIN" beside the program).
  const QString& helpFilePath() const { return helpFilePath_; }
  const QString& commandLine() const { return commandLine_; }
  /// The program's folder (where the language module and help files lie).
  QString programDir() const;

  /// New command: device selection, then a new camera window. Returns the new
  /// document or nullptr.
  class CMarvaneDoc* OnFileNew();
  void OnAppAbout();

  // ---- Help -----------------------------------------------------------------
  /// Reads the help set in `folder` and routes the help commands to it; without
  /// the set the help commands are disabled and F1 does nothing.
  void installHelp(const QString& folder);
  help::CHelpSystem* helpSystem() const { return help_.get(); }

  // ---- Splash ---------------------------------------------------------------
  /// Shows the splash window and starts the thread that waits for its end and
  /// then asks the main frame for the start handshake.
  void startSplashThread();
  /// Ends the start-up phase: sets the splash event and closes the splash.
  void endSplash();
  bool splashShown() const;

 private:
  void installEventLoopHooks();
  void dispatchPlatformMessages();
  void onAboutToBlock();

  std::unique_ptr<QApplication> qapp_;
  CZorviImageServer server_;
  QString splashFolder_;
  /// External device modules: {module handle, device object}. Nothing adds to it.
  std::vector<std::pair<void*, void*>> externalDevices_;
  std::uint32_t hostMode_ = 0;
  // The splash event: set when the main frame ends the start-up phase.
  std::mutex splashMutex_;
  std::condition_variable splashCv_;
  bool splashEvent_ = false;
  std::thread splashThread_;

  CLanguageModule language_;
  QString appName_;
  QString helpFilePath_;
  QString commandLine_;
  std::unique_ptr<CDocTemplate> template_;
  std::unique_ptr<CMainFrame> mainFrame_;
  std::unique_ptr<CSplashWindow> splash_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* idleTimer_ = nullptr;
  bool activitySinceIdle_ = true;
  bool inputIdleSignalled_ = false;
  bool cameraLibraryInitialised_ = false;
  class EventCounter;
  std::unique_ptr<EventCounter> eventCounter_;
  std::unique_ptr<help::CHelpSystem> help_;
};

}  // namespace zorvi::server
