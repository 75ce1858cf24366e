// Soak: N acquisitions in one host session. A TWAIN host (the test host) loads
// the real data source, which starts the real image server with a simulated
// camera; each round presses "Acquire!" at the server, waits for MSG_XFERREADY,
// takes the image by native transfer and ends the transfer.
//
// Reported: acquisitions per second; the resident memory of the server and of
// the host after the warm-up (the first 1000 acquisitions, or the first tenth in
// shorter runs) and at the end; its slope (KiB per 1000 acquisitions, least
// squares over the samples after the warm-up) and its largest rise above the
// first of those samples (server_rise_kib, host_rise_kib); and, for scale, how
// many memcpys of one frame the time of one acquisition is worth (memcpy_ratio,
// measured in the same run). Every 1000 acquisitions a progress line goes to
// stderr.
//
//   zorvi_soak_bench                                 1000 acquisitions
//   ZORVI_SOAK_ACQUISITIONS=10000 zorvi_soak_bench   10000
//   ZORVI_SOAK_SERVER=/path/to/wrapper ...           the server started through a wrapper
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ticks.h"
#include "platform/window.h"
#include "server_link/protocol.h"
#include "tests/server/host_driver.h"
#include "tests/support/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using zorvi::server::testing::field;

constexpr std::uint32_t kWmCommand = 0x0111;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

const char* const kCamera = R"XML(<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam Soak" unique="Zorvi SimCam Soak 50000001" display="SimCam Soak (50000001)"
          serial="50000001" fps="60" properties="brightness contrast">
    <format colour="RGB24" sizes="640x480"/>
  </camera>
</cameras>
)XML";

