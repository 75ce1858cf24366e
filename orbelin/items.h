#pragma once
// Value items of the grabber's lists: devices, video formats and their descriptions,
// norms, input channels, compressors. Items compare by equality and have narrow
// (c_str, toString) and wide (toStringW) text forms. Lists come as smart_ptr to a
// vector that stays valid while it is held.
#include <cstdint>
#include <string>
#include <vector>

#include "orbelin/colorformat.h"
#include "orbelin/smart_ptr.h"
#include "orbelin/types.h"

namespace Orbelin {

class Grabber;

// ---- Devices -------------------------------------------------------------------

/// A connected video capture device as enumeration reports it.
class VideoCaptureDeviceItem {
 public:
  VideoCaptureDeviceItem() = default;
  VideoCaptureDeviceItem(std::wstring name, std::wstring uniqueName, std::wstring displayName,
                         bool hasSerial, std::uint64_t serial, std::string backend,
                         std::string deviceKey);

  bool isValid() const { return !deviceKey_.empty(); }
  /// The device's name (model), e.g. "Zorvi SimCam 640".
  std::wstring toStringW() const { return name_; }
  std::string toString() const { return nameUtf8_; }
  const char* c_str() const { return nameUtf8_.c_str(); }
  /// A name that tells devices of one model apart, usually the name, a blank and the
  /// serial number. Two devices may share one.
  std::wstring getUniqueNameW() const { return uniqueName_; }
  std::string getUniqueName() const;
  /// The name shown to users, unique among the connected devices.
  std::wstring getDisplayNameW() const { return displayName_; }
  std::string getDisplayName() const;
  /// False for a device without a serial number.
  bool getSerialNumber(std::uint64_t& serial) const;
  bool hasSerialNumber() const { return hasSerial_; }

  /// Which backend enumerated it ("sim", "v4l2") and the backend's key of the device.
  const std::string& getBackend() const { return backend_; }
  const std::string& getDeviceKey() const { return deviceKey_; }

  friend bool operator==(const VideoCaptureDeviceItem& a, const VideoCaptureDeviceItem& b) {
    return a.backend_ == b.backend_ && a.deviceKey_ == b.deviceKey_;
  }

 private:
  std::wstring name_;
  std::string nameUtf8_;
  std::wstring uniqueName_;
  std::wstring displayName_;
  bool hasSerial_ = false;
  std::uint64_t serial_ = 0;
  std::string backend_;
  std::string deviceKey_;
};

// ---- Video formats ---------------------------------------------------------------

/// One video format: colour format (media subtype), size and binning factor. Its text
/// form is "<colour format> (<width>x<height>)", followed by " [Binning <n>x]" for a
/// binning factor above 1: "UYVY (640x480)", "Y800 (320x240) [Binning 2x]".
class VideoFormatItem {
 public:
  VideoFormatItem() = default;
  VideoFormatItem(const GUID& subtype, SIZE size, int binning = 1);
  /// Parses the text form; invalid when it is not one.
  static VideoFormatItem fromString(const std::string& text);
  static VideoFormatItem fromString(const std::wstring& text);

  bool isValid() const { return valid_; }
  std::wstring toStringW() const;
  std::string toString() const { return text_; }
  const char* c_str() const { return text_.c_str(); }

  /// The colour format as media subtype (equal to getSubtype).
  GUID getColorformat() const { return subtype_; }
  GUID getSubtype() const { return subtype_; }
  tColorformatEnum getColorformatEnum() const { return getColorformatFromSubtype(subtype_); }
  /// Short colour format name ("UYVY", "RGB32", "BY8").
  std::wstring getColorformatString() const;
  SIZE getSize() const { return size_; }
  /// 1 without binning; 0 for an invalid format.
  int getBinningFactor() const { return valid_ ? binning_ : 0; }
  int getBitsPerPixel() const { return Orbelin::getBitsPerPixel(subtype_); }
  std::uint32_t getFrameSize() const { return calcBufferSize(size_, getColorformatEnum()); }

  friend bool operator==(const VideoFormatItem& a, const VideoFormatItem& b) {
    return a.valid_ == b.valid_ && a.subtype_ == b.subtype_ && a.size_ == b.size_ &&
           a.binning_ == b.binning_;
  }

 private:
  bool valid_ = false;
  GUID subtype_;
  SIZE size_;
  int binning_ = 1;
  std::string text_;
};

/// A family of video formats of one colour format and binning factor: either a list of
/// fixed sizes, or (a ROI format) every size from the minimum to the maximum size in
/// steps of the step size.
class VideoFormatDesc {
 public:
  VideoFormatDesc() = default;
  VideoFormatDesc(const GUID& subtype, int binning, std::vector<SIZE> fixedSizes);
  VideoFormatDesc(const GUID& subtype, int binning, SIZE minSize, SIZE maxSize, SIZE stepSize);

  /// The format of this description with that size; invalid when the size is not one
  /// of it.
  VideoFormatItem createVideoFormat(long width, long height) const;
  VideoFormatItem createVideoFormat(const SIZE& size) const {
    return createVideoFormat(size.cx, size.cy);
  }
  bool isValidSize(long width, long height) const;

