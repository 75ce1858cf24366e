// Video recording speed: a simulated 1080p30 camera into MJPEG/AVI and FFV1/Matroska
// (frames written against frames delivered, encoder CPU), and the sink's encoding of
// raw 1080p frames as fast as it can, against memcpy of the same frames and against the
// ffmpeg command-line tool encoding the same frames with the same settings (both with
// the encoder's automatic thread count).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "orbelin/media/media.h"
#include "orbelin/orbelin.h"
#include "orbelin/sim.h"

namespace {

using namespace Orbelin;
namespace fs = std::filesystem;

// These must agree with the format rawFrames records and the size passed to ffmpeg. A UYVY frame
// has two bytes per pixel, so 4,147,200 bytes.
constexpr long kWidth = 1920;
constexpr long kHeight = 1080;

// Covers all threads of this process, so encoder threads count as well as the simulated camera;
// child processes such as ffmpeg do not.
double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The directory is made on the first call and shared by all benchmarks; main removes it at the
// end.
fs::path scratch() {
  static fs::path dir = [] {
    char pattern[] = "/tmp/zorvi-media-bench-XXXXXX";
    return fs::path(::mkdtemp(pattern));
  }();
  return dir;
}

tMediaStreamSinkPtr makeSink(const GUID& container, const wchar_t* codec) {
  return MediaStreamSink::create(MediaStreamContainer::create(container), Codec::create(codec));
}

// Works out how many frames the camera numbered during a recording, including those that never
// reached this target. The mutex lets span be read while another thread delivers.
class FrameClock : public IDisplayTarget {
 public:
  void displayFrame(const DisplayFrame& f) override {
    std::lock_guard lock(mutex_);
    // Zero means that no frame has been seen yet.
    if (first_ == 0) {
      first_ = f.frameNumber;
    }
    last_ = f.frameNumber;
  }
  std::uint32_t span() {
    std::lock_guard lock(mutex_);
    // Both ends count: first 5 and last 304 make 300 frames.
    return first_ == 0 ? 0 : last_ - first_ + 1;
  }

 private:
  std::mutex mutex_;
  std::uint32_t first_ = 0;
  std::uint32_t last_ = 0;
};

// A 10-s recording from the simulated 1080p camera at 30 frames per second.
void recordFromCamera(benchmark::State& state, const GUID& container, const wchar_t* codec,
                      const char* file) {
  // One open camera serves every iteration, while sink, file and clock are made anew each time.
  Grabber grabber;
  if (!grabber.openDevByDisplayName(L"SimCam HD (10000003)") ||
      !grabber.setVideoFormat(L"UYVY (1920x1080)") || !grabber.setFPS(30.0)) {
    state.SkipWithError("no simulated 1080p camera");
    return;
  }
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto sink = makeSink(container, codec);
    sink->setFilename((scratch() / file).wstring());
    sink->setFrameRate(30.0);
    FrameClock clock;
    grabber.setDisplayTarget(&clock);
    grabber.setSinkType(sink);
    // Both readings enclose startLive and stopLive, so the work done inside those calls is part of
    // the cost.
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    grabber.startLive(true);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    grabber.stopLive();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    // The clock is local to this iteration, so the grabber must let go of it before it is
    // destroyed.
    grabber.setDisplayTarget(nullptr);
    // Read after stopLive. A counter is assigned, not summed, so with several iterations only the
    // last would show.
    state.counters["delivered"] = static_cast<double>(sink->getFramesDelivered());
    state.counters["written"] = static_cast<double>(sink->getFramesWritten());
    state.counters["dropped"] = static_cast<double>(sink->getFramesDropped());
    state.counters["camera_frames"] = clock.span();
    // Cores used on average: 5 s of CPU time over 10 s of wall time gives 0.5.
    state.counters["process_cpu_per_s"] = cpu / wall;
    state.counters["error"] = sink->hasError() ? 1 : 0;
  }
}

