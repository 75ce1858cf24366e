/*
 * Connects one camera property element to the controls that show and change it. Binding looks up
 * the interfaces the element offers and takes a first snapshot; read() refreshes that snapshot and
 * tells whether anything changed. The write methods limit a value to the snapshot's range and pass
 * it to the device, but the snapshot shows the new value only after the next read(). Once a call
 * reports the device gone, the interfaces are dropped and later reads and writes do nothing. The
 * free functions work on a snapshot alone, turning it into slider positions, edit text and spin
 * targets and back.
 */
#include "orbelin/velpane/binding.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cwchar>

namespace Velpane::detail {

using namespace Orbelin;

// Drops the previous element first, so binding null simply leaves the object unbound. Strings and
// unit are fetched here only; read() carries them along unchanged.
void ElementBinding::bind(const smart_com<IVCDPropertyElement>& element) {
  unbind();
  if (!element)
    return;
  element_ = element;
  list_ = element->findInterfaceT<IVCDMapStringsProperty>(IID_IVCDMapStringsProperty);
  range_ = element->findInterfaceT<IVCDRangeProperty>(IID_IVCDRangeProperty);
  if (!range_ && list_)
    range_ = list_;  // a list is a range of indices
  absolute_ = element->findInterfaceT<IVCDAbsoluteValueProperty>(IID_IVCDAbsoluteValueProperty);
  switch_ = element->findInterfaceT<IVCDSwitchProperty>(IID_IVCDSwitchProperty);
  button_ = element->findInterfaceT<IVCDButtonProperty>(IID_IVCDButtonProperty);
  if (auto item = element->getParent())
    itemId_ = item->getItemID();
  // Has to be set before read(), which returns at once for an unbound state.
  state_.bound = true;
  state_.hasRange = static_cast<bool>(range_);
  state_.hasList = static_cast<bool>(list_);
  state_.hasAbsolute = static_cast<bool>(absolute_);
  state_.hasSwitch = static_cast<bool>(switch_);
  state_.hasButton = static_cast<bool>(button_);
  if (list_)
    list_->getStrings(&state_.strings);
  if (absolute_)
    state_.unit = absolute_->getUnit();
  read();
}

void ElementBinding::unbind() {
  element_.reset();
  range_.reset();
  list_.reset();
  absolute_.reset();
  switch_.reset();
  button_.reset();
  itemId_ = GUID_NULL;
  state_ = ElementState();
}

// Clears everything but keeps the bound flag, so that a lost device can be told from an element
// that was never bound.
void ElementBinding::markGone() {
  const bool wasBound = state_.bound;
  unbind();
  state_.bound = wasBound;
  state_.gone = true;
}

bool ElementBinding::read() {
  if (!state_.bound || state_.gone)
    return false;
  // Starts as a copy so that fields not read again, such as strings and flags, compare equal at
  // the end.
  ElementState next = state_;
  // The interface that decides availability: the one the controls write.
  IVCDPropertyInterface* primary = nullptr;
  if (range_)
    primary = range_.get();
  else if (absolute_)
    primary = absolute_.get();
  else if (switch_)
    primary = switch_.get();
  else if (button_)
    primary = button_.get();
  HRESULT hr = S_OK;
  // Keeps the first failure, except that E_DEVICE_GONE replaces an earlier one; a later success
  // never hides an error.
  auto take = [&hr](HRESULT r) {
    if (r == E_DEVICE_GONE || (failed(r) && succeeded(hr)))
      hr = r;
  };
  if (range_) {
    take(range_->getRangeMin(&next.min));
    take(range_->getRangeMax(&next.max));
    take(range_->getDelta(&next.delta));
    take(range_->getValue(&next.value));
    // Drivers may report a step of 0; at least 1 keeps the stepping arithmetic usable.
    if (next.delta < 1)
      next.delta = 1;
  }
  if (absolute_ && hr != E_DEVICE_GONE) {
    take(absolute_->getRangeMin(&next.absMin));
    take(absolute_->getRangeMax(&next.absMax));
    take(absolute_->getValue(&next.absValue));
  }
  if (switch_ && hr != E_DEVICE_GONE) {
    long on = 0;
    take(switch_->getSwitch(&on));
    next.switchOn = on != 0;
  }
  // Reported as a change once; the next read() finds the gone flag and returns false.
  if (hr == E_DEVICE_GONE) {
    markGone();
    return true;
  }
  if (primary != nullptr) {
    next.available = primary->isAvailable();
    next.readOnly = primary->isReadOnly();
    // isAvailable is false for a device that went away in between; one more read tells.
    if (!next.available && range_) {
      long v = 0;
      if (range_->getValue(&v) == E_DEVICE_GONE) {
        markGone();
        return true;
      }
    }
  } else {
    next.available = false;
    next.readOnly = true;
  }
  if (failed(hr))
    next.available = false;  // an element that cannot be read is not offered
  const bool changed = !(next == state_);
  state_ = std::move(next);
  return changed;
}

// Only a lost device ends the binding. Any other failure leaves it intact, so the caller may try
// again.
WriteResult ElementBinding::finish(HRESULT hr) {
  if (hr == E_DEVICE_GONE) {
    markGone();
    return WriteResult::Gone;
  }
  return succeeded(hr) ? WriteResult::Written : WriteResult::Refused;
}

WriteResult ElementBinding::setValue(long value) {
  if (!isBound() || !range_)
    return WriteResult::Refused;
  // std::clamp is undefined when the upper bound is below the lower one, hence the max; a snapshot
  // whose range was never read could have that shape.
  long v = std::clamp(value, state_.min, std::max(state_.min, state_.max));
  // Rounds to the nearest step counted from the minimum: with min 10 and delta 5, 18 gives 10 + (8
  // + 2) / 5 * 5 = 20. Rounding can pass the maximum, so with max 19 the line below brings it back
  // to 19.
  if (state_.delta > 1)
    v = state_.min + (v - state_.min + state_.delta / 2) / state_.delta * state_.delta;
  v = std::min(v, state_.max);
  return finish(range_->setValue(v));
}

WriteResult ElementBinding::setAbsolute(double value) {
  // NaN fails every comparison and would pass through std::clamp unchanged, so it is turned away
  // here.
  if (!isBound() || !absolute_ || !std::isfinite(value))
    return WriteResult::Refused;
  return finish(absolute_->setValue(
      std::clamp(value, state_.absMin, std::max(state_.absMin, state_.absMax))));
}

WriteResult ElementBinding::setSwitch(bool on) {
  if (!isBound() || !switch_)
    return WriteResult::Refused;
  // On is written as -1, while read() takes any nonzero value as on.
  return finish(switch_->setSwitch(on ? -1 : 0));
}

WriteResult ElementBinding::push() {
  if (!isBound() || !button_)
    return WriteResult::Refused;
  return finish(button_->push());
}

// ---- Value mapping ---------------------------------------------------------------------------

SliderModel sliderModel(const ElementState& s) {
  SliderModel m;
  // The order range, absolute, switch matches the choice of primary interface in read(). An
  // element with only a button keeps the model's defaults.
  if (s.hasRange) {
    m.min = static_cast<int>(s.min);
    m.max = static_cast<int>(std::max(s.min, s.max));
    m.step = static_cast<int>(std::max(1L, s.delta));
    m.position = static_cast<int>(std::clamp(s.value, s.min, std::max(s.min, s.max)));
  } else if (s.hasAbsolute) {
    m.max = kAbsoluteSteps;
    const double span = s.absMax - s.absMin;
    // An empty or inverted span puts the slider at 0 instead of dividing by zero. For a range of 0
    // to 2, the value 0.5 gives t = 0.25, a quarter of kAbsoluteSteps.
    const double t = span > 0 ? (s.absValue - s.absMin) / span : 0.0;
    m.position = static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * kAbsoluteSteps));
  } else if (s.hasSwitch) {
    m.max = 1;
    m.position = s.switchOn ? 1 : 0;
  }
  return m;
}

