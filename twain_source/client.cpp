#include "twain_source/client.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/debug_output.h"
#include "platform/message_box.h"
#include "platform/window.h"
#include "platform/window_property.h"
#include "twain_source/host_bitmap.h"
#include "twain_source/session.h"

// Leak checkers: blocks that live as long as the host window on purpose.
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));

namespace zorvi::twain {

namespace pf = zorvi::platform;
using client::ClientError;
using client::Reply;
using client::WaitOutcome;

namespace {

/// The window-property blocks (and the settings they hold) belong to the host
/// window, not to the session or the library: they are never freed while the
/// process lives. Only the property table, which a leak checker cannot see,
/// points at them.
void keepForProcess(pf::GlobalHandle handle) {
  if (handle != nullptr && __lsan_ignore_object != nullptr)
    __lsan_ignore_object(handle);
}

void debug(std::string_view line) {
  pf::outputDebugString(line);
}

void message(std::string_view text, std::string_view caption, std::uint32_t style) {
  pf::messageBox(text, caption, style);
}

class Client {
 public:
  Client(const ClientHooks& hooks, TW_HANDLE hostWindow)
      : hooks_(hooks),
        hostWindow_(reinterpret_cast<pf::ForeignWindow>(hostWindow)),
        clientId_(pf::standInWindow(hostWindow_)),
        server_(clientId_, hooks.cancelRequested) {}

  int run();

 private:
  enum class Next {
    GoOn,     // offer the next grab
    Stop,     // end the thread normally (the session is closed at the server)
    ExitNow,  // the host cancelled: the session is closed already
  };
  struct Round {
    Next next;
    int exitCode;
  };

  bool attachServer();
  Round acquireRound(GrabberData& grabber);
  /// Asks the host to close the source and ends the rounds.
  Round stop(int exitCode) {
    notify(MSG_CLOSEDSREQ);
    return {Next::Stop, exitCode};
  }
  Round grabFailed(ClientError error);
  /// The host disabled the source: the session ends at the server, the thread at once.
  Round cancelledRound();
  /// What the host's bitmap of an image of `bits` is made of: the image's own
  /// pixel type when the host allows it, else the one it allows (converted);
  /// that type becomes ICAP_PIXELTYPE's current value. Nothing after telling
  /// the user when neither fits.
  std::optional<HostPixels> hostPixelsFor(std::uint32_t bits);
  void keepSettings(GrabberData& grabber, const std::vector<std::uint8_t>& text);
  bool cancelled() const { return server_.cancelled(); }
  void notify(TW_UINT16 msg) {
    if (hooks_.notifyHost)
      hooks_.notifyHost(msg);
  }

