// One live 1080p frame repainted into a 1280 x 720 camera view, in the real application
// under the offscreen platform:
//   MemcpyFrame      one 1080p RGB32 frame copied, the yardstick (runs first);
//   RepaintLiveFrame the view's client area painted from the latest live frame into a
//                    1280 x 720 picture (what a new frame repaints; the scroll bars are not
//                    repainted per frame), at zoom 100 (arg 100: the visible 1280 x 720
//                    part of the frame, unscaled) and fitted (arg 0: the whole frame
//                    scaled to 1280 x 720); the counter in_memcpys is the time per repaint
//                    over the time of one MemcpyFrame (goal <= 3).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "orbelin/display.h"
#include "orbelin/sim.h"
#include "server/app/marvane_app.h"
#include "server/document/marvane_doc.h"
#include "server/document/marvane_view.h"
#include "server/framework/doc_view.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCameras = R"xml(<cameras>
  <camera name="Repaint HD" unique="Repaint HD 00000301" display="Repaint HD (00000301)"
          serial="301" fps="30"><format colour="UYVY" sizes="1920x1080"/></camera>
</cameras>)xml";

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4u;
double g_memcpySeconds = 0;

void MemcpyFrame(benchmark::State& state) {
  std::vector<std::uint8_t> from(kFrameBytes, 0x5A);
  std::vector<std::uint8_t> to(kFrameBytes);
  const auto start = Clock::now();
  std::int64_t copies = 0;
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kFrameBytes);
    benchmark::DoNotOptimize(to.data());
    ++copies;
  }
  g_memcpySeconds =
      std::chrono::duration<double>(Clock::now() - start).count() / static_cast<double>(copies);
  state.SetBytesProcessed(copies * static_cast<std::int64_t>(kFrameBytes));
}
BENCHMARK(MemcpyFrame);

struct Session {
  fs::path root;
  std::unique_ptr<zorvi::server::CMarvaneApp> app;
  zorvi::server::CMarvaneDoc* doc = nullptr;
  ~Session() {
    if (doc != nullptr) {
      doc->OnCloseDocument();
    }
    app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool start(Session& s) {
  std::string pattern = (fs::temp_directory_path() / "zorvi-viewbench-XXXXXX").string();
  s.root = ::mkdtemp(pattern.data());
  fs::create_directories(s.root / "run");
  fs::permissions(s.root / "run", fs::perms::owner_all);
  fs::create_directories(s.root / "config" / "Kelvaro");
  std::ofstream(s.root / "config" / "Kelvaro" / "Zorvi Image Server 2.conf")
      << "[Splash]\nDurationMs=0\n";
  std::ofstream(s.root / "cameras.xml") << kCameras;
  ::setenv("ZORVI_RUNTIME_DIR", (s.root / "run").c_str(), 1);
  ::setenv("ZORVI_REGISTRY_ROOT", (s.root / "registry").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (s.root / "config").c_str(), 1);
  ::setenv("ZORVI_MESSAGEBOX_LOG", (s.root / "boxes.log").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("ZORVI_REAL_CAMERAS", "0", 1);
  ::setenv("ZORVI_CAMERAS", (s.root / "cameras.xml").c_str(), 1);
  static int argc = 2;
  static char name[] = "zorvi_view_repaint_bench";
  static char mode[] = "onlyClientStartsServerTWAIN";
  static char* argv[] = {name, mode, nullptr};
  s.app = std::make_unique<zorvi::server::CMarvaneApp>(argc, argv);
  if (!s.app->InitInstance()) {
    return false;
  }
  s.doc = static_cast<zorvi::server::CMarvaneDoc*>(s.app->docTemplate()->OpenDocumentFile(true));
  const zorvi::server::DeviceIdentity id{L"Repaint HD", L"Repaint HD 00000301",
                                         L"Repaint HD (00000301)"};
  return s.doc != nullptr && s.doc->switchToDevice(id, true, true, false);
}

void RepaintLiveFrame(benchmark::State& state) {
  Session s;
  if (!start(s)) {
    state.SkipWithError("the camera window did not open");
    return;
  }
  zorvi::server::CMarvaneView* view = s.doc->view();
  // Live, but the camera sends nothing more: the benchmark's frame stays the latest.
  Orbelin::Sim::setFramesStopped(L"Repaint HD (00000301)", true);
  zorvi::server::CMDIChildWnd* frame = view->GetParentFrame();
  frame->showNormal();
  QCoreApplication::processEvents();  // the normal geometry comes back first
  frame->resize(frame->size() - view->size() + QSize(1280, 720));
  QCoreApplication::processEvents();
  if (state.range(0) == 0) {
    view->setFitToWindow(true);
  } else {
    view->setZoom(static_cast<int>(state.range(0)));
  }
  std::vector<std::uint8_t> pixels(kFrameBytes);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 7 / 5);
  }
  Orbelin::DisplayFrame shown;
  shown.data = pixels.data();
  shown.width = kWidth;
  shown.height = kHeight;
  shown.stride = kWidth * 4;
  view->displayFrame(shown);
  QImage target(view->size(), QImage::Format_RGB32);
  const auto begin = Clock::now();
  std::int64_t repaints = 0;
  for (auto _ : state) {
    QPainter painter(&target);
    // What a new frame repaints: the client area (the scroll bars are not part of it).
    view->render(&painter, QPoint(), QRegion(view->clientRect()), QWidget::DrawWindowBackground);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    ++repaints;
  }
  const double each =
      std::chrono::duration<double>(Clock::now() - begin).count() / static_cast<double>(repaints);
  state.counters["view_zoom"] = view->displayZoom();
  if (g_memcpySeconds > 0) {
    state.counters["in_memcpys"] = each / g_memcpySeconds;
  }
  Orbelin::Sim::setFramesStopped(L"Repaint HD (00000301)", false);
}
// Argument: the zoom in percent; 0 for "fit to window".
BENCHMARK(RepaintLiveFrame)->ArgName("zoom")->Arg(100)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
