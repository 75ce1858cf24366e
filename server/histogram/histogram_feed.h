#pragma once
// The one way in for the images of the live histogram, from any thread. The capture
// document offers each new frame of the active camera window here; the histogram
// window registers itself while it exists. Offering when no histogram window exists
// does nothing. No Qt.
#include "server/camera/image.h"

namespace zorvi::server {

class IHistogramImageSink {
 public:
  /// Any thread; must not block on the user-interface thread.
  virtual void setImage(const CImagePtr& image) = 0;

 protected:
  virtual ~IHistogramImageSink() = default;
};

/// Hands the image to the registered histogram window (any thread).
void offerHistogramImage(const CImagePtr& image);

/// Registers the sink (nullptr: none). Returns only when no offer is running any more,
/// so a sink that unregisters itself may be destroyed afterwards.
void setHistogramImageSink(IHistogramImageSink* sink);

}  // namespace zorvi::server