class Namespace {
 public:
  Namespace() {
    std::string pattern = (fs::temp_directory_path() / "zorvi-soak-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "config" / "Kelvaro");
    std::ofstream(root_ / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
        << "[Splash]\nDurationMs=0\n";
    std::ofstream(root_ / "cameras.xml") << kCamera;
    ::setenv("ZORVI_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("ZORVI_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("ZORVI_MESSAGEBOX_LOG", (root_ / "boxes.log").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
    ::setenv("ZORVI_CAMERAS", (root_ / "cameras.xml").c_str(), 1);
  }
  ~Namespace() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

zorvi::platform::Hwnd serverWindow() {
  auto key = zorvi::platform::RegistryKey::open(zorvi::platform::Hive::CurrentUser,
                                                zorvi::link::kRegistryKey,
                                                zorvi::platform::RegistryKey::Query);
  if (!key.valid()) {
    return 0;
  }
  const auto window = key.queryDword(zorvi::link::kValueServerWindow);
  return window && *window != 0 && zorvi::platform::isWindow(*window) ? *window : 0;
}

bool press(int command, int timeoutMs = 30000) {
  const std::uint32_t end = zorvi::platform::tickCount() + static_cast<std::uint32_t>(timeoutMs);
  do {
    if (const zorvi::platform::Hwnd window = serverWindow()) {
      const auto r =
          zorvi::platform::sendMessage(window, kWmCommand, static_cast<std::uintptr_t>(command), 0);
      if (r.ok && r.value == 0) {
        return true;
      }
    }
    zorvi::platform::sleepMs(1);
  } while (static_cast<std::int32_t>(end - zorvi::platform::tickCount()) > 0);
  return false;
}

/// The pid that owns a window, from its registration file.
pid_t ownerPid(const fs::path& runtime, zorvi::platform::Hwnd window) {
  char name[32];
  std::snprintf(name, sizeof name, "win.%08x", window);
  std::ifstream in(runtime / name);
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

/// Resident memory of a process in KiB (0 when it cannot be read).
double rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtod(line.c_str() + 6, nullptr);
    }
  }
  return 0;
}

/// Waits until a process (not necessarily a child) has ended, at most `timeoutMs`.
void waitForExit(pid_t pid, int timeoutMs) {
  if (pid <= 0) {
    return;
  }
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    return;  // already gone
  }
  pollfd ready{fd, POLLIN, 0};
  while (::poll(&ready, 1, timeoutMs) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

/// Least-squares slope of y over x.
double slope(const std::vector<double>& x, const std::vector<double>& y) {
  const auto n = static_cast<double>(x.size());
  if (x.size() < 2) {
    return 0;
  }
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double d = n * sxx - sx * sx;
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

double memcpySeconds(std::size_t bytes) {
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  constexpr int kRounds = 50;
  const auto t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count() / kRounds;
}

void Soak(benchmark::State& state) {
  long count = 1000;
  if (const char* text = std::getenv("ZORVI_SOAK_ACQUISITIONS")) {
    count = std::max(1L, std::strtol(text, nullptr, 10));
  }
  Namespace ns;
  auto machine = zorvi::platform::RegistryKey::open(zorvi::platform::Hive::LocalMachine,
                                                    zorvi::link::kRegistryKey,
                                                    zorvi::platform::RegistryKey::Write, true);
  // ZORVI_SOAK_SERVER names another program to start (a wrapper that runs the
  // server under a heap profiler, for example).
  const char* server = std::getenv("ZORVI_SOAK_SERVER");
  machine.setString(zorvi::link::kValueLoadPath,
                    server != nullptr && *server != '\0'
                        ? std::string(server)
                        : (zorvi::test::binDir() / "zorvi-twain").string());
  if (server != nullptr && *server != '\0') {
    // A server under a profiler starts slowly.
    auto user = zorvi::platform::RegistryKey::open(zorvi::platform::Hive::CurrentUser,
                                                   zorvi::link::kRegistryKey,
                                                   zorvi::platform::RegistryKey::Write, true);
    user.setDword(zorvi::link::kValueWaitIdleTicks, 120000);
    user.setDword(zorvi::link::kValueWaitAppTicks, 120000);
  }
  zorvi::server::testing::HostDriver host;
  if (host.ask("load") != "loaded=1" || field(host.ask("open"), "rc") != "0" ||
      field(host.ask("enable 4242 1"), "rc") != "0") {
    state.SkipWithError("the test host could not enable the data source");
    return;
  }
  if (!press(1)) {  // the device selection: the only camera
    state.SkipWithError("no device selection came up");
    return;
  }
  const std::string sink = (ns.root() / "image.bmp").string();
  const long warmUp = count >= 2000 ? 1000 : count / 10;
  std::vector<double> at, serverRss, hostRss;
  pid_t serverPid = -1;
  double seconds = 0;
  long done = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (long i = 0; i < count; ++i) {
      if (!press(32828)) {
        state.SkipWithError("\"Acquire!\" was not executed");
        break;
      }
      const std::string answer = host.ask("wait 30000", 40000);
      if (field(answer, "msg") != "XFERREADY") {
        std::fprintf(stderr, "acquisition %ld: %s\n", i, answer.c_str());
        state.SkipWithError("no MSG_XFERREADY");
        break;
      }
      if (field(host.ask("native " + sink), "rc") != "6" ||
          field(host.ask("endxfer"), "rc") != "0") {
        state.SkipWithError("the transfer failed");
        break;
      }
      ++done;
      if (serverPid <= 0) {
        serverPid = ownerPid(ns.root() / "run", serverWindow());
      }
      if (i >= warmUp && (i % 100 == 0 || i == count - 1)) {
        at.push_back(static_cast<double>(i));
        serverRss.push_back(rssKiB(serverPid));
        hostRss.push_back(rssKiB(host.pid()));
      }
      if ((i + 1) % 1000 == 0) {
        std::fprintf(stderr, "soak: %ld acquisitions, server %.0f KiB, host %.0f KiB\n", i + 1,
                     rssKiB(serverPid), rssKiB(host.pid()));
      }
    }
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(seconds);
  }
  const double frameBytes = static_cast<double>(zorvi::link::bitmapSize(kWidth, kHeight, 24));
  state.counters["acquisitions"] = static_cast<double>(done);
  state.counters["acq_per_s"] = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  state.counters["server_rss_first_kib"] = serverRss.empty() ? 0 : serverRss.front();
  state.counters["host_rss_first_kib"] = hostRss.empty() ? 0 : hostRss.front();
  state.counters["server_rss_kib"] = serverRss.empty() ? 0 : serverRss.back();
  // The largest rise above the first sample after the warm-up (the slope alone
  // makes a single step, a pool that fills up once, look like steady growth).
  state.counters["server_rise_kib"] =
      serverRss.empty() ? 0
                        : *std::max_element(serverRss.begin(), serverRss.end()) - serverRss.front();
  state.counters["host_rise_kib"] =
      hostRss.empty() ? 0 : *std::max_element(hostRss.begin(), hostRss.end()) - hostRss.front();
  state.counters["host_rss_kib"] = hostRss.empty() ? 0 : hostRss.back();
  state.counters["server_kib_per_1000"] = slope(at, serverRss) * 1000;
  state.counters["host_kib_per_1000"] = slope(at, hostRss) * 1000;
  state.counters["memcpy_ratio"] = done > 0
                                       ? (seconds / static_cast<double>(done)) /
                                             memcpySeconds(static_cast<std::size_t>(frameBytes))
                                       : 0;
  host.ask("disable");
  host.finish();
  // The server quits once its last client is gone; the namespace (its runtime
  // folder) must outlive it, or it could no longer tell that the host is gone.
  waitForExit(serverPid, 30000);
}
BENCHMARK(Soak)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
