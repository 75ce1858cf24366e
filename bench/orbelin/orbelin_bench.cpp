// Per-frame costs of the camera library at 1920x1080 and 3840x2160, each next to a plain
// memcpy of the same bytes, and the simulated camera's live path at 1080p60.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "orbelin/orbelin.h"
#include "orbelin/pixels/pixels.h"
#include "orbelin/sim.h"

using namespace Orbelin;

namespace {

struct Frame {
  Frame(tColorformatEnum cf, long w, long h)
      : type(FrameTypeInfo::make(cf, w, h)), data(type.buffersize) {
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }
  Pixels::ImageView view() { return Pixels::viewOf(data.data(), type); }
  FrameTypeInfo type;
  std::vector<std::uint8_t> data;
};

void sizeArgs(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
}

void BM_Memcpy(benchmark::State& state, tColorformatEnum cf) {
  Frame a(cf, state.range(0), state.range(1)), b(cf, state.range(0), state.range(1));
  for (auto _ : state) {
    std::memcpy(b.data.data(), a.data.data(), a.data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.data.size()));
}

void BM_UYVYToRGB32(benchmark::State& state) {
  Frame src(eUYVY, state.range(0), state.range(1)), dst(eRGB32, state.range(0), state.range(1));
  for (auto _ : state) {
    Pixels::convert(src.view(), dst.view());
    benchmark::ClobberMemory();
  }
}

void BM_BY8ToRGB32(benchmark::State& state, tDeBayerMode mode) {
  Frame src(eBY8, state.range(0), state.range(1)), dst(eRGB32, state.range(0), state.range(1));
  for (auto _ : state) {
    Pixels::debayer(src.view(), dst.view(), eBG, mode);
    benchmark::ClobberMemory();
  }
}

// De-Bayering a 1080p BY8 frame into RGB32, timed beside a memcpy of the RGB32 output in
// the same iterations; "ratio" is de-Bayer time / memcpy time, "goal" the ratio aimed at.
void BM_BayerToRGB32VsMemcpy(benchmark::State& state, tDeBayerMode mode, double goal) {
  Frame src(eBY8, 1920, 1080), dst(eRGB32, 1920, 1080), copy(eRGB32, 1920, 1080);
  double bayerSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Pixels::debayer(src.view(), dst.view(), eBG, mode);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    std::memcpy(copy.data.data(), dst.data.data(), dst.data.size());
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    bayerSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["debayer_ms"] = bayerSeconds / n * 1000;
  state.counters["memcpy_ms"] = copySeconds / n * 1000;
  state.counters["ratio"] = copySeconds > 0 ? bayerSeconds / copySeconds : 0;
  state.counters["goal"] = goal;
}
BENCHMARK_CAPTURE(BM_BayerToRGB32VsMemcpy, Nearest, eNearestColor, 3.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BayerToRGB32VsMemcpy, Bilinear, eBilinear, 4.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BayerToRGB32VsMemcpy, EdgeSensing, eEdgeSensing, 8.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ROICut(benchmark::State& state) {
  // A centred region of half the width and height, from an RGB32 frame.
  const long w = state.range(0), h = state.range(1);
  Frame src(eRGB32, w, h), dst(eRGB32, w / 2, h / 2);
  for (auto _ : state) {
    Pixels::cutRect(src.view(), w / 4, h / 4, dst.view());
    benchmark::ClobberMemory();
  }
}

void BM_Rotate90(benchmark::State& state) {
  const long w = state.range(0), h = state.range(1);
  Frame src(eRGB32, w, h), dst(eRGB32, h, w);
  for (auto _ : state) {
    Pixels::rotateFlip(src.view(), dst.view(), 90, false, false);
    benchmark::ClobberMemory();
  }
}

void BM_DeNoiseLevel5(benchmark::State& state) {
  Frame f(eRGB32, state.range(0), state.range(1));
  Pixels::Denoiser d;
  d.process(f.view(), 5);
  for (auto _ : state) {
    d.process(f.view(), 5);
    benchmark::ClobberMemory();
  }
}

BENCHMARK_CAPTURE(BM_Memcpy, UYVYBytes, eUYVY)->Apply(sizeArgs);
BENCHMARK(BM_UYVYToRGB32)->Apply(sizeArgs);
BENCHMARK_CAPTURE(BM_Memcpy, BY8Bytes, eBY8)->Apply(sizeArgs);
BENCHMARK_CAPTURE(BM_BY8ToRGB32, Nearest, eNearestColor)->Apply(sizeArgs);
BENCHMARK_CAPTURE(BM_BY8ToRGB32, Bilinear, eBilinear)->Apply(sizeArgs);
BENCHMARK_CAPTURE(BM_BY8ToRGB32, EdgeSensing, eEdgeSensing)->Apply(sizeArgs);
BENCHMARK_CAPTURE(BM_Memcpy, RGB32Bytes, eRGB32)->Apply(sizeArgs);
BENCHMARK(BM_ROICut)->Apply(sizeArgs);
BENCHMARK(BM_Rotate90)->Apply(sizeArgs);
BENCHMARK(BM_DeNoiseLevel5)->Apply(sizeArgs);

// The whole live path of a 1080p60 simulated camera: frames generated, converted to RGB32
// for a frame handler sink and for the display target, listener called. Reports the frames
// delivered per second and the delivery thread's time per frame (must stay below 16.7 ms
// for 60 frames per second on one core).
void BM_SimCamera1080p60LivePath(benchmark::State& state) {
  setenv("ZORVI_CAMERAS", "builtin", 1);
  setenv("ZORVI_REAL_CAMERAS", "0", 1);
  if (!InitLibrary()) {
    state.SkipWithError(getLastError().c_str());
    return;
  }
  struct Target : IDisplayTarget {
    void displayFrame(const DisplayFrame&) override { ++frames; }
    std::atomic<int> frames{0};
  } target;
  struct Listener : GrabberListener {
    void frameReady(Grabber&, smart_ptr<MemBuffer>, std::uint32_t) override { ++frames; }
    std::atomic<int> frames{0};
  } listener;
  Grabber g;
  g.openDevByDisplayName(L"SimCam HD (10000003)");
  g.setVideoFormat(L"UYVY (1920x1080)");
  g.setFPS(60);
  g.setSinkType(FrameHandlerSink::create(eRGB32, 10));
  g.setDisplayTarget(&target);
  g.addListener(&listener, GrabberListener::eFRAMEREADY);
  for (auto _ : state) {
    const int before = listener.frames, shownBefore = target.frames;
    const auto cpu0 = std::clock();
    g.startLive(true);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    g.stopLive();
    const auto cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    const int delivered = listener.frames - before;
    state.counters["fps_sink"] = delivered / 2.0;
    state.counters["fps_display"] = (target.frames - shownBefore) / 2.0;
    state.counters["cpu_ms_per_frame"] = delivered ? cpu * 1000.0 / delivered : 0.0;
  }
  g.removeListener(&listener);
  g.setDisplayTarget(nullptr);
  g.closeDev();
  ExitLibrary();
}
BENCHMARK(BM_SimCamera1080p60LivePath)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
