#pragma once
// The controls of one V4L2 device as the library's property items: reading
// them (QUERY_EXT_CTRL with NEXT_CTRL, QUERYMENU), their place among the items,
// and reading and writing their values through the element interfaces.
#include <linux/videodev2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orbelin/backend.h"
#include "orbelin/v4l2/device.h"
#include "orbelin/v4l2/mapping.h"

namespace Orbelin::V4l2 {

struct ControlInfo {
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  std::string name;
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::int64_t step = 1;
  std::int64_t defaultValue = 0;
  std::uint32_t flags = 0;
  ControlAddress address;
  GUID item;
  GUID element;
  /// Menu entries in order: (menu index or value, text).
  std::vector<std::pair<std::int64_t, std::wstring>> menu;
  std::int32_t autoOnValue = 0;  ///< AutoExposure: the menu value that means "on"
};

/// Status of an ioctl as a property status.
HRESULT statusOf(int error);

class Controls {
 public:
  /// Reads every control of the device. Returns 0 or the errno that stopped it
  /// (ENODEV); a device without controls gives an empty set.
  int load(Device& device);
  /// Reads flags and ranges again (after a control that changes others).
  int refresh(Device& device);

  const std::vector<ControlInfo>& all() const { return controls_; }
  const ControlInfo* byId(std::uint32_t id) const;
  const ControlInfo* at(const GUID& item, const GUID& element) const;

  /// The property items made from the controls, in the driver's order.
  std::vector<Backend::ItemDesc> items() const;

  /// Interface checks and values. `at` names the element and interface.
  bool offers(const ControlInfo& c, Backend::InterfaceKind kind) const;
  HRESULT state(const ControlInfo& c, Backend::InterfaceKind kind, Backend::PropertyState& s) const;
  HRESULT get(Device& device, const ControlInfo& c, Backend::InterfaceKind kind, long& value) const;
  /// Writes; refreshes every control when the driver flags this one as
  /// changing others. *refreshed tells whether that happened.
  HRESULT set(Device& device, const ControlInfo& c, Backend::InterfaceKind kind, long value,
              bool* refreshed);
  HRESULT getAbs(Device& device, const ControlInfo& c, double& value) const;
  HRESULT setAbs(Device& device, const ControlInfo& c, double value, bool* refreshed);
  HRESULT push(Device& device, const ControlInfo& c, bool* refreshed);

  /// Reads and writes a raw control value (flips).
  /// `wide` for 64-bit controls.
  static int read(Device& device, std::uint32_t id, std::int64_t& value, bool wide = false);
  static int write(Device& device, std::uint32_t id, std::int64_t value, bool wide = false);

 private:
  int query(Device& device, std::uint32_t id, v4l2_query_ext_ctrl& q, bool& extended) const;
  void fill(ControlInfo& c, const v4l2_query_ext_ctrl& q) const;
  void readMenu(Device& device, ControlInfo& c) const;
  HRESULT writeChecked(Device& device, const ControlInfo& c, std::int64_t value, bool* refreshed);

  std::vector<ControlInfo> controls_;
};

/// Seconds per unit of the exposure time control (100 microseconds).
inline constexpr double kExposureUnit = 100e-6;

}  // namespace Orbelin::V4l2
