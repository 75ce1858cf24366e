// Continuous sequence at 1080p30 to JPEG quality 90: a delivery thread hands a frame to
// the sequencer every 33.3 ms, as the camera library does, for three seconds. Counters:
//   written_per_s   files written per second, from the first frame to the last file
//   lost            frames neither written nor counted as dropped (must be 0)
//   dropped         frames the writer could not take (reported to the user)
//   max_onFrame_ms  the longest the delivery thread spent in the sequencer (goal: well
//                   below one frame time, 33.3 ms)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "orbelin/membuffer.h"
#include "server/recording/sequence_files.h"
#include "server/recording/sequencer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zorvi::server;

class BenchDocument : public ISequencerDocument {
 public:
  void snap() override {}
  bool showsFrozenImage() const override { return false; }
  CImagePtr currentImage() const override { return {}; }
  bool isRecording() const override { return false; }
};

class BenchEnvironment : public FileSystemSequencerEnvironment {
 public:
  bool confirmSeries(const std::wstring&, const std::wstring&) override { return true; }
  void reportError(SequencerError, const std::wstring&) override {}
  void fireEvent(int) override {}
};

std::vector<Orbelin::smart_ptr<Orbelin::MemBuffer>> framePool() {
  std::vector<Orbelin::smart_ptr<Orbelin::MemBuffer>> pool;
  std::mt19937 random(3);
  for (int i = 0; i < 16; ++i) {
    Orbelin::smart_ptr<Orbelin::MemBuffer> buffer(
        new Orbelin::MemBuffer(Orbelin::FrameTypeInfo::make(Orbelin::eRGB24, 1920, 1080), 0));
    std::uint8_t* p = buffer->getPtr();
    for (std::uint32_t b = 0; b < buffer->getBufferSize(); ++b) {
      // Bars and ramps with sensor noise: a picture that a JPEG encoder has work with.
      p[b] =
          static_cast<std::uint8_t>(((b / 3) % 1920) / 8 + (b / 5760) / 5 + (random() & 7) + i * 3);
    }
    pool.push_back(buffer);
  }
  return pool;
}

void ContinuousJpeg1080p30(benchmark::State& state) {
  const auto pool = framePool();
  const fs::path folder = fs::temp_directory_path() / "zorvi-seq-bench";
  for (auto _ : state) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    BenchDocument document;
    BenchEnvironment environment;
    CSequencer sequencer(document, environment);
    SequencerSettings s = sequencer.settings();
    s.names.directory = folder.wstring() + L"/";
    s.names.prefix = L"Frame";
    s.fileType = SequenceFileType::Jpeg;
    s.jpegQuality = 90;
    s.intervalSeconds = 0;
    s.snapFirst = false;
    sequencer.applySettings(s);
    sequencer.startTimedSequence();

    constexpr int kFrames = 90;
    const auto period = std::chrono::microseconds(33333);
    double maxOnFrameMs = 0.0;
    const auto start = Clock::now();
    std::thread delivery([&] {
      for (int i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(start + i * period);
        const auto before = Clock::now();
        sequencer.onFrame(makeBufferImage(pool[static_cast<std::size_t>(i) % pool.size()]));
        const std::chrono::duration<double, std::milli> took = Clock::now() - before;
        maxOnFrameMs = std::max(maxOnFrameMs, took.count());
      }
    });
    delivery.join();
    sequencer.flush();
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    state.SetIterationTime(elapsed.count());
    const auto written = static_cast<double>(sequencer.imagesTaken());
    const auto dropped = static_cast<double>(sequencer.imagesDropped());
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
      ++files;
    }
    state.counters["written_per_s"] = written / elapsed.count();
    state.counters["dropped"] = dropped;
    state.counters["lost"] = kFrames - written - dropped;
    state.counters["files"] = static_cast<double>(files);
    state.counters["max_onFrame_ms"] = maxOnFrameMs;
  }
  fs::remove_all(folder);
}
BENCHMARK(ContinuousJpeg1080p30)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
