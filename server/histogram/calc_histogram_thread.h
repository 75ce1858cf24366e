#pragma once
// The histogram's counting worker: a consumer thread with a queue of one place. An
// image offered while another one waits or is being counted is dropped. The worker
// counts into arrays of its own and publishes a finished copy under a lock before it
// tells the window, so that painting never sees a half-written count.
//
// Threads. pushItem on any thread; counting on the worker's own thread; the published
// bins are read on any thread through HistogramResult::read.
#include <functional>
#include <memory>
#include <mutex>

#include "server/camera/image.h"
#include "server/histogram/histogram_model.h"
#include "server/histogram/thread_utils.h"

namespace zorvi::server {

/// The last finished count, shared by the worker (writer) and the window (reader).
class HistogramResult {
 public:
  void publish(const HistogramBins& bins);
  /// A copy of the last finished count and how many counts were published so far.
  HistogramBins read(std::uint64_t* generation = nullptr) const;
  std::uint64_t generation() const;

 private:
  mutable std::mutex mutex_;  // guards bins_ and generation_
  HistogramBins bins_;
  std::uint64_t generation_ = 0;
};

class CCalcHistogramThread : public win32_utils::CThread_consumer<CImagePtr> {
 public:
  /// `ready` runs on the worker after each finished count (the window's redraw
  /// message); it must not block.
  CCalcHistogramThread(std::shared_ptr<HistogramResult> result, std::function<void()> ready);
  ~CCalcHistogramThread() override;

 protected:
  /// True only while the queue is empty.
  bool acceptItem(const CImagePtr& item) override;
  bool processItem(CImagePtr& item) override;

 private:
  std::shared_ptr<HistogramResult> result_;
  std::function<void()> ready_;
  HistogramBins work_;
};

using CCalcHistogramThreadPtr =
    Orbelin::smart_ptr<CCalcHistogramThread, Orbelin::refcount_ptr<CCalcHistogramThread>>;

}  // namespace zorvi::server
