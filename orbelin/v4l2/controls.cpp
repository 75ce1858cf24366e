/*
 * Turns the controls a V4L2 driver reports into property items with elements and interfaces, and
 * carries reads and writes between the two. load() enumerates the driver once and fills a shared
 * list of descriptions, which items() groups for display and state() answers from without touching
 * the device. Current values are not kept: get() and getAbs() ask the driver on each call. Writes
 * go through set(), setAbs() or push() into writeChecked(), which re-reads the descriptions when
 * the control written can change others. Device calls yield errno values, and statusOf() turns
 * them into HRESULTs at the public edge.
 */
#include "orbelin/v4l2/controls.h"

#include <errno.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orbelin/v4l2/library_types.h"

namespace Orbelin::V4l2 {

namespace {

using Backend::InterfaceKind;

// Bounds the enumeration in load(), counting skipped controls too, so that a misbehaving driver
// cannot keep it running.
constexpr int kMaxControls = 1024;
constexpr int kMaxMenuEntries = 256;

GUID guidOf(const std::string& text) {
  return parseGuid(text);
}

std::wstring elementName(const ControlAddress& a) {
  if (a.element == kElementAuto)
    return L"Auto";
  if (a.element == kElementOnePush)
    return L"One Push";
  if (a.element == kElementWhiteBalanceRed)
    return L"White Balance Red";
  if (a.element == kElementWhiteBalanceBlue)
    return L"White Balance Blue";
  return L"Value";
}

// Exposure is the one control that offers an absolute value in seconds beside its plain range.
bool isExposureValue(const ControlInfo& c) {
  return c.id == V4L2_CID_EXPOSURE_ABSOLUTE;
}

}  // namespace

// Device loss and refused access keep their own codes so that callers can tell them apart.
// Anything not listed, EBUSY for instance, becomes E_FAIL.
HRESULT statusOf(int error) {
  switch (error) {
    case 0:
      return S_OK;
    case ENODEV:
    case ENXIO:
      return E_DEVICE_GONE;
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case EINVAL:
    case ERANGE:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

// Returns 0 or an errno value; `value` is written only on success. `wide` selects the 64-bit
// member of the control union and must match the control's type.
int Controls::read(Device& device, std::uint32_t id, std::int64_t& value, bool wide) {
  v4l2_ext_control x{};
  x.id = id;
  v4l2_ext_controls xs{};
  xs.which = V4L2_CTRL_WHICH_CUR_VAL;
  xs.count = 1;
  xs.controls = &x;
  int e = device.ioctl(VIDIOC_G_EXT_CTRLS, &xs);
  if (e == 0) {
    value = wide ? x.value64 : x.value;
    return 0;
  }
  // ENOTTY means the driver lacks the extended call, so the older one is tried. A 64-bit control
  // has no such way out, because v4l2_control carries only 32 bits.
  if (e != ENOTTY || wide)
    return e;
  v4l2_control c{id, 0};
  e = device.ioctl(VIDIOC_G_CTRL, &c);
  if (e == 0)
    value = c.value;
  return e;
}

// Mirrors read(): the extended call first, then the older one on ENOTTY, for 32-bit values only.
int Controls::write(Device& device, std::uint32_t id, std::int64_t value, bool wide) {
  v4l2_ext_control x{};
  x.id = id;
  if (wide)
    x.value64 = value;
  else
    x.value = static_cast<std::int32_t>(value);
  v4l2_ext_controls xs{};
  xs.which = V4L2_CTRL_WHICH_CUR_VAL;
  xs.count = 1;
  xs.controls = &x;
  int e = device.ioctl(VIDIOC_S_EXT_CTRLS, &xs);
  if (e != ENOTTY || wide)
    return e;
  v4l2_control c{id, static_cast<std::int32_t>(value)};
  return device.ioctl(VIDIOC_S_CTRL, &c);
}

// Describes one control, or the next one when `id` carries V4L2_CTRL_FLAG_NEXT_CTRL. `extended` is
// both input and output: the first ENOTTY clears it, so a caller looping over controls with the
// same variable does not repeat the unsupported call.
int Controls::query(Device& device, std::uint32_t id, v4l2_query_ext_ctrl& q,
                    bool& extended) const {
  std::memset(&q, 0, sizeof q);
  q.id = id;
  if (extended) {
    int e = device.ioctl(VIDIOC_QUERY_EXT_CTRL, &q);
    if (e != ENOTTY)
      return e;
    extended = false;
  }
  v4l2_queryctrl old{};
  old.id = id;
  int e = device.ioctl(VIDIOC_QUERYCTRL, &old);
  if (e)
    return e;
  // The older description is copied into the newer structure so that callers handle a single form.
  // Clearing it first leaves the dimensions at zero, and one element marks a plain scalar.
  std::memset(&q, 0, sizeof q);
  q.id = old.id;
  q.type = old.type;
  std::memcpy(q.name, old.name, sizeof q.name);
  q.minimum = old.minimum;
  q.maximum = old.maximum;
  q.step = static_cast<std::uint32_t>(old.step);
  q.default_value = old.default_value;
  q.flags = old.flags;
  q.elems = 1;
  return 0;
}

// Copies only what the driver reports. The address, the GUIDs and autoOnValue are untouched, which
// lets refresh() reuse it on an entry already placed.
void Controls::fill(ControlInfo& c, const v4l2_query_ext_ctrl& q) const {
  c.id = q.id;
  c.type = q.type;
  c.name = cardText(reinterpret_cast<const unsigned char*>(q.name), sizeof q.name);
  c.minimum = q.minimum;
  c.maximum = q.maximum;
  // A step of zero becomes 1, so users of the step never see zero; the unsigned driver value is
  // capped to fit the signed field.
  c.step = q.step == 0 ? 1 : static_cast<std::int64_t>(std::min<std::uint64_t>(q.step, INT64_MAX));
  c.defaultValue = q.default_value;
  c.flags = q.flags;
}

void Controls::readMenu(Device& device, ControlInfo& c) const {
  c.menu.clear();
  if (c.type != V4L2_CTRL_TYPE_MENU && c.type != V4L2_CTRL_TYPE_INTEGER_MENU)
    return;
  if (c.minimum < 0 || c.maximum < c.minimum)
    return;
  // Limits the number of entries asked for: with a range of 0 to 1000, the last index queried is
  // 255.
  std::int64_t last = std::min<std::int64_t>(c.maximum, c.minimum + kMaxMenuEntries - 1);
  for (std::int64_t i = c.minimum; i <= last; ++i) {
    v4l2_querymenu m{};
    m.id = c.id;
    m.index = static_cast<std::uint32_t>(i);
    if (device.ioctl(VIDIOC_QUERYMENU, &m) != 0)
      continue;  // gaps are allowed
    std::wstring text;
    if (c.type == V4L2_CTRL_TYPE_MENU) {
      unsigned char name[sizeof m.name];
      std::memcpy(name, m.name, sizeof name);
      text = widen(cardText(name, sizeof name));
    } else {
      std::int64_t v;
      // The structure is packed, so the 64-bit value is copied out by bytes instead of relying on
      // its alignment.
      std::memcpy(&v, &m.value, sizeof v);
      text = std::to_wstring(v);
    }
    // The driver's index is stored with the text because gaps make it differ from the position. If
    // 1 is missing from 0 to 3, the positions 0, 1, 2 stand for the indices 0, 2, 3.
    c.menu.emplace_back(i, text);
  }
}

// Rebuilds the list from nothing, so pointers obtained earlier from byId() or at() are invalid
// afterwards. An error other than the end of the list is returned with the controls found so far
// still in place.
int Controls::load(Device& device) {
  controls_.clear();
  bool extended = true;
  std::uint32_t next = V4L2_CTRL_FLAG_NEXT_CTRL;
  for (int n = 0; n < kMaxControls; ++n) {
    v4l2_query_ext_ctrl q;
    int e = query(device, next, q, extended);
    if (e == EINVAL || e == ENOTTY)
      break;  // the end of the list, or no controls
    if (e)
      return e;
    // IDs must rise from one answer to the next. The first round is exempt, as there is no
    // previous ID to compare with.
    if (q.id <= (next & ~V4L2_CTRL_FLAG_NEXT_CTRL) && n > 0)
      break;  // a driver going round
    next = q.id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (q.flags & V4L2_CTRL_FLAG_DISABLED)
      continue;
    // Arrays and matrices are left out, since read() and write() carry a single value.
    if (q.elems > 1 || q.nr_of_dims > 0)
      continue;
    std::string name = cardText(reinterpret_cast<const unsigned char*>(q.name), sizeof q.name);
    auto address = addressOfControl(q.id, q.type, name);
    // The flips are kept even without a property address, so that byId() can find them; items()
    // and at() pass over them.
    if (!address && q.id != V4L2_CID_HFLIP && q.id != V4L2_CID_VFLIP)
      continue;
    ControlInfo c;
    fill(c, q);
    readMenu(device, c);
    if (address)
      c.address = *address;
    // An on/off switch needs both a manual entry and an automatic one to write. If either is
    // missing from the menu, the control is shown as a list of its own instead.
    if (c.address.kind == ElementKind::AutoExposure) {
      std::vector<std::int64_t> values;
      for (const auto& [v, text] : c.menu)
        values.push_back(v);
      auto on = autoExposureOnValue(values);
      bool manual = std::find(values.begin(), values.end(), V4L2_EXPOSURE_MANUAL) != values.end();
      if (on && manual) {
        c.autoOnValue = *on;
      } else {
        c.address = {customItemId(c.id), kElementValue, ElementKind::List, c.name, false};
      }
    }
    // The effects menu can serve as a colour switch only if it holds both "none" and "black and
    // white", the two values that set() writes for it.
    if (q.id == V4L2_CID_COLORFX) {
      bool none = false;
      bool bw = false;
      for (const auto& [v, text] : c.menu) {
        none |= v == V4L2_COLORFX_NONE;
        bw |= v == V4L2_COLORFX_BW;
      }
      if (none && bw)
        c.address = colorEnableAddress();
    }
    // A list is addressed by position, so one without entries would have no valid value.
    if (c.address.kind == ElementKind::List && c.menu.empty())
      continue;
    c.item = guidOf(c.address.item);
    c.element = guidOf(c.address.element);
    // Two controls on one element (a driver with both an absolute and a
    // relative one, say): the first keeps it.
    if (address && at(c.item, c.element))
      continue;
    controls_.push_back(std::move(c));
  }
  return 0;
}

// Updates ranges, flags and menus in place after a write that may have changed them. No entry is
// added, removed or moved, so pointers to entries stay valid, but references into their menus do
// not. Only a vanished device ends it early; a control that fails otherwise keeps its former
// description.
int Controls::refresh(Device& device) {
  bool extended = true;
  for (auto& c : controls_) {
    v4l2_query_ext_ctrl q;
    int e = query(device, c.id, q, extended);
    if (e == ENODEV)
      return e;
    if (e)
      continue;
    ControlAddress keep = c.address;
    GUID item = c.item;
    GUID element = c.element;
    fill(c, q);
    if (c.type == V4L2_CTRL_TYPE_MENU || c.type == V4L2_CTRL_TYPE_INTEGER_MENU)
      readMenu(device, c);
    c.address = keep;
    c.item = item;
    c.element = element;
  }
  return 0;
}

const ControlInfo* Controls::byId(std::uint32_t id) const {
  for (const auto& c : controls_) {
    if (c.id == id)
      return &c;
  }
  return nullptr;
}

// The GUID pair identifies an entry, as load() lets only the first control take an element. Flips
// are excluded because they may have no address; byId() reaches them.
const ControlInfo* Controls::at(const GUID& item, const GUID& element) const {
  for (const auto& c : controls_) {
    if (c.id != V4L2_CID_HFLIP && c.id != V4L2_CID_VFLIP && c.item == item && c.element == element)
      return &c;
  }
  return nullptr;
}

// Controls that share an item GUID become elements of one item, in the order in which the driver
// listed them. The item takes its name from the first of them.
std::vector<Backend::ItemDesc> Controls::items() const {
  std::vector<Backend::ItemDesc> items;
  for (const auto& c : controls_) {
    if (c.id == V4L2_CID_HFLIP || c.id == V4L2_CID_VFLIP)
      continue;
    auto it = std::find_if(items.begin(), items.end(),
                           [&](const Backend::ItemDesc& i) { return i.id == c.item; });
    if (it == items.end()) {
      Backend::ItemDesc item;
      item.id = c.item;
      item.name = widen(c.address.itemName);
      items.push_back(std::move(item));
      // Appending may move the vector's storage, so the iterator is taken anew.
      it = items.end() - 1;
    }
    Backend::ElementDesc element;
    element.id = c.element;
    element.name = elementName(c.address);
    switch (c.address.kind) {
      case ElementKind::Range:
        if (isExposureValue(c))
          element.interfaces.push_back({InterfaceKind::AbsoluteValue, {}, L"s"});
        element.interfaces.push_back({InterfaceKind::Range, {}, {}});
        break;
      case ElementKind::ColorEnable:
        element.interfaces.push_back({InterfaceKind::Range, {}, {}});
        break;
      case ElementKind::Switch:
      case ElementKind::AutoExposure:
        element.interfaces.push_back({InterfaceKind::Switch, {}, {}});
        break;
      case ElementKind::Button:
        element.interfaces.push_back({InterfaceKind::Button, {}, {}});
        break;
      case ElementKind::List: {
        Backend::InterfaceDesc list{InterfaceKind::MapStrings, {}, {}};
        // The order of the strings is the numbering used by get(), set() and state() for this
        // list.
        for (const auto& [v, text] : c.menu)
          list.strings.push_back(text);
        element.interfaces.push_back(std::move(list));
        break;
      }
    }
    it->elements.push_back(std::move(element));
  }
  return items;
}

// The gate for every access by interface. It must agree with the interfaces that items()
// announces, so a new element kind needs a change in both.
bool Controls::offers(const ControlInfo& c, InterfaceKind kind) const {
  switch (c.address.kind) {
    case ElementKind::Range:
      return kind == InterfaceKind::Range ||
             (kind == InterfaceKind::AbsoluteValue && isExposureValue(c));
    case ElementKind::ColorEnable:
      return kind == InterfaceKind::Range;
    case ElementKind::Switch:
    case ElementKind::AutoExposure:
      return kind == InterfaceKind::Switch;
    case ElementKind::Button:
      return kind == InterfaceKind::Button;
    case ElementKind::List:
      return kind == InterfaceKind::MapStrings;
  }
  return false;
}

// Answers from the stored description alone, so ranges and flags are as recent as the last load()
// or refresh().
HRESULT Controls::state(const ControlInfo& c, InterfaceKind kind, Backend::PropertyState& s) const {
  if (!offers(c, kind))
    return E_NOINTERFACE;
  s = {};
  s.available = !(c.flags & (V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_DISABLED));
  s.readOnly = (c.flags & V4L2_CTRL_FLAG_READ_ONLY) != 0;
  switch (c.address.kind) {
    case ElementKind::Range:
      s.min = static_cast<long>(c.minimum);
      s.max = static_cast<long>(c.maximum);
      s.delta = static_cast<long>(c.step);
      s.def = static_cast<long>(c.defaultValue);
      // Filled for every range, though only exposure offers the interface that uses these.
      s.absMin = c.minimum * kExposureUnit;
      s.absMax = c.maximum * kExposureUnit;
      s.absDef = c.defaultValue * kExposureUnit;
      break;
    case ElementKind::ColorEnable:
      s.min = 0;
      s.max = 1;
      s.def = c.defaultValue == V4L2_COLORFX_BW ? 0 : 1;
      break;
    case ElementKind::Switch:
      s.min = 0;
      s.max = 1;
      s.def = c.defaultValue ? 1 : 0;
      break;
    case ElementKind::AutoExposure:
      s.min = 0;
      s.max = 1;
      s.def = c.defaultValue != V4L2_EXPOSURE_MANUAL ? 1 : 0;
      break;
    case ElementKind::Button:
      break;
    case ElementKind::List: {
      s.min = 0;
      // Positions, not driver indices: a menu with the indices 0, 2, 5 gives a range of 0 to 2,
      // and a default of 5 is reported as 2.
      s.max = static_cast<long>(c.menu.size()) - 1;
      for (std::size_t i = 0; i < c.menu.size(); ++i) {
        if (c.menu[i].first == c.defaultValue)
          s.def = static_cast<long>(i);
      }
      break;
    }
  }
  return S_OK;
}

HRESULT Controls::get(Device& device, const ControlInfo& c, InterfaceKind kind, long& value) const {
  if (!offers(c, kind) || kind == InterfaceKind::Button)
    return E_NOINTERFACE;
  std::int64_t raw = 0;
  int e = read(device, c.id, raw, c.type == V4L2_CTRL_TYPE_INTEGER64);
  if (e)
    return statusOf(e);
  switch (c.address.kind) {
    case ElementKind::Range:
      value = static_cast<long>(raw);
      return S_OK;
    case ElementKind::ColorEnable:
      // Any effect other than black and white counts as colour, so a tinted picture reads as 1.
      value = raw == V4L2_COLORFX_BW ? 0 : 1;
      return S_OK;
    case ElementKind::Switch:
      value = raw ? 1 : 0;
      return S_OK;
    case ElementKind::AutoExposure:
      // Every mode but manual reads as on, including automatic modes other than the one set()
      // would choose.
      value = raw != V4L2_EXPOSURE_MANUAL ? 1 : 0;
      return S_OK;
    case ElementKind::List:
      for (std::size_t i = 0; i < c.menu.size(); ++i) {
        if (c.menu[i].first == raw) {
          value = static_cast<long>(i);
          return S_OK;
        }
      }
      // The driver reports an index that its menu did not list, so there is no position to return.
      return E_FAIL;
    case ElementKind::Button:
      break;
  }
  return E_NOINTERFACE;
}

// The common end of all property writes. `refreshed`, if given, is always set, and tells the
// caller whether the descriptions were read again.
HRESULT Controls::writeChecked(Device& device, const ControlInfo& c, std::int64_t value,
                               bool* refreshed) {
  if (refreshed)
    *refreshed = false;
  // Decided from the stored flags, before the driver is asked.
  if (c.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_INACTIVE | V4L2_CTRL_FLAG_DISABLED))
    return E_ACCESSDENIED;
  // Taken before the refresh, which may overwrite the flags of `c`.
  const bool updates = (c.flags & V4L2_CTRL_FLAG_UPDATE) != 0;
  int e = write(device, c.id, value, c.type == V4L2_CTRL_TYPE_INTEGER64);
  if (e)
    return statusOf(e);
  if (updates) {
    // `c` may be refreshed in place; nothing of it is used after this.
    e = refresh(device);
    // Set even if the refresh failed, since some entries may have changed by then. In that case
    // the returned error does not mean that the value was not written.
    if (refreshed)
      *refreshed = true;
    if (e)
      return statusOf(e);
  }
  return S_OK;
}

// Translates a property value into the driver's own value and leaves the write to writeChecked().
// Ranges, lists and the colour switch reject values out of bounds, while the other switches take
// any nonzero value as on.
HRESULT Controls::set(Device& device, const ControlInfo& c, InterfaceKind kind, long value,
                      bool* refreshed) {
  if (!offers(c, kind) || kind == InterfaceKind::Button)
    return E_NOINTERFACE;
  if (kind == InterfaceKind::AbsoluteValue)
    return setAbs(device, c, static_cast<double>(value), refreshed);
  std::int64_t raw = 0;
  switch (c.address.kind) {
    case ElementKind::Range:
      if (value < c.minimum || value > c.maximum)
        return E_INVALIDARG;
      raw = value;
      break;
    case ElementKind::ColorEnable:
      if (value < 0 || value > 1)
        return E_INVALIDARG;
      // Switching colour on writes "none", which also replaces any other effect that was active.
      raw = value ? V4L2_COLORFX_NONE : V4L2_COLORFX_BW;
      break;
    case ElementKind::Switch:
      raw = value != 0;
      break;
    case ElementKind::AutoExposure:
      raw = value != 0 ? c.autoOnValue : V4L2_EXPOSURE_MANUAL;
      break;
    case ElementKind::List:
      if (value < 0 || static_cast<std::size_t>(value) >= c.menu.size())
        return E_INVALIDARG;
      // The position is turned back into the driver's index: with the indices 0, 2, 5, position 1
      // writes 2.
      raw = c.menu[static_cast<std::size_t>(value)].first;
      break;
    case ElementKind::Button:
      return E_NOINTERFACE;
  }
  return writeChecked(device, c, raw, refreshed);
}

HRESULT Controls::getAbs(Device& device, const ControlInfo& c, double& value) const {
  if (!offers(c, InterfaceKind::AbsoluteValue))
    return E_NOINTERFACE;
  std::int64_t raw = 0;
  int e = read(device, c.id, raw);
  if (e)
    return statusOf(e);
  value = raw * kExposureUnit;
  return S_OK;
}

HRESULT Controls::setAbs(Device& device, const ControlInfo& c, double value, bool* refreshed) {
  if (!offers(c, InterfaceKind::AbsoluteValue))
    return E_NOINTERFACE;
  // NaN would pass both range comparisons below, and converting it to an integer is undefined.
  if (!std::isfinite(value))
    return E_INVALIDARG;
  // Rounds to the nearest driver unit before the range check, so a time worth 2.6 units is checked
  // and written as 3.
  double units = std::round(value / kExposureUnit);
  if (units < c.minimum || units > c.maximum)
    return E_INVALIDARG;
  return writeChecked(device, c, static_cast<std::int64_t>(units), refreshed);
}

HRESULT Controls::push(Device& device, const ControlInfo& c, bool* refreshed) {
  if (!offers(c, InterfaceKind::Button))
    return E_NOINTERFACE;
  // The value is a placeholder, as V4L2 buttons act on the write itself.
  return writeChecked(device, c, 1, refreshed);
}

}  // namespace Orbelin::V4l2
