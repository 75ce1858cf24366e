#pragma once
// What a property control knows of its element, without any widget: the interfaces it
// found, a snapshot of their state, and the writes. The widgets in controls.cpp present
// the snapshot and call the writes. Used on the user-interface thread only.
#include <optional>
#include <string>
#include <vector>

#include "orbelin/properties.h"

namespace Velpane::detail {

/// A snapshot of one element as the camera reports it.
struct ElementState {
  bool bound = false;  ///< bound to an element
  bool gone = false;   ///< the device was closed or lost (the element is never read again)
  bool available = false;
  bool readOnly = true;

  bool hasRange = false;  ///< range or list interface (values are indices for a list)
  long min = 0, max = 0, delta = 1, value = 0;

  bool hasAbsolute = false;
  double absMin = 0.0, absMax = 0.0, absValue = 0.0;
  std::wstring unit;

  bool hasList = false;
  std::vector<std::wstring> strings;

  bool hasSwitch = false;
  bool switchOn = false;

  bool hasButton = false;

  /// Enabled: bound, there, available and writable.
  bool usable() const { return bound && !gone && available && !readOnly; }
  friend bool operator==(const ElementState&, const ElementState&) = default;
};

/// The result of a write as a control reports it.
enum class WriteResult { Written, Refused, Gone };

class ElementBinding {
 public:
  /// Binds to the element (null unbinds) and reads it. Finds the range, list, absolute,
  /// switch and button interfaces the element has.
  void bind(const Orbelin::smart_com<Orbelin::IVCDPropertyElement>& element);
  /// Drops every interface; the state becomes unbound.
  void unbind();

  /// Reads the element again; true when the state changed. When the device is gone the
  /// binding drops its interfaces (state().gone) and reads nothing afterwards.
  bool read();
  const ElementState& state() const { return state_; }

  bool isBound() const { return state_.bound && !state_.gone; }
  Orbelin::smart_com<Orbelin::IVCDPropertyElement> element() const { return element_; }
  /// The item the element belongs to (GUID_NULL when unbound).
  Orbelin::GUID itemId() const { return itemId_; }

  WriteResult setValue(long value);       ///< range (or list index), clamped into the range
  WriteResult setAbsolute(double value);  ///< absolute value, clamped into its range
  WriteResult setSwitch(bool on);
  WriteResult push();
  /// The switch interface (for the trigger controller); empty when none.
  Orbelin::smart_com<Orbelin::IVCDSwitchProperty> switchInterface() const { return switch_; }

 private:
  WriteResult finish(Orbelin::HRESULT hr);
  void markGone();

  Orbelin::smart_com<Orbelin::IVCDPropertyElement> element_;
  Orbelin::smart_com<Orbelin::IVCDRangeProperty> range_;
  Orbelin::smart_com<Orbelin::IVCDMapStringsProperty> list_;
  Orbelin::smart_com<Orbelin::IVCDAbsoluteValueProperty> absolute_;
  Orbelin::smart_com<Orbelin::IVCDSwitchProperty> switch_;
  Orbelin::smart_com<Orbelin::IVCDButtonProperty> button_;
  Orbelin::GUID itemId_;
  ElementState state_;
};

// ---- Value mapping of the controls ----------------------------------------------------------

/// Slider positions for the absolute value when the element has no range interface.
inline constexpr int kAbsoluteSteps = 1000;

/// The slider's range and position for a state: [min, max] and value of the range, or
/// 0..kAbsoluteSteps for an absolute value, or 0..1 for a switch.
struct SliderModel {
  int min = 0, max = 0, step = 1, position = 0;
};
SliderModel sliderModel(const ElementState& s);
/// The absolute value of a slider position (absolute-only elements).
double absoluteAtPosition(const ElementState& s, int position);

/// The edit field's text: the absolute value (up to 6 significant digits, C locale), the
/// range value, the list text, or empty.
std::wstring editText(const ElementState& s);
/// Parses a typed value for the state's interface (absolute or integer); empty when the
/// text is not a number. Values outside the range are clamped by the write.
std::optional<double> parseEditText(const std::wstring& text);

/// The value the spin moves to by `steps` (+1 up, -1 down): the range value by delta, or
/// the absolute value by a hundredth of its range; clamped.
double spinTarget(const ElementState& s, int steps);

}  // namespace Velpane::detail
