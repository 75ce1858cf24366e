#pragma once
// The client side of the image server link, for any front door that lets a
// program acquire through the image server (the TWAIN data source, and others
// that speak another imaging interface). It finds the running server through
// "HMWND" or starts the program in "LoadPath", and exchanges one command at a
// time: every operation sends what the protocol asks for and returns a typed
// result; the waits for the user return a typed outcome. It knows nothing of
// the front door's own interface: what to do with an outcome (tell the host,
// build its bitmap, keep the settings text) is the caller's.
//
// Thread rule: one ServerClient belongs to one thread (the front door's client
// thread); only the cancel flag it watches is set from another thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_event.h"
#include "server_link/protocol.h"
#include "server_link/shared_memory.h"

namespace zorvi::client {

/// What a front door keeps of the server it talks to, between sessions. The
/// layout is the 20-byte "ServerData" record of the data source.
struct ServerLink {
  std::uint32_t Connected;     // 1 once a server has been reached through this record
  std::uint32_t ClientId;      // the window that identifies the client to the server
  std::uint32_t HostWindow;    // the window that carries the record
  std::uint32_t ServerWindow;  // "HMWND"
  std::uint32_t StartTicks;    // the server's start ticket
};
static_assert(sizeof(ServerLink) == 20);

/// Upper bounds on what the client reserves for a server's announcement.
inline constexpr std::uint32_t kMaxSettingsLength = link::kMaxSettingsLength;
inline constexpr std::uint64_t kMaxImageBytes = 1ull << 30;

/// The client's own error code of a failed command (the "ClientError" field).
enum ClientError : std::uint32_t {
  kClientOk = 0,
  kClientServerGone = 1,  // the server stopped answering while the client waited
  kClientNoBlock = 2,     // the block could not be created, or a buffer not allocated
  kClientNoSettingsLength = 3,
  kClientNoFormat = 4,
  kClientBadReturn = 6,  // WM_GRBSRV_REQUEST gave an unexpected value, or no answer
  kClientImageAfterGrab = 7,
  kClientNoEvent = 8,
  kClientNothingDelivered = 9,
};

/// The result of one command.
struct Reply {
  enum class Status {
    Done,         // the server handled it; header.Result says how
    Busy,         // another client holds the session (header.Result is 1)
    WrongTicket,  // the server was restarted since its ticket was read
    BadVersion,   // the server does not speak this protocol (the user was told)
    TimedOut,     // the server did not answer in time: it hangs (error kClientServerGone)
    Cancelled,    // the client's cancel cut the exchange short
    Failed,       // the client could not complete the exchange: see error
  };
  Status status = Status::Failed;
  link::GrabRequest header{};  // the reply header as the server left it
  ClientError error = kClientOk;

  /// The command did what was asked, or the user cancelled it at the server.
  bool ok() const {
    return status == Status::Done &&
           (header.Result == link::kResultOk || header.Result == link::kResultCancelled);
  }
  bool cancelled() const {
    return status == Status::Done && header.Result == link::kResultCancelled;
  }
};

/// GRBSRV_CMD_GET_IMAGE: the image stays in its still-mapped block until the
/// caller has copied it (release() or the destructor destroys the block).
struct ImageReply : Reply {
  std::unique_ptr<link::CMclSharedMemory> block;
  const std::uint8_t* image = nullptr;  // the packed bitmap in the block
  std::size_t available = 0;            // bytes of it inside the block
  std::uint32_t width() const { return header.ImageWidth; }
  std::uint32_t height() const { return header.ImageHeight; }
  std::uint32_t bits() const { return header.ImageBits; }
  void release() {
    block.reset();
    image = nullptr;
    available = 0;
  }
};

/// GRBSRV_CMD_GET_SETTINGS: a copy of the delivered settings text.
struct SettingsReply : Reply {
  std::vector<std::uint8_t> text;
};

/// How a wait for the user ended.
enum class WaitOutcome {
  Ready,       // the server signalled: the image (or the settings) can be fetched
  Cancelled,   // the front door was told to stop (its cancel flag or "ClientCancelSyncObj")
  ServerGone,  // the ping failed: no window, or the server died
  TimedOut,    // the ping had no answer in time: the server hangs
  NoEvent,     // the events could not be made
};

class ServerClient {
 public:
  /// `clientId` identifies the client to the server (a window of ours);
  /// `cancelRequested`, when given, is set by another thread together with
  /// "ClientCancelSyncObj" to make the client stop. Every send is bounded in
  /// time (the link's kClient...TimeoutMs) and, but for GRBSRV_CMD_CLOSE, ends
  /// when "ClientCancelSyncObj" is set. A front door whose cancel must not
  /// reach other clients of the same user names an event of its own
  /// (manual-reset) in `cancelEventName`; it is then the event that is watched.
  explicit ServerClient(std::uint32_t clientId, const std::atomic<bool>* cancelRequested = nullptr,
                        std::string_view cancelEventName = link::kClientCancelEventName);

