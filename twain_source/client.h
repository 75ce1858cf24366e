#pragma once
// The client thread: finds or launches the image server, runs acquisition
// rounds with it and hands each image to the host. The exchange with the
// server is the shared client of the server link (server_client/); what is
// TWAIN here is the host window's records, the pixel types, the bitmap and the
// notifications.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/global_memory.h"
#include "server_client/server_client.h"
#include "twain/twain_defs.h"

namespace zorvi::twain {

class Session;

/// "ServerData" on the host window: the link to the server that outlives the
/// session and the library.
using ServerData = client::ServerLink;

/// "GrabberData" on the host window. Settings is a global memory handle, so the
/// record holds a pointer-sized field here.
struct GrabberData {
  std::uint32_t Interactive;
  std::uint32_t SettingsLength;
  platform::GlobalHandle Settings;
};

inline constexpr const char* kServerDataProperty = "ServerData";
inline constexpr const char* kGrabberDataProperty = "GrabberData";

struct ClientHooks {
  Session* session = nullptr;
  std::function<void(TW_UINT16)> notifyHost;
  /// Set by the host's thread together with "ClientCancelSyncObj".
  const std::atomic<bool>* cancelRequested = nullptr;
};

/// The client thread's body. Returns its exit code: 0 the user cancelled (or
/// the host disabled), 1 an error, 2 the server is busy with another client.
int runClientThread(const ClientHooks& hooks, TW_HANDLE hostWindow);

}  // namespace zorvi::twain
