// Benchmarks of the image server as a program:
//   ServerStartUp          process start to the start handshake ("StartAppSyncObj"),
//                          with the splash shortened through its profile setting;
//   AcquireToTransferReady "Acquire!" at the server to MSG_XFERREADY at a TWAIN host,
//                          for a 5-megapixel RGB frame of a simulated camera, with
//                          its ratio against three memcpys of the frame in the same run.
// Both report the median over repeated runs (manual time, one run per repetition).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_event.h"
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

/// Fresh folders for named objects, registry and profile, set in the environment.
class Namespace {
 public:
  explicit Namespace(const std::string& camerasXml = {}) {
    std::string pattern = (fs::temp_directory_path() / "zorvi-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(root_ / "run");
    fs::permissions(root_ / "run", fs::perms::owner_all);
    fs::create_directories(root_ / "config" / "Kelvaro");
    std::ofstream(root_ / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
        << "[Splash]\nDurationMs=0\n";
    ::setenv("ZORVI_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    ::setenv("ZORVI_REGISTRY_ROOT", (root_ / "registry").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("ZORVI_MESSAGEBOX_LOG", (root_ / "boxes.log").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
    if (!camerasXml.empty()) {
      std::ofstream(root_ / "cameras.xml") << camerasXml;
      ::setenv("ZORVI_CAMERAS", (root_ / "cameras.xml").c_str(), 1);
    }
  }
  ~Namespace() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

std::optional<zorvi::platform::Hwnd> serverWindow() {
  auto key = zorvi::platform::RegistryKey::open(zorvi::platform::Hive::CurrentUser,
                                                zorvi::link::kRegistryKey,
                                                zorvi::platform::RegistryKey::Query);
  if (!key.valid()) {
    return std::nullopt;
  }
  auto window = key.queryDword(zorvi::link::kValueServerWindow);
  if (!window || *window == 0 || !zorvi::platform::isWindow(*window)) {
    return std::nullopt;
  }
  return window;
}

/// Sends the command until the server executes it (it is disabled until a client
/// waits); `executedAt` is when the send that the server executed began.
bool press(int command, Clock::time_point* executedAt = nullptr, int timeoutMs = 30000) {
  const std::uint32_t end = zorvi::platform::tickCount() + static_cast<std::uint32_t>(timeoutMs);
  do {
    if (auto window = serverWindow()) {
      const auto attempt = Clock::now();
      auto r = zorvi::platform::sendMessage(*window, kWmCommand,
                                            static_cast<std::uintptr_t>(command), 0);
      if (r.ok && r.value == 0) {
        if (executedAt != nullptr) {
          *executedAt = attempt;
        }
        return true;
      }
    }
    zorvi::platform::sleepMs(5);
  } while (static_cast<std::int32_t>(end - zorvi::platform::tickCount()) > 0);
  return false;
}

void ServerStartUp(benchmark::State& state) {
  for (auto _ : state) {
    Namespace ns;
    auto started = zorvi::platform::NamedEvent::create(zorvi::link::kStartEventName,
                                                       zorvi::platform::EventReset::Auto);
    zorvi::test::ChildProcess::Options options;
    options.args = {"onlyClientStartsServerTWAIN"};
    options.captureStdout = false;
    const auto t0 = Clock::now();
    auto server = zorvi::test::ChildProcess::start("zorvi-twain", options);
    if (!server.valid() || started.wait(20000) != zorvi::platform::WaitResult::Signaled) {
      state.SkipWithError("the server did not complete its start handshake");
      break;
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    server.kill();
    server.wait(5000);
  }
}
BENCHMARK(ServerStartUp)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

/// One simulated camera that delivers 5-megapixel RGB frames.
const char* const kFiveMegapixelCamera = R"XML(<?xml version="1.0"?>
<cameras>
  <camera name="Zorvi SimCam 5M" unique="Zorvi SimCam 5M 30000001" display="SimCam 5M (30000001)"
          serial="30000001" fps="15" properties="brightness contrast">
    <format colour="RGB24" sizes="2592x1944"/>
  </camera>
</cameras>
)XML";

void AcquireToTransferReady(benchmark::State& state) {
  Namespace ns(kFiveMegapixelCamera);
  auto machine = zorvi::platform::RegistryKey::open(zorvi::platform::Hive::LocalMachine,
                                                    zorvi::link::kRegistryKey,
                                                    zorvi::platform::RegistryKey::Write, true);
  machine.setString(zorvi::link::kValueLoadPath, (zorvi::test::binDir() / "zorvi-twain").string());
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
  // One round before the clock runs: the camera is live and has delivered frames.
  auto round = [&](double* ms) {
    Clock::time_point t0;
    if (!press(32828, &t0)) {
      state.SkipWithError("\"Acquire!\" was not executed");
      return false;
    }
    const std::string answer = host.ask("wait 30000", 40000);
    if (field(answer, "msg") != "XFERREADY") {
      std::fprintf(stderr, "host: %s\n", answer.c_str());
      state.SkipWithError("no MSG_XFERREADY");
      return false;
    }
    if (ms != nullptr) {
      *ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    host.ask("native " + sink);
    host.ask("endxfer");
    return true;
  };
  if (!round(nullptr)) {
    return;
  }
  std::vector<double> times;
  for (auto _ : state) {
    double ms = 0;
    if (!round(&ms)) {
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    times.push_back(ms);
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    // Beside it, in the same run: three memcpys of the frame (camera buffer to
    // block, block to the host's bitmap, and one to spare), median of 15.
    const std::size_t frame = 2592u * 1944u * 3u;
    std::vector<std::uint8_t> a(frame, 1), b(frame, 2);
    std::vector<double> copies;
    for (int i = 0; i < 15; ++i) {
      const auto c0 = Clock::now();
      for (int k = 0; k < 3; ++k) {
        std::memcpy(k % 2 ? a.data() : b.data(), k % 2 ? b.data() : a.data(), frame);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
      }
      copies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - c0).count());
    }
    std::sort(copies.begin(), copies.end());
    state.counters["memcpy3_ms"] = copies[copies.size() / 2];
    state.counters["ratio"] = times[times.size() / 2] / copies[copies.size() / 2];
  }
  host.ask("disable");
  host.finish();
}
// One server session; the median of its rounds is reported as median_ms.
BENCHMARK(AcquireToTransferReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
