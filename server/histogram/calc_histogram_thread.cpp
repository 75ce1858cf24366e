/*
 * Hands finished pixel counts from the worker thread to readers: processItem counts an image into
 * work_, publishes a copy through HistogramResult under its mutex and only then calls ready_.
 */
#include "server/histogram/calc_histogram_thread.h"

namespace zorvi::server {

void HistogramResult::publish(const HistogramBins& bins) {
  std::lock_guard lock(mutex_);
  bins_ = bins;
  ++generation_;
}

HistogramBins HistogramResult::read(std::uint64_t* generation) const {
  std::lock_guard lock(mutex_);
  if (generation != nullptr) {
    *generation = generation_;
  }
  return bins_;
}

std::uint64_t HistogramResult::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

CCalcHistogramThread::CCalcHistogramThread(std::shared_ptr<HistogramResult> result,
                                           std::function<void()> ready)
    : result_(std::move(result)), ready_(std::move(ready)) {}

CCalcHistogramThread::~CCalcHistogramThread() = default;

bool CCalcHistogramThread::acceptItem(const CImagePtr&) {
  return queuedCount() == 0;
}

bool CCalcHistogramThread::processItem(CImagePtr& item) {
  // A null item, like a format countPixels does not know, leaves work_ as it was, so the former
  // counts are published again as a new generation.
  if (item) {
    const int size = item->bufferSize();
    countPixels(item->data(), size > 0 ? static_cast<std::size_t>(size) : 0, item->format(), work_);
  }
  result_->publish(work_);
  if (ready_) {
    ready_();
  }
  return true;
}

}  // namespace zorvi::server
