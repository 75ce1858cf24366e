// A helper program for the platform tests: it plays the other process.
//   window                           owns a window and dispatches its messages
//   event-wait <name> <manual|auto> <ms>  waits for an event (exit 0 set, 1 time-out)
//   event-set <name>                 sets an existing event (exit 2: none)
//   hold-event <name> <manual|auto> <set|clear>  holds an event until killed
//   hold-mapping <name> <size>       holds a mapping (filled with 0x5A) until killed
//   reg-writer <count>               rewrites one registry value <count> times
//   start <program> <command line>   starts a program detached, prints "pid <n>", exits
//   idle|<marker>|<signal|exit|never>  (one argument, as Process::start passes it)
// Every command prints "ready" (or "hwnd <n>") once it is set up.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/named_event.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shared_mapping.h"
#include "platform/window.h"

using namespace zorvi::platform;

namespace {

enum HelperMessage : std::uint32_t {
  kAdd = 0x500,     // returns wParam + lParam
  kPid = 0x501,     // returns the helper's pid
  kHang = 0x502,    // prints "handling" and never returns
  kQuit = 0x503,    // returns 7, then the helper exits
  kPosted = 0x504,  // (posted) counts
  kCount = 0x505,   // returns how many kPosted arrived
};

void ready(const std::string& line = "ready") {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void holdForever() {
  for (;;)
    pause();
}

int runWindow() {
  bool quit = false;
  long posted = 0;
  Window window = Window::create([&](const Message& m) -> std::intptr_t {
    switch (m.message) {
      case kAdd:
        return static_cast<std::intptr_t>(m.wParam) + m.lParam;
      case kPid:
        return getpid();
      case kHang:
        ready("handling");
        holdForever();
      case kQuit:
        quit = true;
        return 7;
      case kPosted:
        ++posted;
        return 0;
      case kCount:
        return posted;
      default:
        return -1;
    }
  });
  if (!window.valid()) {
    std::fprintf(stderr, "window: %d\n", window.error());
    return 3;
  }
  MessageDispatcher& dispatcher = MessageDispatcher::instance();
  pollfd p{dispatcher.fd(), POLLIN, 0};
  ready("hwnd " + std::to_string(window.handle()));
  while (!quit) {
    if (poll(&p, 1, -1) > 0)
      dispatcher.dispatch();
  }
  return 0;
}

EventReset resetOf(const char* word) {
  return std::strcmp(word, "auto") == 0 ? EventReset::Auto : EventReset::Manual;
}

int runIdle(const std::string& argument) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = argument.find('|', start);
    parts.push_back(argument.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  if (parts.size() != 3)
    return 2;
  char cwd[4096] = "";
  if (!getcwd(cwd, sizeof cwd))
    cwd[0] = 0;
  {
    std::ofstream marker(parts[1]);
    marker << "arg " << argument << "\n"
           << "cwd " << cwd << "\n"
           << "minimised " << (startedMinimised() ? 1 : 0) << "\n"
           << "table " << (std::getenv("ZORVI_PROCESS_TABLE") ? 1 : 0) << "\n"
           << "ppid " << getppid() << "\n"
           << "pid " << getpid() << "\n";
  }
  if (parts[2] == "exit")
    return 0;
  if (parts[2] == "signal")
    signalInputIdle();
  sleep(30);  // the test kills it long before
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string command = argv[1];
  if (command.rfind("idle|", 0) == 0)
    return runIdle(command);
  if (command == "window")
    return runWindow();
  if (command == "start" && argc == 4) {
    StartOptions options;
    options.program = argv[2];
    options.commandLine = argv[3];
    const Process process = Process::start(options);
    if (!process.valid())
      return 3;
    if (process.waitForInputIdle(10000) != IdleWait::Idle)
      return 4;
    ready("pid " + std::to_string(process.pid()));
    return 0;
  }
  if (command == "event-wait" && argc == 5) {
    NamedEvent event = NamedEvent::create(argv[2], resetOf(argv[3]));
    if (!event.valid())
      return 3;
    ready();
    const WaitResult result = event.wait(static_cast<std::uint32_t>(std::atol(argv[4])));
    ready(result == WaitResult::Signaled ? "signaled" : "timeout");
    return result == WaitResult::Signaled ? 0 : 1;
  }
  if (command == "event-set" && argc == 3) {
    NamedEvent event = NamedEvent::open(argv[2]);
    if (!event.valid())
      return 2;
    return event.set() ? 0 : 3;
  }
  if (command == "hold-event" && argc == 5) {
    NamedEvent event =
        NamedEvent::create(argv[2], resetOf(argv[3]), std::strcmp(argv[4], "set") == 0);
    if (!event.valid())
      return 3;
    ready();
    holdForever();
  }
  if (command == "hold-mapping" && argc == 4) {
    SharedMapping mapping =
        SharedMapping::create(argv[2], static_cast<std::size_t>(std::atol(argv[3])));
    if (!mapping.valid())
      return 3;
    std::memset(mapping.data(), 0x5A, mapping.size());
    ready();
    holdForever();
  }
  if (command == "reg-writer" && argc == 3) {
    RegistryKey key =
        RegistryKey::open(Hive::CurrentUser, "Software\\Torn", RegistryKey::Write, true);
    if (!key.valid())
      return 3;
    const std::string small(100, 'a');
    const std::string large(200000, 'b');
    ready();
    const long count = std::atol(argv[2]);
    for (long i = 0; i < count; ++i) {
      if (!key.setString("Value", (i % 2) ? large : small))
        return 4;
    }
    ready("done");
    return 0;
  }
  return 2;
}