  std::uint32_t clientId() const { return clientId_; }
  /// The cancel flag is set, or the cancel event ("ClientCancelSyncObj") is.
  bool cancelled() const;
  /// The cancel event's name.
  const std::string& cancelEventName() const { return cancelEventName_; }
  /// The link the commands go through.
  const ServerLink& link() const { return link_; }
  void setLink(const ServerLink& link) { link_ = link; }

  // ---- Finding and starting the server ---------------------------------------
  /// The server window exists and answers a ping (through `link`).
  bool serverAlive(const ServerLink& link);
  /// Reads "HMWND" (waiting for the start event when it is 0) and "StartTicks"
  /// into `link` and checks the server. Shows the protocol's messages.
  bool connectServer(ServerLink& link);
  /// Starts the program in "LoadPath" and waits until it is input-idle.
  bool startServer();
  /// Reuses a connected link when its server answers, else finds the running
  /// server, else starts one. On success `link` is connected and becomes the
  /// link the commands use.
  bool attach(ServerLink& link);

  // ---- One acquisition round ------------------------------------------------
  // The commands of one round share one request record, as the protocol's
  // client always did: beginRound() zeroes it.
  void beginRound() { round_ = link::GrabRequest{}; }
  /// GRBSRV_CMD_SET_SETTINGS with the text (empty: none).
  Reply setSettings(std::span<const std::uint8_t> text);
  /// GRBSRV_CMD_GRAB, bitmap form. Interactive (not 0): the server shows
  /// itself and keeps `hostWindow` disabled while the user decides.
  Reply grab(std::uint32_t interactive, std::uint32_t hostWindow);
  /// Waits for "GrabSyncObj" after a grab, pinging the server every second.
  WaitOutcome waitForGrab();
  /// GRBSRV_CMD_GET_FORMAT then GRBSRV_CMD_GET_IMAGE.
  ImageReply getImage();
  /// GRBSRV_CMD_SETTINGS_LENGTH then GRBSRV_CMD_GET_SETTINGS.
  SettingsReply getSettings();
  /// GRBSRV_CMD_BEGIN_SETTINGS: a settings session at the server.
  Reply beginSettings(bool startDevice, std::uint32_t hostWindow);
  /// Waits for "SettingSyncObj" after beginSettings, pinging every second.
  WaitOutcome waitForSettings();
  /// GRBSRV_CMD_CLOSE with the round's record (the round ends early).
  Reply closeRound();

  // ---- Outside a round ------------------------------------------------------
  Reply ping();
  /// GRBSRV_CMD_CLOSE on a fresh record: the session ends.
  Reply close();

 private:
  struct Exchange;
  Exchange exchange(link::GrabRequest& request, std::uint64_t dataSize,
                    std::span<const std::uint8_t> text);
  Reply call(link::GrabRequest& request, std::span<const std::uint8_t> text = {});
  ImageReply fetchImage(link::GrabRequest& request);
  SettingsReply fetchSettings(link::GrabRequest& request);
  WaitOutcome pingOutcome();
  bool waitForStartApp(std::uint32_t limitMs);

  std::uint32_t clientId_;
  const std::atomic<bool>* cancelRequested_;
  std::string cancelEventName_;
  mutable platform::NamedEvent cancelEvent_;  // "ClientCancelSyncObj" or the front door's own
  ServerLink link_{};
  link::GrabRequest round_{};
};

// ---- Registry helpers of the link ------------------------------------------------

/// A REG_DWORD or a decimal string of at most 30 bytes; -1 when missing or
/// unreadable.
std::int64_t readServerNumber(bool localMachine, std::string_view name);
/// Writes a REG_DWORD (creating the key); the value, or -1 on failure.
std::int64_t writeServerNumber(bool localMachine, std::string_view name, std::uint32_t value);
/// A REG_SZ shorter than `size`; empty when missing, unreadable or too long.
std::string readServerString(bool localMachine, std::string_view name, std::size_t size);

/// The start event is waited for in slices of a second, at least one: limit /
/// 1000 rounded up.
std::uint32_t startWaitSlices(std::uint32_t limitMs);

/// The program's folder of a "LoadPath" value: up to its last slash; empty when
/// there is none after the first character.
std::string programFolder(std::string_view path);

}  // namespace zorvi::client
