#pragma once
// The server side of the link to the data source: the start handshake, request
// numbers, the handling of every request block, the poll that signals the
// client, and the user's "Acquire!" and "Cancel!". The parts that touch the
// rest of the program (main window, tray, the active camera window, its image
// and settings text) are the virtual operations that CZorviImageServer supplies.
//
// Threads: user-interface thread only (asserted in debug builds): requests arrive as
// sent window messages, the poll from a 500-ms timer and from idle processing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "platform/window.h"
#include "server_link/protocol.h"

namespace zorvi::platform {
class MappingGuard;
}
namespace zorvi::link {
class CMclSharedMemory;
}

namespace zorvi::server {

/// A server that no client has contacted this long after its start handshake
/// ends itself; the environment value below shortens it (tests).
inline constexpr std::uint32_t kOrphanTimeoutMs = 60000;
inline constexpr const char* kOrphanTimeoutVariable = "ZORVI_ORPHAN_TIMEOUT_MS";

class CGrabServer {
 public:
  /// Server states.
  enum State : std::int32_t {
    StateIdle = 0,
    StateGrabWaiting = 1,      // interactive grab, waiting for the user
    StateSettingsWaiting = 2,  // settings session, waiting for the user
    StateSettingsLive = 3,     // settings session with live video running
    StateSettingsStart = 4,    // settings session whose device must still be started
  };

  /// Show commands of ShowState.
  enum ShowCommand : int {
    ShowHide = 0,
    ShowNormal = 5,
    ShowMinimize = 6,  // minimised into the notification area
    ShowRestore = 9,
  };

  /// Writes "HMWND" = 0: the server is starting.
  CGrabServer();
  virtual ~CGrabServer();
  CGrabServer(const CGrabServer&) = delete;
  CGrabServer& operator=(const CGrabServer&) = delete;

  // ---- The program's side (virtual slots, in order) ------------------------
  /// Shows the main window with a show command (6 minimise, 9 restore, ...) and
  /// enables it unless the command is 6.
  virtual void ShowState(int showCommand);
  virtual platform::Hwnd GetMainWindow() = 0;
  virtual void ShowMainWindow() = 0;
  /// Waits for the active camera window's current image and holds it.
  virtual bool WaitForImage() = 0;
  /// The held image: its pixels (nullptr when none), size, bits per pixel and
  /// whether its rows are stored bottom-up.
  virtual const std::uint8_t* GetImage(std::uint32_t& width, std::uint32_t& height,
                                       std::uint32_t& bits, bool& bottomUp) = 0;
  /// Produces the settings text of the active camera window.
  virtual bool GetSettings(std::string& text) = 0;
  virtual void ShowCameraProperties() = 0;
  /// Applies a settings text: 0 ready, 1 no camera window, 2 device not live,
  /// kApplyChoosing: no camera window, and the user is asked to choose one
  /// once the request has been answered (DeviceChoiceEnded tells the end).
  virtual int ApplySettings(const std::string& text) = 0;
  static constexpr int kApplyChoosing = 3;
  virtual void Quit() = 0;

  // ---- Protocol ----------------------------------------------------------------
  /// The start handshake: records the window and timer, writes "HMWND",
  /// "StartTime" and "StartTicks" under `keyName`, sets "StartAppSyncObj".
  bool Start(platform::Hwnd mainWindow, std::uint32_t timerId, const std::string& keyName);
  /// Answer to WM_GRBSRV_NEWID.
  std::intptr_t NewRequestNumber(std::uint32_t ticket);
  /// Answer to WM_GRBSRV_REQUEST.
  std::intptr_t HandleRequest(std::uint32_t ticket, std::uint32_t requestNumber);
  /// True when the timer was the poll timer (and the poll ran).
  bool OnTimer(std::uint32_t timerId);
  void Poll();
  void Acquire();
  void Cancel();
  /// The device selection that a settings request left to open after its
  /// answer has ended; `ready` when a camera is live now. Without one, a grab
  /// that waits for the user is cancelled.
  void DeviceChoiceEnded(bool ready);
  virtual void BringToTop();

