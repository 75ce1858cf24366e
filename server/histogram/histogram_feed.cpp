#include "server/histogram/histogram_feed.h"

#include <mutex>

namespace zorvi::server {
namespace {
std::mutex g_sinkMutex;  // guards g_sink; held while an offer runs
IHistogramImageSink* g_sink = nullptr;
}  // namespace

void offerHistogramImage(const CImagePtr& image) {
  if (!image) {
    return;
  }
  std::lock_guard lock(g_sinkMutex);
  if (g_sink != nullptr) {
    g_sink->setImage(image);
  }
}

void setHistogramImageSink(IHistogramImageSink* sink) {
  std::lock_guard lock(g_sinkMutex);
  g_sink = sink;
}

}  // namespace zorvi::server
