/*
 * Decides which frames a recording keeps: updateFrame passes the decision to decide, which first
 * thins and then counts. Two atomic counters carry the state from one frame to the next, and
 * onStreamStart zeroes them so that a new stream starts a fresh count.
 */
#include "server/recording/avi_gate_filter.h"

#include <algorithm>

namespace zorvi::server {

CAviGateFilter::CAviGateFilter(int stopFrame, int divisor, std::function<void()> onStopFrame)
    : stopFrame_(stopFrame), divisor_(std::max(divisor, 1)), onStopFrame_(std::move(onStopFrame)) {}

bool CAviGateFilter::decide() {
  // Only the delivery thread writes the counters; they are atomic for the readers.
  const int skip = skipCounter_.load() + 1;
  // With divisor 3, frames 1 and 2 are dropped here and frame 3 goes on; with divisor 1 the test
  // is never true.
  if (skip < divisor_) {
    skipCounter_.store(skip);
    return false;
  }
  skipCounter_.store(0);
  if (stopFrame_ >= 1 && framesPassed_.load() >= stopFrame_) {
    return false;  // after the stop frame, until the recording stops
  }
  const int passed = framesPassed_.load() + 1;
  framesPassed_.store(passed);
  // Equality fires the callback once per stream, and the stop frame itself is still passed.
  if (passed == stopFrame_ && onStopFrame_) {
    onStopFrame_();
  }
  return true;
}

void CAviGateFilter::listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) {
  for (const Orbelin::GUID& s :
       {Orbelin::MEDIASUBTYPE_UYVY, Orbelin::MEDIASUBTYPE_YUY2, Orbelin::MEDIASUBTYPE_Y800,
        Orbelin::MEDIASUBTYPE_RGB24, Orbelin::MEDIASUBTYPE_RGB32, Orbelin::MEDIASUBTYPE_RGB8}) {
    types.emplace_back(s);
  }
}

bool CAviGateFilter::acceptsInputType(const Orbelin::FrameTypeInfo&) {
  return true;
}

bool CAviGateFilter::onStreamStart(const Orbelin::FrameTypeInfo&, const Orbelin::FrameTypeInfo&) {
  framesPassed_.store(0);
  skipCounter_.store(0);
  return true;
}

bool CAviGateFilter::updateFrame(Orbelin::IFrame&) {
  return decide();
}

}  // namespace zorvi::server