  GUID getColorformat() const { return subtype_; }
  GUID getSubtype() const { return subtype_; }
  int getBinningFactor() const { return binning_; }
  bool isROIFormat() const { return roi_; }
  SIZE getMinSize() const { return min_; }
  SIZE getMaxSize() const { return max_; }
  /// Step of width (cx) and height (cy) for a ROI format; 0 for fixed sizes.
  SIZE getStepSize() const { return step_; }
  /// The fixed sizes (empty for a ROI format).
  const std::vector<SIZE>& getFixedSizes() const { return sizes_; }
  /// "UYVY (160x120-1920x1080, step 4x2)" or "RGB24 (640x480, 800x600)", plus the
  /// binning text of VideoFormatItem.
  std::wstring toStringW() const;
  std::string toString() const;

  friend bool operator==(const VideoFormatDesc& a, const VideoFormatDesc& b) {
    return a.subtype_ == b.subtype_ && a.binning_ == b.binning_ && a.roi_ == b.roi_ &&
           a.min_ == b.min_ && a.max_ == b.max_ && a.step_ == b.step_ && a.sizes_ == b.sizes_;
  }

 private:
  GUID subtype_;
  int binning_ = 1;
  bool roi_ = false;
  SIZE min_;
  SIZE max_;
  SIZE step_;
  std::vector<SIZE> sizes_;
};

// ---- Norms and input channels --------------------------------------------------------

/// A video norm, named as "PAL_B", "NTSC_M", "SECAM_L" and so on.
class VideoNormItem {
 public:
  VideoNormItem() = default;
  explicit VideoNormItem(std::string name) : name_(std::move(name)) {}
  bool isValid() const { return !name_.empty(); }
  std::wstring toStringW() const;
  std::string toString() const { return name_; }
  const char* c_str() const { return name_.c_str(); }
  friend bool operator==(const VideoNormItem&, const VideoNormItem&) = default;

 private:
  std::string name_;
};

/// An input channel of a device: its index and its name ("Composite", "S-Video").
class AnalogChannelItem {
 public:
  AnalogChannelItem() = default;
  AnalogChannelItem(int index, std::string name) : index_(index), name_(std::move(name)) {}
  bool isValid() const { return index_ >= 0; }
  int getIndex() const { return index_; }
  std::wstring toStringW() const;
  std::string toString() const { return name_; }
  const char* c_str() const { return name_.c_str(); }
  friend bool operator==(const AnalogChannelItem&, const AnalogChannelItem&) = default;

 private:
  int index_ = -1;
  std::string name_;
};

// ---- Filters and compressors -------------------------------------------------------

enum tFilterClass {
  eFC_ALL = -1,
  eFC_INTERNAL = 0,  ///< pass-through and library-internal filters
  eFC_COLOR = 1,     ///< colour transforms
  eFC_GENERIC = 2,   ///< ordinary frame filters
};

/// A named filter or video compressor as lists report it.
class FilterInfoObject {
 public:
  FilterInfoObject() = default;
  FilterInfoObject(std::wstring name, tFilterClass filterClass, std::string module = {})
      : name_(std::move(name)), class_(filterClass), module_(std::move(module)) {
    nameUtf8_ = toUtf8(name_);
  }
  bool isValid() const { return !name_.empty(); }
  std::wstring toStringW() const { return name_; }
  std::string toString() const { return nameUtf8_; }
  const char* c_str() const { return nameUtf8_.c_str(); }
  tFilterClass getFilterClass() const { return class_; }
  const std::string& getModule() const { return module_; }
  friend bool operator==(const FilterInfoObject& a, const FilterInfoObject& b) {
    return a.name_ == b.name_ && a.module_ == b.module_;
  }

 private:
  std::wstring name_;
  std::string nameUtf8_;
  tFilterClass class_ = eFC_GENERIC;
  std::string module_;
};

// ---- Lists -----------------------------------------------------------------------------

using tVidCapDevList = std::vector<VideoCaptureDeviceItem>;
using tVidCapDevListPtr = smart_ptr<tVidCapDevList>;
using tVidFmtList = std::vector<VideoFormatItem>;
using tVidFmtListPtr = smart_ptr<tVidFmtList>;
using tVidFmtDescPtr = smart_ptr<VideoFormatDesc>;
using tVidFmtDescList = std::vector<tVidFmtDescPtr>;
using tVidFmtDescListPtr = smart_ptr<tVidFmtDescList>;
using tVidNrmList = std::vector<VideoNormItem>;
using tVidNrmListPtr = smart_ptr<tVidNrmList>;
using tInChnList = std::vector<AnalogChannelItem>;
using tInChnListPtr = smart_ptr<tInChnList>;
using tFPSList = std::vector<double>;
using tFPSListPtr = smart_ptr<tFPSList>;
using tFilterInfoList = std::vector<FilterInfoObject>;
using tFilterInfoListPtr = smart_ptr<tFilterInfoList>;

class VideoFormatUtils {
 public:
  /// The formats the grabber's device offers, for the format lists of a user interface:
  /// for each description in the device's order with the given binning factor (0: every
  /// factor), its fixed sizes (includeFixedFormats) or, for a ROI description, the
  /// common sizes (160x120 up to 4096x3072) that fit between minimum and maximum and on
  /// its steps (includeROIStandardSizes), and its maximum size (includeROIMaxSize).
  /// Sizes appear in increasing order; no format appears twice. Empty pointer without a
  /// device.
  static tVidFmtListPtr getStandardFormatList(const Grabber& grabber, int binning,
                                              bool includeFixedFormats = true,
                                              bool includeROIStandardSizes = true,
                                              bool includeROIMaxSize = true);
};

}  // namespace Orbelin
