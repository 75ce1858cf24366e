#pragma once
// Frames as frame filters and sinks see them.
#include <cstdint>
#include <string>

#include "orbelin/colorformat.h"
#include "orbelin/types.h"

namespace Orbelin {

/// A frame type: media subtype, size and buffer size. In a type that a filter lists
/// as accepted, width, height and buffer size 0 mean "any". The height is positive
/// for the frames the library delivers; the subtype says whether rows are stored
/// bottom-up (isBottomUpFrameType).
struct FrameTypeInfo {
  GUID subtype;
  long width = 0;
  long height = 0;
  std::uint32_t buffersize = 0;

  FrameTypeInfo() = default;
  FrameTypeInfo(const GUID& subtype_, long width_ = 0, long height_ = 0,
                std::uint32_t buffersize_ = 0)
      : subtype(subtype_), width(width_), height(height_), buffersize(buffersize_) {}
  /// A complete type of a colour format; the buffer size is computed.
  static FrameTypeInfo make(tColorformatEnum colorformat, long width, long height);

  tColorformatEnum getColorformat() const { return getColorformatFromSubtype(subtype); }
  int getBitsPerPixel() const { return Orbelin::getBitsPerPixel(subtype); }
  bool isBottomUp() const { return isBottomUpFrameType(subtype); }
  SIZE dim() const { return {width, height}; }
  /// Bytes of one row.
  std::uint32_t stride() const;
  /// True when this complete type fits a listed type (equal subtype; width, height and
  /// buffer size equal or 0 in the pattern).
  bool matches(const FrameTypeInfo& pattern) const;
  /// Text such as "UYVY 640x480" for messages.
  std::string toString() const;

  friend bool operator==(const FrameTypeInfo& a, const FrameTypeInfo& b) {
    return a.subtype == b.subtype && a.width == b.width && a.height == b.height &&
           a.buffersize == b.buffersize;
  }
};

/// Timing and numbering of one frame.
struct tsMediaSampleDesc {
  /// Sequence number given by the device: 1 for the first frame after the device was
  /// opened, increasing across live starts; gaps mean frames were dropped.
  std::uint32_t FrameNumber = 0;
  /// Reference times (Grabber::getCurReferenceTime clock, 100-ns units).
  REFERENCE_TIME SampleStart = 0;
  REFERENCE_TIME SampleEnd = 0;
};

/// One frame in the pipeline. Frames passed to filters are valid only during the call.
class IFrame {
 public:
  virtual const FrameTypeInfo& getFrameType() const = 0;
  /// First byte of the pixel data; null for a frame without memory.
  virtual std::uint8_t* getPtr() const = 0;
  virtual const tsMediaSampleDesc& getSampleDesc() const = 0;
  std::uint32_t getFrameNumber() const { return getSampleDesc().FrameNumber; }

 protected:
  virtual ~IFrame() = default;
};

}  // namespace Orbelin