// The reverse of the absolute branch in sliderModel: position 0 gives absMin and kAbsoluteSteps
// gives absMax. Values between two positions are not recovered exactly.
double absoluteAtPosition(const ElementState& s, int position) {
  const double t = std::clamp(position, 0, kAbsoluteSteps) / static_cast<double>(kAbsoluteSteps);
  return s.absMin + t * (s.absMax - s.absMin);
}

namespace {

// Numbers in the C form whatever the program's locale ("0.5", never "0,5").
std::wstring formatNumber(double v) {
  char buf[64];
  // Six significant digits, with an exponent for very small or large values (0.00001 becomes
  // "1e-05"), a form parseEditText accepts.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  std::string text(buf);
  const char* point = std::localeconv()->decimal_point;
  if (point != nullptr && point[0] != '.' && point[0] != '\0') {
    std::replace(text.begin(), text.end(), point[0], '.');
  }
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::wstring editText(const ElementState& s) {
  if (!s.bound || s.gone)
    return {};
  // Absolute values come before the range here, unlike in sliderModel, so an element with both
  // shows its real-world value as text.
  if (s.hasAbsolute)
    return formatNumber(s.absValue);
  if (s.hasList) {
    // For a list the value is an index into the strings; one outside them gives empty text.
    if (s.value >= 0 && s.value < static_cast<long>(s.strings.size()))
      return s.strings[static_cast<std::size_t>(s.value)];
    return {};
  }
  if (s.hasRange)
    return std::to_wstring(s.value);
  return {};
}

std::optional<double> parseEditText(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) {
    if (c == L' ' || c == L'\t')
      continue;
    // A comma is a decimal point, not a thousands separator: "1,5" is 1.5 and "1,000" is 1. Blanks
    // are skipped, so "1 000" is 1000.
    if (c == L',')
      c = L'.';
    if (!((c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'+' || c == L'e' ||
          c == L'E'))
      return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  if (narrow.empty())
    return std::nullopt;
  // Parse by hand in the C form (strtod follows the locale's decimal point).
  std::size_t i = 0;
  double sign = 1.0;
  if (narrow[i] == '+' || narrow[i] == '-')
    sign = narrow[i++] == '-' ? -1.0 : 1.0;
  double mantissa = 0.0;
  bool digits = false;
  while (i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9') {
    mantissa = mantissa * 10.0 + (narrow[i++] - '0');
    digits = true;
  }
  if (i < narrow.size() && narrow[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9') {
      mantissa += (narrow[i++] - '0') * scale;
      scale /= 10.0;
      digits = true;
    }
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "." and "-" do not.
  if (!digits)
    return std::nullopt;
  int exponent = 0;
  if (i < narrow.size() && (narrow[i] == 'e' || narrow[i] == 'E')) {
    ++i;
    int esign = 1;
    if (i < narrow.size() && (narrow[i] == '+' || narrow[i] == '-'))
      esign = narrow[i++] == '-' ? -1 : 1;
    bool edigits = false;
    while (i < narrow.size() && narrow[i] >= '0' && narrow[i] <= '9') {
      // The cap keeps a long exponent from overflowing int. 400 is already beyond a double, so
      // "1e999" becomes infinite and is rejected below, while "1e-999" becomes 0.
      exponent = std::min(exponent * 10 + (narrow[i++] - '0'), 400);
      edigits = true;
    }
    if (!edigits)
      return std::nullopt;
    exponent *= esign;
  }
  // Leftover characters, as in "1.2.3" or "1-2", reject the whole text.
  if (i != narrow.size())
    return std::nullopt;
  const double v = sign * mantissa * std::pow(10.0, exponent);
  if (!std::isfinite(v))
    return std::nullopt;
  return v;
}

// Computes the target without writing it. A range moves by whole deltas, so 95 plus one step of 10
// stops at a maximum of 100. An absolute value moves by a hundredth of its span, 0.02 for a range
// of 0 to 2.
double spinTarget(const ElementState& s, int steps) {
  if (s.hasRange) {
    const long hi = std::max(s.min, s.max);
    const long target = s.value + static_cast<long>(steps) * std::max(1L, s.delta);
    return static_cast<double>(std::clamp(target, s.min, hi));
  }
  if (s.hasAbsolute) {
    const double hi = std::max(s.absMin, s.absMax);
    return std::clamp(s.absValue + steps * (hi - s.absMin) / 100.0, s.absMin, hi);
  }
  return 0.0;
}

}  // namespace Velpane::detail
