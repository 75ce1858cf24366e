#pragma once
// Helpers for tests that talk to a real image server process: its profile in
// a private folder, and the data source's side of one request.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "server_link/protocol.h"
#include "server_link/shared_memory.h"
#include "tests/support/private_namespace.h"

namespace zorvi::server::testing {

/// A private profile folder (XDG_CONFIG_HOME, which also holds the server's
/// configuration folder) with the splash shortened, so that a started server is
/// ready within a fraction of a second, and a private data folder (XDG_DATA_HOME).
class ServerProfile {
 public:
  explicit ServerProfile(const std::filesystem::path& root, int splashMs = 100)
      : dir_(root / "config"),
        env_("XDG_CONFIG_HOME", dir_.string()),
        data_("XDG_DATA_HOME", (root / "data").string()) {
    std::filesystem::create_directories(dir_ / "Kelvaro");
    std::ofstream(file()) << "[Splash]\nDurationMs=" << splashMs << "\n";
  }
  std::filesystem::path file() const { return dir_ / "Kelvaro" / "Zorvi Image Server 2.conf"; }
  std::string text() const {
    std::ifstream in(file());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path dir_;
  test::ScopedEnv env_;
  test::ScopedEnv data_;  // the configuration folder lives below it
};

inline std::optional<std::uint32_t> registryDword(const char* name) {
  platform::RegistryKey key = platform::RegistryKey::open(
      platform::Hive::CurrentUser, link::kRegistryKey, platform::RegistryKey::Query);
  return key.valid() ? key.queryDword(name) : std::nullopt;
}

inline std::optional<std::string> registryString(const char* name) {
  platform::RegistryKey key = platform::RegistryKey::open(
      platform::Hive::CurrentUser, link::kRegistryKey, platform::RegistryKey::Query);
  return key.valid() ? key.queryString(name) : std::nullopt;
}

/// The pid that owns a window, from its registration file in the runtime folder; -1
/// when it is not known.
inline pid_t windowOwnerPid(const std::filesystem::path& runtimeDir, platform::Hwnd window) {
  char name[32];
  std::snprintf(name, sizeof name, "win.%08x", window);
  std::ifstream in(runtimeDir / name);
  std::string word;
  while (in >> word) {
    if (word == "pid") {
      int pid = 0;
      in >> pid;
      return pid;
    }
  }
  return -1;
}

/// Presses a command at the window that `target` names (0: none yet) as a click would,
/// until the window has executed it (it answers 0) or the time is up.
inline bool pressCommand(const std::function<platform::Hwnd()>& target, int command,
                         int timeoutMs = 30000) {
  constexpr std::uint32_t kWmCommand = 0x0111;
  const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(timeoutMs);
  do {
    if (const platform::Hwnd window = target()) {
      const platform::SendResult r =
          platform::sendMessage(window, kWmCommand, static_cast<std::uintptr_t>(command), 0);
      if (r.ok && r.value == 0) {
        return true;
      }
    }
    platform::sleepMs(50);
  } while (static_cast<std::int32_t>(end - platform::tickCount()) > 0);
  return false;
}

/// The data source's side of the link, reduced to one exchange at a time.
class Client {
 public:
  struct Reply {
    std::intptr_t value = -1;
    link::GrabRequest header{};
    std::vector<std::uint8_t> data;
  };

  Client(platform::Hwnd server, std::uint32_t ticket, platform::Hwnd clientWindow)
      : server_(server), ticket_(ticket), client_(clientWindow) {}

  Reply send(std::uint16_t command, std::size_t dataSize = 0,
             const std::function<void(link::GrabRequest&, std::uint8_t*)>& fill = {}) {
    Reply reply;
    const platform::SendResult number =
        platform::sendMessage(server_, link::WM_GRBSRV_NEWID, ticket_, 0);
    if (!number.ok || number.value == link::kReturnWrongTicket) {
      reply.value = number.ok ? number.value : -2;
      return reply;
    }
    const auto n = static_cast<std::uint32_t>(number.value);
    link::CMclSharedMemory block(link::kHeaderSize + dataSize, link::requestBlockName(n));
    if (!block.usable()) {
      reply.value = -3;
      return reply;
    }
    link::GrabRequest& request = *block.request();
    request = link::GrabRequest{};
    request.ClientId = client_;
    request.StartTicks = ticket_;
    request.Command = command;
    request.HostMode = link::HostTwain;
    request.ProtocolVersion = link::kProtocolVersion;
    auto* data = static_cast<std::uint8_t*>(block.view()) + link::kHeaderSize;
    if (fill) {
      fill(request, data);
    }
    const platform::SendResult result =
        platform::sendMessage(server_, link::WM_GRBSRV_REQUEST, ticket_, n);
    reply.value = result.ok ? result.value : -4;
    reply.header = request;
    reply.data.assign(data, data + dataSize);
    return reply;
  }

 private:
  platform::Hwnd server_;
  std::uint32_t ticket_;
  platform::Hwnd client_;
};

}  // namespace zorvi::server::testing
