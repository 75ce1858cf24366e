// Two simulated 1080p60 cameras live in two camera windows with display, in the real
// application under the offscreen platform:
//   TwoCamerasLive  (display:1, and display:0 for the cameras and the frame path alone)
//                   cores per camera (process CPU time / wall time / 2; goal < 0.5)
//                   and frames delivered to the documents per frame the cameras
//                   produced (goal 1: none dropped at 60 fps);
//   MemcpyFrame     one 1080p RGB32 frame copied, the yardstick for the CPU time per
//                   delivered frame reported by TwoCamerasLive (cpu_per_frame_in_memcpys).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/sim.h"
#include "server/app/marvane_app.h"
#include "server/document/marvane_doc.h"
#include "server/framework/doc_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The unique names must match the ones TwoCamerasLive opens, and each ends in the eight digits
// that its display name shows in brackets.
constexpr const char* kCameras = R"xml(<cameras>
  <camera name="Bench HD" unique="Bench HD 00000201" display="Bench HD (00000201)"
          serial="201" fps="60"><format colour="UYVY" sizes="1920x1080"/></camera>
  <camera name="Bench HD" unique="Bench HD 00000202" display="Bench HD (00000202)"
          serial="202" fps="60"><format colour="UYVY" sizes="1920x1080"/></camera>
</cameras>)xml";

constexpr std::size_t kFrameBytes = 1920u * 1080u * 4u;
double g_memcpySeconds = 0;  // one frame, measured by MemcpyFrame (runs first)

// User plus system time of all threads of the process since it started, so only the difference
// between two readings is useful.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads the camera's own frame count back out of the current picture. No image, no buffer and an
// undecodable number all give 0.
std::uint32_t frameNumberOf(const zorvi::server::CMarvaneDoc& doc) {
  const zorvi::server::CImagePtr image = doc.getCurrentImage();
  if (!image || !image->getMemBuffer()) {
    return 0;
  }
  return Orbelin::Sim::decodeFrameNumber(*image->getMemBuffer()).value_or(0);
}

// Waits in a local Qt event loop, so timers and queued events of this thread go on being handled;
// a plain sleep would hold them up for the whole time.
void runFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(duration.count()), &loop, &QEventLoop::quit);
  loop.exec();
}

void MemcpyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> from(kFrameBytes, 0x5A);
  std::vector<std::uint8_t> to(kFrameBytes);
  const auto start = Clock::now();
  std::int64_t copies = 0;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    // Makes the copy count as used, or the optimiser could drop it.
    benchmark::DoNotOptimize(to.data());
    ++copies;
  }
  // The benchmark library may call this function several times with growing iteration counts; each
  // call overwrites the value, so the last one stays.
  g_memcpySeconds =
      std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(copies);
  state.SetBytesProcessed(copies * static_cast<std::int64_t>(kFrameBytes));
}
// Benchmarks run in order of registration. If a filter leaves this one out, the value stays 0 and
// TwoCamerasLive omits its memcpy counter.
BENCHMARK(MemcpyFrame);

// With a fixed iteration count the body runs once per display argument: one application and its
// two open documents serve all three measured windows of two seconds.
void TwoCamerasLive(benchmark::State& state) {
  // mkdtemp writes the generated name over the X characters, so it needs a modifiable string.
  std::string pattern = (fs::temp_directory_path() / "zorvi-docbench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  fs::create_directories(root / "config" / "Kelvaro");
  std::ofstream(root / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
      << "[Splash]\nDurationMs=0\n";
  std::ofstream(root / "cameras.xml") << kCameras;
  ::setenv("ZORVI_RUNTIME_DIR", (root / "run").c_str(), 1);
  ::setenv("ZORVI_REGISTRY_ROOT", (root / "registry").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("ZORVI_MESSAGEBOX_LOG", (root / "boxes.log").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
  ::setenv("ZORVI_CAMERAS", (root / "cameras.xml").c_str(), 1);

  // Qt refers to argc and argv for as long as its application object lives, so they are static.
  // The count of 2 leaves out the closing null.
  static int argc = 2;
  static char name[] = "zorvi_document_bench";
  static char mode[] = "onlyClientStartsServerTWAIN";
  static char* argv[] = {name, mode, nullptr};
  // Qt chooses its platform plugin while the application object is built, so the variables above
  // must be set by now.
  auto app = std::make_unique<zorvi::server::CMarvaneApp>(argc, argv);
  if (!app->InitInstance()) {
    state.SkipWithError("the application did not start");
    return;
  }
  std::vector<zorvi::server::CMarvaneDoc*> docs;
  for (const wchar_t* unique : {L"Bench HD 00000201", L"Bench HD 00000202"}) {
    auto* doc =
        static_cast<zorvi::server::CMarvaneDoc*>(app->docTemplate()->OpenDocumentFile(true));
    // Skipping the nine characters of "Bench HD " leaves the serial: "Bench HD 00000201" gives the
    // display name "Bench HD (00000201)", as in the camera list.
    const zorvi::server::DeviceIdentity id{L"Bench HD", unique,
                                           std::wstring(L"Bench HD (") + (unique + 9) + L")"};
    if (doc == nullptr || !doc->switchToDevice(id, true, true, false)) {
      state.SkipWithError("a camera did not open");
      return;
    }
    if (state.range(0) == 0) {
      doc->grabber().setDisplayTarget(nullptr);  // frames to the document only
    }
    docs.push_back(doc);
  }
  runFor(std::chrono::milliseconds(500));  // streams settle

  double cores = 0;
  double delivered = 0;
  double produced = 0;
  double cpu = 0;
  for (auto _ : state) {
    std::vector<std::uint64_t> accepted0;
    std::vector<std::uint32_t> number0;
    for (auto* d : docs) {
      // The document's counter and the number in the picture are read together, so both
      // differences cover the same window. At 60 fps the number grows by about 120 in two seconds;
      // 114 accepted frames would then give 0.95.
      accepted0.push_back(d->framesAccepted());
      number0.push_back(frameNumberOf(*d));
    }
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    runFor(std::chrono::milliseconds(2000));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double used = cpuSeconds() - cpu0;
    state.SetIterationTime(wall);
    // For example, 1.6 s of CPU time in a 2.0 s window with two documents is 0.4 cores per camera.
    cores += used / wall / static_cast<double>(docs.size());
    cpu += used;
    for (std::size_t i = 0; i < docs.size(); ++i) {
      delivered += static_cast<double>(docs[i]->framesAccepted() - accepted0[i]);
      produced += static_cast<double>(frameNumberOf(*docs[i]) - number0[i]);
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["cores_per_camera"] = cores / runs;
  state.counters["delivered_per_produced"] = produced > 0 ? delivered / produced : 0;
  state.counters["frames_delivered"] = delivered;
  state.counters["frames_produced"] = produced;
  if (g_memcpySeconds > 0 && delivered > 0) {
    // 0.6 s of CPU time for 240 delivered frames is 2.5 ms each; with a memcpy of 0.5 ms the
    // counter shows 5.
    state.counters["cpu_per_frame_in_memcpys"] = cpu / delivered / g_memcpySeconds;
  }
  // The documents are closed while the application still exists; the raw pointers are not used
  // after this.
  for (auto* d : docs) {
    d->OnCloseDocument();
  }
  app.reset();
  // With an error code, a failed clean-up does not throw.
  std::error_code ec;
  fs::remove_all(root, ec);
}
// Argument 1: with the live display in the views; 0: without (the cameras' own cost and
// the frame path to the documents).
BENCHMARK(TwoCamerasLive)
    ->ArgName("display")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
