// zorvi-twain-command: presses a command of the running image server from
// outside, as the user's click would, by sending WM_COMMAND to its window.
//
//   zorvi-twain-command [--wait <ms>] [--ok] <command id>...
//
// The server window is the one named by "HMWND". Each command is sent until the
// server executes it (a disabled command is not executed) or the wait runs out.
// With --ok, an open modal dialog of the server is answered with OK first
// (the device selection, for example). Exit codes: 0 every command executed;
// 1 a command was not executed in time; 2 bad command line; 3 no server.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "server_link/protocol.h"

namespace {

constexpr std::uint32_t kWmCommand = 0x0111;
constexpr std::uintptr_t kIdOk = 1;

zorvi::platform::Hwnd serverWindow() {
  zorvi::platform::RegistryKey key = zorvi::platform::RegistryKey::open(
      zorvi::platform::Hive::CurrentUser, zorvi::link::kRegistryKey,
      zorvi::platform::RegistryKey::Query);
  if (!key.valid()) {
    return 0;
  }
  const auto value = key.queryDword(zorvi::link::kValueServerWindow);
  return value && zorvi::platform::isWindow(*value) ? *value : 0;
}

int usage() {
  std::fprintf(stderr, "usage: zorvi-twain-command [--wait <ms>] [--ok] <command id>...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t waitMs = 30000;
  bool answerOk = false;
  std::vector<std::uintptr_t> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--wait" && i + 1 < argc) {
      char* end = nullptr;
      waitMs = static_cast<std::uint32_t>(std::strtoul(argv[++i], &end, 10));
      if (end == nullptr || *end != '\0') {
        return usage();
      }
    } else if (arg == "--ok") {
      answerOk = true;
    } else {
      char* end = nullptr;
      const unsigned long id = std::strtoul(arg.c_str(), &end, 0);
      if (end == nullptr || *end != '\0' || id == 0 || id > 0xFFFF) {
        return usage();
      }
      commands.push_back(id);
    }
  }
  if (commands.empty()) {
    return usage();
  }
  const std::uint32_t deadline = zorvi::platform::tickCount() + waitMs;
  auto timeLeft = [deadline] {
    return static_cast<std::int32_t>(deadline - zorvi::platform::tickCount()) > 0;
  };
  for (std::uintptr_t command : commands) {
    for (;;) {
      const zorvi::platform::Hwnd window = serverWindow();
      if (window != 0) {
        if (answerOk) {
          (void)zorvi::platform::sendMessage(window, kWmCommand, kIdOk, 0);
        }
        const zorvi::platform::SendResult result =
            zorvi::platform::sendMessage(window, kWmCommand, command, 0);
        if (result.ok && result.value == 0) {
          std::printf("executed %lu\n", static_cast<unsigned long>(command));
          std::fflush(stdout);
          break;
        }
      }
      if (!timeLeft()) {
        if (window != 0) {
          std::fprintf(stderr, "zorvi-twain-command: command %lu was not executed\n",
                       static_cast<unsigned long>(command));
        } else {
          std::fprintf(stderr,
                       "zorvi-twain-command: no server is running; command %lu was not "
                       "executed\n",
                       static_cast<unsigned long>(command));
        }
        return window != 0 ? 1 : 3;
      }
      zorvi::platform::sleepMs(200);
    }
  }
  return 0;
}