  /// Writes the packed bitmap of the taken image to `destination` (at most
  /// `capacity` bytes). False for depths other than 8, 24 and 32, without an
  /// image, or when the bitmap does not fit.
  bool BuildBitmap(std::uint8_t* destination, std::size_t capacity);
  static std::uint64_t BitmapSize(std::uint32_t width, std::uint32_t height, std::uint32_t bits);

  // ---- State, for the program and for tests ------------------------------
  bool deviceReady() const { return deviceReady_; }
  bool deviceChoicePending() const { return deviceChoicePending_; }
  bool cancelRequested() const { return cancelRequested_; }
  std::uint32_t startTicks() const { return startTicks_; }
  bool imageTaken() const { return imageTaken_ != 0; }
  bool hasTakenImage() const { return takenImage_ != nullptr; }
  std::int32_t state() const { return state_; }
  std::uint32_t owner() const { return owner_; }
  const std::vector<std::uint32_t>& clients() const { return clients_; }
  bool noClientYet() const { return noClientYet_; }
  bool sessionActive() const { return sessionActive_; }
  std::uint32_t hostMode() const { return hostMode_; }
  const std::string& settingsText() const { return settingsText_; }
  std::uint32_t imageWidth() const { return imageWidth_; }
  std::uint32_t imageHeight() const { return imageHeight_; }
  std::uint32_t imageBits() const { return imageBits_; }
  bool rawDelivery() const { return rawDelivery_; }
  platform::Hwnd disabledWindow() const { return disabledWindow_; }

 protected:
  /// Starts (or restarts) the poll timer on the timer window; false on failure.
  virtual bool SetPollTimer(platform::Hwnd timerWindow, std::uint32_t timerId,
                            std::uint32_t periodMs) = 0;
  /// Lets go of the held image (the program's counted reference).
  virtual void ReleaseImage() {}

  void setDeviceReady(bool ready) { deviceReady_ = ready; }
  void setDeviceChoicePending(bool pending) { deviceChoicePending_ = pending; }

 private:
  std::intptr_t handleBlock(link::CMclSharedMemory& block);
  /// True when the block of the request being handled faulted (taken away).
  bool blockLost() const;
  /// The session's owner window is gone: the session ends as a close would.
  void endSessionOfLostOwner();
  void runCommand(link::GrabRequest& request, std::uint8_t* data, std::size_t dataCapacity);
  void deliverImage(link::GrabRequest& request, std::uint8_t* data, std::size_t dataCapacity);
  bool takeImage();
  void dropTakenImage();
  void signalEvent(const char* name);
  void addClient(std::uint32_t clientId);

  bool deviceReady_ = false;
  bool deviceChoicePending_ = false;
  bool cancelRequested_ = false;
  std::uint32_t startTicks_ = 0;
  const std::uint8_t* takenImage_ = nullptr;
  std::uint32_t imageTaken_ = 0;
  std::int32_t state_ = StateIdle;
  platform::Hwnd timerWindow_ = 0;
  std::uint32_t timerId_ = 0;
  std::uint32_t owner_ = 0;
  std::vector<std::uint32_t> clients_;
  bool noClientYet_ = true;
  platform::Hwnd disabledWindow_ = 0;
  std::uint32_t windowDisabled_ = 0;
  bool pollGuard_ = false;
  std::uint32_t imageWidth_ = 0;
  std::uint32_t imageHeight_ = 0;
  std::uint32_t imageBits_ = 0;
  bool imageBottomUp_ = false;
  bool rawDelivery_ = false;
  std::string settingsText_;
  bool sessionActive_ = false;
  std::uint32_t hostMode_ = link::HostOther;
  std::uint16_t requestCounter_ = 0;
  bool started_ = false;
  // An event this object had to create to signal it (the client had not opened it
  // yet): kept, set, until the owner's next request, so that the signal is not
  // lost when the client opens the event only after its grab request returned.
  platform::NamedEvent pendingSignal_;
  std::uint32_t orphanTimeoutMs_ = kOrphanTimeoutMs;
  // The guard of the block being handled (requests may nest inside handlers).
  const platform::MappingGuard* blockGuard_ = nullptr;
  platform::NamedEvent startingEvent_;  // "StartAppSyncObj", held while starting
};

}  // namespace zorvi::server
