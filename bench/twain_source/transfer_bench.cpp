// Image hand-over of a 20-megapixel colour image (5472 x 3648):
//  - BM_MemoryTransferVsMemcpy: the memory transfer in 64 KiB strips (rows
//    reordered to red, green, blue) against a plain memcpy of the same bytes
//    into the same 64 KiB buffer; the counter "ratio" is strips / memcpy.
//  - BM_BuildHostBitmap: building the bitmap handed over by a native
//    transfer from the server's 24-bit and 32-bit images, against a memcpy of
//    the host bitmap's bytes in the same run ("ratio").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/global_memory.h"
#include "server_link/protocol.h"
#include "twain_source/host_bitmap.h"

namespace {

namespace gm = zorvi::platform;
using zorvi::twain::BitmapInfoHeader;
using zorvi::twain::HostImage;

constexpr std::uint32_t kWidth = 5472;
constexpr std::uint32_t kHeight = 3648;
constexpr std::size_t kStrip = 64 * 1024;

// Builds the input for both benchmarks: a 40-byte bitmap header followed directly by the pixel
// rows. A 24-bit row takes 5472 * 3 = 16416 bytes, already a multiple of four; a 32-bit row takes
// 21888.
std::vector<std::uint8_t> serverImage(std::uint32_t bits) {
  const std::size_t row = zorvi::link::bitmapRowLength(kWidth, bits);
  std::vector<std::uint8_t> image(40 + row * kHeight);
  BitmapInfoHeader header{40,
                          static_cast<std::int32_t>(kWidth),
                          static_cast<std::int32_t>(kHeight),
                          1,
                          static_cast<std::uint16_t>(bits),
                          0,
                          static_cast<std::uint32_t>(row * kHeight),
                          0,
                          0,
                          0,
                          0};
  std::memcpy(image.data(), &header, sizeof header);
  // The cast keeps the low byte, so the pattern starts at 40 * 131 = 5240, stored as 120. Because
  // 131 is odd, it runs through all 256 byte values before repeating.
  for (std::size_t i = 40; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 131);
  return image;
}

// Builds the host bitmap once, then hands a fresh copy to the slot in each iteration and drains it
// strip by strip. The library's timer runs over both the strip loop and the memcpy loop, so
// separate clock readings tell the two apart for the counters.
void BM_MemoryTransferVsMemcpy(benchmark::State& state) {
  const std::vector<std::uint8_t> image = serverImage(24);
  const zorvi::twain::BuildResult built =
      zorvi::twain::buildHostBitmap(image.data(), image.size(), kWidth, kHeight, 24);
  if (built.status != zorvi::twain::BuildStatus::Ok) {
    state.SkipWithError("cannot build the bitmap");
    return;
  }
  const std::size_t size = gm::globalSize(built.bitmap);
  const std::size_t pixels = image.size() - 40;
  std::vector<std::uint8_t> buffer(kStrip);
  double stripSeconds = 0, copySeconds = 0;
  HostImage slot;
  for (auto _ : state) {
    // Allocating and filling the 60 MB copy is preparation and must stay out of the measured time.
    state.PauseTiming();
    gm::GlobalHandle copy = gm::globalAlloc(size);
    std::memcpy(copy, built.bitmap, size);
    // From here the loop works through the slot and does not free the copy itself; only the
    // original bitmap is freed, after the last iteration.
    slot.offer(copy);
    state.ResumeTiming();

    const auto t0 = std::chrono::steady_clock::now();
    TW_IMAGEMEMXFER xfer{};
    bool first = true;
    for (;;) {
      // Set again before each call, so each strip is offered the full buffer whatever the previous
      // call left in the structure. The flags say that the application owns the memory and that
      // TheMem is a plain pointer.
      xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
      xfer.Memory.Length = kStrip;
      xfer.Memory.TheMem = buffer.data();
      const auto status = slot.memoryStrip(first, xfer, true);
      first = false;
      benchmark::DoNotOptimize(buffer.data());
      // Any status but Strip ends the loop, and the time of that last call still counts.
      if (status != HostImage::StripStatus::Strip)
        break;
    }
    const auto t1 = std::chrono::steady_clock::now();
    // The 59885568 pixel bytes take 914 copies: 913 full ones and a last one of 51200 bytes, which
    // std::min keeps inside the image.
    for (std::size_t at = 0; at < pixels; at += kStrip) {
      std::memcpy(buffer.data(), image.data() + 40 + at, std::min(kStrip, pixels - at));
      benchmark::DoNotOptimize(buffer.data());
    }
    const auto t2 = std::chrono::steady_clock::now();
    stripSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  // Freed only now because each iteration copies from it.
  gm::globalFree(built.bitmap);
  const double n = static_cast<double>(state.iterations());
  state.counters["strips_ms"] = stripSeconds / n * 1000;
  state.counters["memcpy_ms"] = copySeconds / n * 1000;
  state.counters["ratio"] = copySeconds > 0 ? stripSeconds / copySeconds : 0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(pixels));
}
BENCHMARK(BM_MemoryTransferVsMemcpy)->Unit(benchmark::kMillisecond);

// Times one build and one memcpy per iteration, with the source depth taken from the benchmark
// argument.
void BM_BuildHostBitmap(benchmark::State& state) {
  const auto bits = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint8_t> image = serverImage(bits);
  // The same run's memcpy of the host bitmap's bytes (24-bit rows) into a
  // buffer that is already in use: the counter "ratio" is build / memcpy.
  const std::size_t hostBytes = 40 + zorvi::link::bitmapRowLength(kWidth, 24) * kHeight;
  std::vector<std::uint8_t> copy(hostBytes, 1);
  double buildSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const zorvi::twain::BuildResult built =
        zorvi::twain::buildHostBitmap(image.data(), image.size(), kWidth, kHeight, bits);
    benchmark::DoNotOptimize(built.bitmap);
    const auto t1 = std::chrono::steady_clock::now();
    // The length fits both depths: it equals the 24-bit image's size and is smaller than the
    // 32-bit one's.
    std::memcpy(copy.data(), image.data(), hostBytes);
    benchmark::DoNotOptimize(copy.data());
    const auto t2 = std::chrono::steady_clock::now();
    // Each iteration builds a new bitmap, so it is freed here, after t2, where neither sum
    // includes it.
    gm::globalFree(built.bitmap);
    buildSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["build_ms"] = buildSeconds / n * 1000;
  state.counters["memcpy_ms"] = copySeconds / n * 1000;
  state.counters["ratio"] = copySeconds > 0 ? buildSeconds / copySeconds : 0;
  // Counts the bytes of the source image, so the 32-bit run is credited with more bytes than the
  // bitmap it produces.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_BuildHostBitmap)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