void BM_Camera1080p30_MJPEG_AVI(benchmark::State& state) {
  recordFromCamera(state, MSC_AviContainer, L"MJPEG", "cam.avi");
}
void BM_Camera1080p30_FFV1_MKV(benchmark::State& state) {
  recordFromCamera(state, MSC_MatroskaContainer, L"FFV1", "cam.mkv");
}
// The argument is the recording time in seconds. Real time is reported because the benchmark
// thread mostly sleeps.
BENCHMARK(BM_Camera1080p30_MJPEG_AVI)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_Camera1080p30_FFV1_MKV)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The simulated picture of 1080p UYVY frames, rendered once.
const std::vector<std::vector<std::uint8_t>>& rawFrames() {
  // The first caller pays for the one-second recording; the callers fetch the frames before their
  // timed loops, so it does not enter their results.
  static std::vector<std::vector<std::uint8_t>> frames = [] {
    std::vector<std::vector<std::uint8_t>> out;
    Grabber grabber;
    grabber.openDevByDisplayName(L"SimCam HD (10000003)");
    grabber.setVideoFormat(L"UYVY (1920x1080)");
    grabber.setFPS(60.0);
    auto sink = FrameHandlerSink::create(eUYVY, 40);
    grabber.setSinkType(sink);
    grabber.startLive(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    grabber.stopLive();
    auto buffers = sink->getMemBufferCollection();
    // A missing collection ends the loop at once and leaves the list empty. The limit of 30 frames
    // keeps the copies to about 124 MB.
    for (std::uint32_t i = 0; buffers && i < buffers->getBufferCount() && out.size() < 30; ++i) {
      const auto b = buffers->getBuffer(i);
      const auto size = b->getBufferSize();
      // Copies the pixels, so they outlive the grabber and the sink, which go when this lambda
      // returns.
      out.emplace_back(b->getPtr(), b->getPtr() + size);
    }
    return out;
  }();
  return frames;
}

// Presents existing pixels as a library frame without owning them; the bytes must stay valid for
// as long as the frame is used.
class RawFrame : public IFrame {
 public:
  RawFrame(const FrameTypeInfo& t, std::uint8_t* p, std::uint32_t n) : type_(t), ptr_(p) {
    desc_.FrameNumber = n;
    // In units of 100 ns this is one frame every 33.3333 ms, matching 30 fps: frame 30 gets
    // 9,999,990, just under one second.
    desc_.SampleStart = static_cast<REFERENCE_TIME>(n) * 333333;
  }
  const FrameTypeInfo& getFrameType() const override { return type_; }
  std::uint8_t* getPtr() const override { return ptr_; }
  const tsMediaSampleDesc& getSampleDesc() const override { return desc_; }

 private:
  FrameTypeInfo type_;
  std::uint8_t* ptr_;
  tsMediaSampleDesc desc_;
};

// Five seconds of video at 30 fps. With 30 raw frames, each is used five times.
constexpr int kEncodeFrames = 150;

// Feeds the sink as fast as it writes (queue never full), like a camera without limit.
void encodeRaw(benchmark::State& state, const GUID& container, const wchar_t* codec,
               const char* file) {
  const auto& frames = rawFrames();
  if (frames.empty()) {
    state.SkipWithError("no frames");
    return;
  }
  const FrameTypeInfo type = FrameTypeInfo::make(eUYVY, kWidth, kHeight);
  for (auto _ : state) {
    auto sink = makeSink(container, codec);
    sink->setFilename((scratch() / file).wstring());
    sink->setFrameRate(30.0);
    sink->setFrameTimeCorrection(false);
    // Room for all 150 frames at once, so feeding faster than the encoder works does not fill the
    // queue.
    sink->setQueueLength(kEncodeFrames + 1);
    sink->sinkStart(type);
    for (int i = 0; i < kEncodeFrames; ++i) {
      // RawFrame takes a writable pointer, hence the cast. The pixels are shared by later rounds
      // and other benchmarks, so they must stay unchanged.
      auto& f = const_cast<std::vector<std::uint8_t>&>(frames[i % frames.size()]);
      sink->sinkFrame(RawFrame(type, f.data(), static_cast<std::uint32_t>(i + 1)));
    }
    sink->sinkStop();
    // The count is checked after sinkStop, which is also inside the timed part. Lost frames are an
    // error because the item rate below assumes all 150 were encoded.
    if (sink->getFramesWritten() != kEncodeFrames) {
      state.SkipWithError("frames lost");
    }
  }
  state.SetItemsProcessed(state.iterations() * kEncodeFrames);
}

void BM_EncodeSink_MJPEG_AVI(benchmark::State& state) {
  encodeRaw(state, MSC_AviContainer, L"MJPEG", "enc.avi");
}
void BM_EncodeSink_FFV1_MKV(benchmark::State& state) {
  encodeRaw(state, MSC_MatroskaContainer, L"FFV1", "enc.mkv");
}
BENCHMARK(BM_EncodeSink_MJPEG_AVI)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeSink_FFV1_MKV)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1080pFrames(benchmark::State& state) {
  const auto& frames = rawFrames();
  // The size of 1 only avoids reading the first frame of an empty list; the loop below then copies
  // nothing.
  std::vector<std::uint8_t> dest(frames.empty() ? 1 : frames[0].size());
  for (auto _ : state) {
    // One iteration copies as many frames as one encoding iteration, so the two times compare
    // directly.
    for (int i = 0; i < kEncodeFrames && !frames.empty(); ++i) {
      std::memcpy(dest.data(), frames[i % frames.size()].data(), dest.size());
      benchmark::DoNotOptimize(dest.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kEncodeFrames);
}
BENCHMARK(BM_Memcpy1080pFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

// The command-line tool on the same frames: raw UYVY in, the sink's settings (MJPEG
// quantiser 3 in 4:2:0 full range; FFV1 version 3, key frame every 25 frames).
void encodeWithTool(benchmark::State& state, const std::vector<std::string>& codecArgs,
                    const char* file) {
  // The shell's lookup returns a non-zero status if the tool is not on the path.
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("the ffmpeg tool is not installed");
    return;
  }
  const auto& frames = rawFrames();
  const fs::path raw = scratch() / "frames.uyvy";
  {
    // The input is written once, before timing starts: 150 frames make 622,080,000 bytes. The
    // inner scope closes and flushes the file before ffmpeg opens it.
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < kEncodeFrames; ++i) {
      const auto& f = frames[i % frames.size()];
      out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
  }
  for (auto _ : state) {
    // Raw video has no header, so format, size and rate must stand before -i, where they describe
    // the input; codecArgs follow it and apply to the output. Without -y, the file left by the
    // previous iteration would stop the run.
    std::vector<std::string> args = {"ffmpeg",   "-v",       "error",   "-y",        "-f",
                                     "rawvideo", "-pix_fmt", "uyvy422", "-s",        "1920x1080",
                                     "-r",       "30",       "-i",      raw.string()};
    args.insert(args.end(), codecArgs.begin(), codecArgs.end());
    args.push_back((scratch() / file).string());
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The pointers refer to the strings in args, which stay alive until execvp replaces the
      // process. If that fails, _exit leaves without running the parent's exit handlers in the
      // child.
      std::vector<char*> argv;
      for (auto& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      ::execvp("ffmpeg", argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so that is tested first. Code 127 from a failed
    // execvp is also caught here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kEncodeFrames);
}

void BM_EncodeTool_MJPEG_AVI(benchmark::State& state) {
  encodeWithTool(state, {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}, "tool.avi");
}
void BM_EncodeTool_FFV1_MKV(benchmark::State& state) {
  encodeWithTool(state, {"-c:v", "ffv1", "-level", "3", "-g", "25", "-pix_fmt", "yuv422p"},
                 "tool.mkv");
}
// Real time matters here: the encoding runs in a child process, whose work is missing from the
// benchmark's own CPU time.
BENCHMARK(BM_EncodeTool_MJPEG_AVI)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeTool_FFV1_MKV)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Set before InitLibrary, so the simulated cameras are already selected when the library starts.
  setenv("ZORVI_CAMERAS", "builtin", 1);
  setenv("ZORVI_REAL_CAMERAS", "0", 1);
  if (!InitLibrary()) {
    std::fprintf(stderr, "library: %s\n", getLastError().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The raw frames that remain in static storage are plain byte vectors, so they can be destroyed
  // after the library has shut down.
  ExitLibrary();
  std::error_code ec;
  // If no benchmark used the directory, this call creates it and removes it again.
  fs::remove_all(scratch(), ec);
  return 0;
}
