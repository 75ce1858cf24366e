#pragma once
// The display path's per-device correction: a device fix file holds one signed byte
// per byte of an RGB32 display frame (library buffer order, no header), named after the
// device's serial number. DeviceFixFilter adds it to every displayed frame; a device
// without a file gets the process-wide pass-through CDummyUpdateFilter.
//
// Threads: a DeviceFixFile is read-only after it is made and may be shared by any
// threads; DeviceFixFilter::updateFrame runs on the library's delivery thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orbelin/filter.h"
#include "orbelin/smart_ptr.h"

namespace zorvi::server {

/// The correction table of one device, read into memory once per open.
class DeviceFixFile {
 public:
  explicit DeviceFixFile(std::vector<std::int8_t> table) : table_(std::move(table)) {}
  const std::int8_t* data() const { return table_.data(); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(table_.size()); }

 private:
  std::vector<std::int8_t> table_;
};
using DeviceFixFilePtr = Orbelin::smart_ptr<DeviceFixFile>;

/// Largest table read (bytes beyond it would lie past any frame the library makes).
inline constexpr std::size_t kMaxDeviceFixFileBytes = std::size_t{256} << 20;

/// "AB12.dat" for the serial 0x00AB12: upper-case hexadecimal, no leading zeros.
std::string deviceFixFileName(std::uint64_t serial);
/// Reads a fix file; empty when it is missing, unreadable, not a regular file or
/// empty. Files longer than kMaxDeviceFixFileBytes are read up to that size.
DeviceFixFilePtr readDeviceFixFile(const std::string& path);
/// The fix file of a device: the first folder (each ends with '/') that holds one wins.
/// Empty for a device without a serial number or without a file.
DeviceFixFilePtr openDeviceFixFile(bool hasSerial, std::uint64_t serial,
                                   const std::vector<std::string>& folders);

/// The correction: for each of the first min(pixelBytes, fixBytes) bytes p with
/// correction d, p stays 255 when it is 255 and becomes clamp(p + d, 0, 255) otherwise.
void applyDeviceFix(std::uint8_t* pixels, std::size_t pixelBytes, const std::int8_t* fix,
                    std::size_t fixBytes);

/// In-place filter for RGB32 frames (any size) that applies a fix table.
class DeviceFixFilter : public Orbelin::FrameUpdateFilterImpl<DeviceFixFilter> {
 public:
  static Orbelin::FilterInfo getStaticFilterInfo();
  explicit DeviceFixFilter(DeviceFixFilePtr file) : file_(std::move(file)) {}
  void listInputTypes(std::vector<Orbelin::FrameTypeInfo>& types) override;
  bool updateFrame(Orbelin::IFrame& frame) override;
  const DeviceFixFilePtr& file() const { return file_; }

 private:
  DeviceFixFilePtr file_;
};
using tDeviceFixFilterPtr = Orbelin::smart_com<DeviceFixFilter>;

/// Pass-through for every type; changes nothing.
class CDummyUpdateFilter : public Orbelin::FrameUpdateFilterImpl<CDummyUpdateFilter> {
 public:
  static Orbelin::FilterInfo getStaticFilterInfo();
  void listInputTypes(std::vector<Orbelin::FrameTypeInfo>&) override {}
  bool acceptsInputType(const Orbelin::FrameTypeInfo&) override { return true; }
  bool updateFrame(Orbelin::IFrame&) override { return true; }
  bool modifiesData() const override { return false; }
};

/// The one pass-through filter of the process (made on first use, never released).
CDummyUpdateFilter* dummyUpdateFilter();

}  // namespace zorvi::server
