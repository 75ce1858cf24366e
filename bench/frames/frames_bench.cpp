// The program's per-frame filters on a 1920x1080 frame, each timed beside a memcpy of the
// same bytes in the same iterations ("ratio" = filter time / memcpy time, "goal" the
// ratio aimed at, where there is one): the device fix correction on RGB32, the ROI cut of
// a centred half-size region (beside a memcpy of the cut-out's bytes), and the BY8 -> Y800
// relabel (in the library's chain, and its own copy).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "orbelin/src/pipeline.h"
#include "server/frames/fix_filter.h"
#include "server/frames/transforms.h"

namespace {

using namespace zorvi::server;
using Orbelin::FrameTypeInfo;

class Frame : public Orbelin::IFrame {
 public:
  explicit Frame(const FrameTypeInfo& t) : type_(t), bytes_(t.buffersize) {
    for (std::size_t i = 0; i < bytes_.size(); ++i)
      bytes_[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
  }
  const FrameTypeInfo& getFrameType() const override { return type_; }
  std::uint8_t* getPtr() const override { return const_cast<std::uint8_t*>(bytes_.data()); }
  const Orbelin::tsMediaSampleDesc& getSampleDesc() const override { return desc_; }

 private:
  FrameTypeInfo type_;
  std::vector<std::uint8_t> bytes_;
  Orbelin::tsMediaSampleDesc desc_;
};

// Times `work` and a memcpy of `copyBytes` alternately and reports their ratio.
void timeBeside(benchmark::State& state, std::size_t copyBytes, double goal,
                const std::function<void()>& work) {
  std::vector<std::uint8_t> a(copyBytes, 1), b(copyBytes);
  double workSeconds = 0, copySeconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    std::memcpy(b.data(), a.data(), copyBytes);
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    workSeconds += std::chrono::duration<double>(t1 - t0).count();
    copySeconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["filter_ms"] = workSeconds / n * 1000;
  state.counters["memcpy_ms"] = copySeconds / n * 1000;
  state.counters["ratio"] = copySeconds > 0 ? workSeconds / copySeconds : 0;
  if (goal > 0)
    state.counters["goal"] = goal;
}

void BM_DeviceFixFilterVsMemcpy(benchmark::State& state) {
  const FrameTypeInfo type = FrameTypeInfo::make(Orbelin::eRGB32, 1920, 1080);
  Frame frame(type);
  std::vector<std::int8_t> table(type.buffersize);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = static_cast<std::int8_t>(static_cast<int>(i % 41) - 20);
  auto filter = tDeviceFixFilterPtr::attach(
      new DeviceFixFilter(DeviceFixFilePtr(new DeviceFixFile(std::move(table)))));
  timeBeside(state, type.buffersize, 2.0, [&] { filter->transform(frame, frame); });
}
BENCHMARK(BM_DeviceFixFilterVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ROICutVsMemcpy(benchmark::State& state) {
  const auto cf = static_cast<Orbelin::tColorformatEnum>(state.range(0));
  const FrameTypeInfo in = FrameTypeInfo::make(cf, 1920, 1080);
  Frame src(in);
  auto roi = tROITransformPtr::attach(new CROITransform(480, 270, 1440, 810));
  std::vector<FrameTypeInfo> outs;
  roi->getTransformOutputTypes(in, outs);
  roi->notifyStart(in, outs.front());
  Frame dest(outs.front());
  timeBeside(state, outs.front().buffersize, 0, [&] { roi->transform(src, dest); });
}
BENCHMARK(BM_ROICutVsMemcpy)
    ->Arg(Orbelin::eRGB32)
    ->Arg(Orbelin::eRGB24)
    ->Arg(Orbelin::eY800)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The relabel as the library's chain runs it (the frame's memory goes on unchanged), and
// the filter's own copy for a library that cannot pass it on.
void BM_RelabelInChainVsMemcpy(benchmark::State& state) {
  const FrameTypeInfo in = FrameTypeInfo::make(Orbelin::eBY8, 1920, 1080);
  Frame src(in);
  Orbelin::detail::Chain chain;
  Orbelin::Error error;
  if (!Orbelin::detail::negotiateFilters(in, {Orbelin::tFrameFilterPtr(relabelBY8ToY800())}, chain,
                                         error)) {
    state.SkipWithError(error.toString().c_str());
    return;
  }
  Orbelin::DeBayerTransform debayer;
  timeBeside(state, in.buffersize, 1.2, [&] {
    Orbelin::detail::LibFrame frame(in, src.getPtr(), src.getSampleDesc());
    bool writable = false;
    Orbelin::detail::runChain(chain, frame, writable, debayer);
    benchmark::DoNotOptimize(frame.ptr);
  });
}
BENCHMARK(BM_RelabelInChainVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RelabelCopyVsMemcpy(benchmark::State& state) {
  const FrameTypeInfo in = FrameTypeInfo::make(Orbelin::eBY8, 1920, 1080);
  Frame src(in), dest(FrameTypeInfo::make(Orbelin::eY800, 1920, 1080));
  CChangeFourCCTransform* relabel = relabelBY8ToY800();
  timeBeside(state, in.buffersize, 1.2, [&] { relabel->transform(src, dest); });
}
BENCHMARK(BM_RelabelCopyVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