  const ClientHooks& hooks_;
  pf::ForeignWindow hostWindow_;
  pf::Hwnd clientId_;
  client::ServerClient server_;
};

// ---- The link on the host window --------------------------------------------------

bool Client::attachServer() {
  if (clientId_ == 0)
    return false;
  auto handle = reinterpret_cast<pf::GlobalHandle>(pf::getProp(hostWindow_, kServerDataProperty));
  bool fresh = false;
  if (handle == nullptr) {
    handle = pf::globalAlloc(sizeof(ServerData));
    if (handle == nullptr)
      return false;
    keepForProcess(handle);
    if (!pf::setProp(hostWindow_, kServerDataProperty, reinterpret_cast<std::uintptr_t>(handle))) {
      pf::globalFree(handle);
      return false;
    }
    fresh = true;
  }
  auto* stored = static_cast<ServerData*>(pf::globalLock(handle));
  if (stored == nullptr || pf::globalSize(handle) < sizeof(ServerData)) {
    if (stored)
      pf::globalUnlock(handle);
    if (fresh) {
      pf::removeProp(hostWindow_, kServerDataProperty);
      pf::globalFree(handle);
    }
    return false;
  }
  if (fresh) {
    *stored = ServerData{};
    stored->ClientId = clientId_;
    stored->HostWindow = clientId_;
  }
  ServerData record = *stored;
  const bool ok = server_.attach(record);
  if (ok)
    *stored = record;
  pf::globalUnlock(handle);
  return ok;
}

// ---- Rounds --------------------------------------------------------------------------

Client::Round Client::grabFailed(ClientError error) {
  switch (error) {
    case client::kClientOk:
      debug("GrbServerError\n");
      debug("\nError GRAB!\n");
      break;
    case client::kClientServerGone:
      debug("\nError Timeout!\n");
      break;
    default:
      debug("GrbClientError\n");
      debug("\nError GRAB!\n");
      break;
  }
  return stop(1);
}

Client::Round Client::cancelledRound() {
  debug("\nEXIT THREAD in EVENT LOOP\n");
  if (!server_.closeRound().ok())
    debug("\nError: Couldn't send close command to server\n");
  return {Next::ExitNow, 0};
}

std::optional<HostPixels> Client::hostPixelsFor(std::uint32_t bits) {
  TW_UINT16 own = 0;
  if (bits == 8)
    own = TWPT_GRAY;
  if (bits == 24 || bits == 32)
    own = TWPT_RGB;
  if (own == 0)
    return HostPixels::AsDelivered;  // other depths are passed on unchecked
  CapabilityTable& capabilities = hooks_.session->capabilities();
  const std::vector<TW_UINT16> allowed = capabilities.allowedPixelTypes();
  auto allows = [&allowed](TW_UINT16 type) {
    return std::find(allowed.begin(), allowed.end(), type) != allowed.end();
  };
  if (allows(own)) {
    capabilities.setCurrentPixelType(own);
    return HostPixels::AsDelivered;
  }
  // Grey asked for and colour delivered, or the reverse: converted here.
  const TW_UINT16 other = own == TWPT_GRAY ? TWPT_RGB : TWPT_GRAY;
  if (allows(other)) {
    capabilities.setCurrentPixelType(other);
    return other == TWPT_GRAY ? HostPixels::Grey : HostPixels::Rgb;
  }
  message("The Application does not support this image format!", "Transfer Error", pf::MbIconError);
  return std::nullopt;
}

void Client::keepSettings(GrabberData& grabber, const std::vector<std::uint8_t>& text) {
  if (grabber.Settings != nullptr)
    pf::globalFree(grabber.Settings);
  grabber.Settings = nullptr;
  grabber.SettingsLength = 0;
  pf::GlobalHandle block = pf::globalAlloc(text.size());
  keepForProcess(block);
  void* at = block ? pf::globalLock(block) : nullptr;
  if (at != nullptr) {
    std::memcpy(at, text.data(), text.size());
    pf::globalUnlock(block);
    grabber.Settings = block;
    grabber.SettingsLength = static_cast<std::uint32_t>(text.size());
  } else if (block != nullptr) {
    pf::globalFree(block);
  }
}

Client::Round Client::acquireRound(GrabberData& grabber) {
  Session& session = *hooks_.session;
  server_.beginRound();

  // 1. The server.
  if (!attachServer()) {
    if (cancelled())
      return cancelledRound();  // the host disabled while the server was looked for
    debug("\nCannot load server!\n");
    message("Cannot load Image Server!", "Error", pf::MbIconError);
    return stop(1);
  }

  // 2. The settings the user left last time at this host window.
  const std::uint8_t* settings = nullptr;
  std::uint32_t settingsLength = 0;
  if (grabber.Settings != nullptr) {
    settings = static_cast<const std::uint8_t*>(pf::globalLock(grabber.Settings));
    if (settings == nullptr) {
      debug("\nError during set settings!\n");
      return stop(1);
    }
    settingsLength =
        std::min<std::size_t>(grabber.SettingsLength, pf::globalSize(grabber.Settings));
  }
  const Reply applied = server_.setSettings(std::span(settings, settingsLength));
  if (grabber.Settings != nullptr)
    pf::globalUnlock(grabber.Settings);
  if (applied.status == Reply::Status::Cancelled)
    return cancelledRound();
  if (applied.status == Reply::Status::TimedOut)
    return grabFailed(client::kClientServerGone);  // a hung server: no grab either
  if (!applied.ok()) {
    debug("Error SET_SETTING!\n");
    // A failure of the client's own goes on with the grab; the server's answer decides.
    if (applied.error == client::kClientOk) {
      if (applied.header.Result == link::kReturnBusy) {
        session.setServerBusy();
        return stop(2);
      }
      if (applied.header.Result == link::kResultSettingsNotApplied)
        return stop(1);
      return {Next::GoOn, 0};
    }
  }

  // 3. The grab, and the user's decision at the server.
  const Reply grabbed = server_.grab(grabber.Interactive, clientId_);
  if (grabbed.status == Reply::Status::Cancelled)
    return cancelledRound();
  if (!grabbed.ok())
    return grabFailed(grabbed.error);
  if (grabbed.cancelled())
    return stop(0);
  switch (server_.waitForGrab()) {
    case WaitOutcome::Ready:
      break;
    case WaitOutcome::Cancelled:
      return cancelledRound();
    case WaitOutcome::ServerGone:
    case WaitOutcome::TimedOut:
      return grabFailed(client::kClientServerGone);
    case WaitOutcome::NoEvent:
      return grabFailed(client::kClientNoEvent);
  }

  // 4. The image.
  client::ImageReply image = server_.getImage();
  if (image.status == Reply::Status::Cancelled)
    return cancelledRound();
  if (!image.ok())
    return grabFailed(image.error);
  if (image.cancelled())
    return stop(0);
  const std::optional<HostPixels> pixels = hostPixelsFor(image.bits());
  if (!pixels)
    return {Next::GoOn, 0};  // the next round offers the grab again

  // 5. The host's bitmap, then the announcement.
  const BuildResult built = buildHostBitmap(image.image, image.available, image.width(),
                                            image.height(), image.bits(), *pixels);
  image.release();
  if (built.status != BuildStatus::Ok) {
    if (built.status == BuildStatus::NoMemory) {
      message("Failed to create DIB!", "error", pf::MbIconError);
    } else {
      debug("\nError: the image does not match its format!\n");
    }
    // No image to announce; the next round offers the grab again.
    return {Next::GoOn, 0};
  }
  session.image().offer(built.bitmap);
  notify(MSG_XFERREADY);

  // 6. The settings the user left, for the next round.
  const client::SettingsReply left = server_.getSettings();
  if (left.ok() && !left.cancelled() && !left.text.empty())
    keepSettings(grabber, left.text);
  return {Next::GoOn, 0};
}

int Client::run() {
  auto handle = reinterpret_cast<pf::GlobalHandle>(pf::getProp(hostWindow_, kGrabberDataProperty));
  bool fresh = false;
  if (handle == nullptr) {
    handle = pf::globalAlloc(sizeof(GrabberData));
    keepForProcess(handle);
    if (handle != nullptr &&
        !pf::setProp(hostWindow_, kGrabberDataProperty, reinterpret_cast<std::uintptr_t>(handle))) {
      pf::globalFree(handle);
      handle = nullptr;
    }
    fresh = true;
  }
  auto* grabber = handle ? static_cast<GrabberData*>(pf::globalLock(handle)) : nullptr;
  if (grabber == nullptr || pf::globalSize(handle) < sizeof(GrabberData)) {
    // Without its record the thread has nowhere to keep the user's settings:
    // it runs no rounds and asks the host to close.
    if (grabber)
      pf::globalUnlock(handle);
    debug("\nError: no GrabberData record!\n");
    notify(MSG_CLOSEDSREQ);
    return 1;
  }
  if (fresh) {
    grabber->Interactive = 1;
    grabber->SettingsLength = 0;
    grabber->Settings = nullptr;
  }

  Round round{Next::GoOn, 0};
  for (;;) {
    round = acquireRound(*grabber);
    if (round.next != Next::GoOn)
      break;
    if (cancelled())  // the host disabled the source while the round ran
      break;
    if (!server_.serverAlive(server_.link())) {
      if (cancelled())  // the ping was cut short by the host's disable
        break;
      notify(MSG_CLOSEDSREQ);
      pf::globalUnlock(handle);
      return 1;
    }
  }
  pf::globalUnlock(handle);
  if (round.next == Next::ExitNow)
    return round.exitCode;
  debug("\nNORMAL Termination of Thread!\n");
  if (!server_.close().ok())
    debug("\nError: Couldn't send close command to server (Normal Termination)\n");
  return round.exitCode;
}

}  // namespace

int runClientThread(const ClientHooks& hooks, TW_HANDLE hostWindow) {
  Client client(hooks, hostWindow);
  return client.run();
}

}  // namespace zorvi::twain
