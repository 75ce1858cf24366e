#pragma once
// The client thread: finds or launches the image server, runs acquisition
// rounds with it and hands each image to the host.
//
// On this platform a pointer does not fit the 32-bit fields of the request
// header that the client keeps for itself, so the client's bookkeeping (the
// settings text, the still-mapped image block) lives in RequestRecord beside
// the header and never goes into a block.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/global_memory.h"
#include "platform/window.h"
#include "platform/window_property.h"
#include "server_link/protocol.h"
#include "server_link/shared_memory.h"
#include "twain_source/twain_defs.h"

namespace zorvi::twain {

class Session;

/// "ServerData" on the host window: the link to the server that outlives the
/// session and the library.
struct ServerData {
  std::uint32_t Connected;
  std::uint32_t ClientId;
  std::uint32_t HostWindow;
  std::uint32_t ServerWindow;
  std::uint32_t StartTicks;
};
static_assert(sizeof(ServerData) == 20);

/// "GrabberData" on the host window. Settings is a global memory handle, so the
/// record holds a pointer-sized field here.
struct GrabberData {
  std::uint32_t Interactive;
  std::uint32_t SettingsLength;
  platform::GlobalHandle Settings;
};

inline constexpr const char* kServerDataProperty = "ServerData";
inline constexpr const char* kGrabberDataProperty = "GrabberData";

/// Upper bounds on what the client reserves for a server's announcement.
inline constexpr std::uint32_t kMaxSettingsLength = 16u << 20;
inline constexpr std::uint64_t kMaxImageBytes = 1ull << 30;

/// ClientError values.
enum ClientError : std::uint32_t {
  kClientOk = 0,
  kClientServerGone = 1,
  kClientNoBlock = 2,
  kClientNoSettingsLength = 3,
  kClientNoFormat = 4,
  kClientBadReturn = 6,
  kClientImageAfterGrab = 7,
  kClientNoEvent = 8,
  kClientNothingDelivered = 9,
};

/// One request header and the client's own bookkeeping beside it.
struct RequestRecord {
  link::GrabRequest header{};
  // GRBSRV_CMD_SET_SETTINGS: the text to send (DataLength bytes).
  const std::uint8_t* settingsOut = nullptr;
  // After GRBSRV_CMD_GET_SETTINGS: a heap copy of the delivered text.
  std::vector<std::uint8_t> settingsIn;
  // After GRBSRV_CMD_GET_IMAGE: the block kept mapped until the image is copied.
  std::unique_ptr<link::CMclSharedMemory> imageBlock;
  const std::uint8_t* image = nullptr;
  std::size_t imageAvailable = 0;

  void releaseImage() {
    imageBlock.reset();
    image = nullptr;
    imageAvailable = 0;
  }
};

struct ClientHooks {
  Session* session = nullptr;
  std::function<void(TW_UINT16)> notifyHost;
  /// Set by the host's thread together with "ClientCancelSyncObj".
  const std::atomic<bool>* cancelRequested = nullptr;
};

/// The client thread's body. Returns its exit code: 0 the user cancelled (or
/// the host disabled), 1 an error, 2 the server is busy with another client.
int runClientThread(const ClientHooks& hooks, TW_HANDLE hostWindow);

// ---- Pieces of the client, exposed for the tests --------------------------------

/// ReadServerNumber: a REG_DWORD or a decimal string of at most 30 bytes; -1
/// when missing or unreadable.
std::int64_t readServerNumber(bool localMachine, std::string_view name);
std::int64_t writeServerNumber(bool localMachine, std::string_view name, std::uint32_t value);

/// WaitForStartApp: slices of 1000 ms, at least one, limit / 1000 rounded up.
std::uint32_t startWaitSlices(std::uint32_t limitMs);

/// The program's folder of a "LoadPath" value: up to its last slash; empty when
/// there is none after the first character.
std::string programFolder(std::string_view path);

}  // namespace zorvi::twain
