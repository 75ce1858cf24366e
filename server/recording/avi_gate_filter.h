#pragma once
// The recorder's gate: a frame filter in the media stream sink that thins the frames
// (keeps every divisor-th) and counts the frames it passes; at the stop frame it asks
// for the recording to stop and drops every later frame.
// Thread rule: updateFrame runs on the camera library's delivery thread; the counters
// may be read from any thread; the stop callback is called on the delivery thread and
// must only post work elsewhere.
#include <atomic>
#include <functional>

#include "orbelin/filter.h"

namespace zorvi::server {

class CAviGateFilter : public Orbelin::FrameUpdateFilterImpl<CAviGateFilter> {
 public:
  static Orbelin::FilterInfo getStaticFilterInfo() {
    return Orbelin::FilterInfo(L"Zorvi Recorder Gate", Orbelin::eFC_INTERNAL);
  }

  /// stopFrame below 1: no stop by count. divisor below 1 counts as 1.
  CAviGateFilter(int stopFrame, int divisor, std::function<void()> onStopFrame);

  int framesPassed() const { return framesPassed_.load(); }
  int stopFrame() const { return stopFrame_; }
  int divisor() const { return divisor_; }

  /// The per-frame decision (true: the frame goes into the file).
  bool decide();

  // FrameUpdateFilterImpl
  void listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) override;
  bool acceptsInputType(const Orbelin::FrameTypeInfo& type) override;
  bool onStreamStart(const Orbelin::FrameTypeInfo& in, const Orbelin::FrameTypeInfo& out) override;
  bool modifiesData() const override { return false; }
  bool updateFrame(Orbelin::IFrame& frame) override;

 private:
  const int stopFrame_;
  const int divisor_;
  std::function<void()> onStopFrame_;
  std::atomic<int> framesPassed_{0};
  std::atomic<int> skipCounter_{0};
};

}  // namespace zorvi::server
