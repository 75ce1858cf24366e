#pragma once
// Type negotiation and frame processing of one connected stream.
#include <memory>
#include <vector>

#include "orbelin/debayer.h"
#include "orbelin/error.h"
#include "orbelin/filter.h"
#include "orbelin/frame.h"

namespace Orbelin::detail {

/// A frame in the pipeline.
class LibFrame : public IFrame {
 public:
  LibFrame() = default;
  LibFrame(const FrameTypeInfo& t, std::uint8_t* p, const tsMediaSampleDesc& d)
      : type(t), ptr(p), desc(d) {}
  const FrameTypeInfo& getFrameType() const override { return type; }
  std::uint8_t* getPtr() const override { return ptr; }
  const tsMediaSampleDesc& getSampleDesc() const override { return desc; }

  FrameTypeInfo type;
  std::uint8_t* ptr = nullptr;
  tsMediaSampleDesc desc;
};

/// An owned, aligned frame buffer.
class WorkBuffer {
 public:
  void ensure(std::uint32_t bytes);
  std::uint8_t* data() { return data_.get(); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::uint32_t size_ = 0;
};

struct Stage {
  enum Kind { Convert, DeBayer, Filter } kind = Convert;
  FrameTypeInfo in;
  FrameTypeInfo out;
  smart_com<IFrameFilter> filter;  // Filter
  bool inPlace = false;            // Filter
  bool passThrough = false;        // Filter: a relabel, the memory goes on unchanged
  WorkBuffer buffer;               // output (or copy target for in-place filters)
};

/// A chain of stages from one type to another.
struct Chain {
  std::vector<std::unique_ptr<Stage>> stages;
  FrameTypeInfo out;
  bool usesDeBayer() const;
};

/// Builds the stages for a filter list starting at `in`. Error names the filter that
/// cannot be connected.
bool negotiateFilters(const FrameTypeInfo& in, const std::vector<smart_com<IFrameFilter>>& filters,
                      Chain& chain, Error& error);
/// Appends the conversion from the chain's output to the first reachable accepted type.
/// accepted types may leave the size 0 (any).
bool reachTypes(Chain& chain, const std::vector<FrameTypeInfo>& accepted, Error& error,
                const std::string& what);
/// True when the library can turn frames of `from` into `to` (same size).
bool canMake(tColorformatEnum from, tColorformatEnum to);

/// Runs the chain. `frame` is replaced by the output; `writable` tells whether the
/// current frame's memory may be changed (false for device memory). Returns false
/// when a filter failed.
bool runChain(Chain& chain, LibFrame& frame, bool& writable, const DeBayerTransform& debayer);

}  // namespace Orbelin::detail
