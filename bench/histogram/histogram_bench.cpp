// Counting the histogram of one 1080p RGB32 frame, beside a memcpy of the same frame
// (the goal is at most three times the memcpy). The counter "vs_memcpy" of
// CountRgb32_1080p is its time divided by the memcpy's time in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "server/histogram/histogram_model.h"

namespace {

constexpr std::size_t kWidth = 1920;
constexpr std::size_t kHeight = 1080;
constexpr std::size_t kBytes = kWidth * kHeight * 4;

const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> d(kBytes);
    std::mt19937 random(1);
    for (std::size_t i = 0; i < d.size(); ++i) {
      // A camera-like picture: smooth ramps with noise.
      d[i] = static_cast<std::uint8_t>((i / 4 % kWidth) / 8 + (random() & 15));
    }
    return d;
  }();
  return data;
}

double g_memcpySeconds = 0.0;

double timeOf(benchmark::State& state, auto&& body) {
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    total += took.count();
  }
  return total / static_cast<double>(state.iterations());
}

void Memcpy_1080pRgb32(benchmark::State& state) {
  std::vector<std::uint8_t> target(kBytes);
  g_memcpySeconds = timeOf(state, [&] {
    std::memcpy(target.data(), frame().data(), kBytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(Memcpy_1080pRgb32)->UseManualTime()->Unit(benchmark::kMillisecond);

void CountRgb32_1080p(benchmark::State& state) {
  zorvi::server::HistogramBins bins;
  const double seconds = timeOf(state, [&] {
    zorvi::server::countPixels(frame().data(), kBytes, 2, bins);
    benchmark::DoNotOptimize(bins.luma.data());
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
  if (g_memcpySeconds > 0.0) {
    state.counters["vs_memcpy"] = seconds / g_memcpySeconds;
  }
}
BENCHMARK(CountRgb32_1080p)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
