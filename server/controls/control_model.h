#pragma once
// The Qt-free core of the property controls and the device selectors: the buffered
// combo-box commit, the layout of a property control group, the choice of interfaces when
// a group binds, and the item texts of the device, norm, format and frame-rate lists.
// Pure functions and one model over a small window interface; no threads of their own
// (the widgets that use them live on the user-interface thread).
#include <optional>
#include <string>
#include <vector>

#include "server/camera/device_identity.h"

namespace zorvi::server {

// ---- Buffered combo box ----------------------------------------------------------------------

/// What the buffered list needs of its window. The widget implements it over a combo box;
/// tests implement it with a recorder.
class ComboWindow {
 public:
  virtual ~ComboWindow() = default;
  virtual void resetContent() = 0;
  virtual void addString(const std::wstring& text) = 0;
  /// Selects an index (-1: nothing).
  virtual void setCurSel(int index) = 0;
  /// Selects the first item that begins with `prefix`, searching from the start.
  virtual void selectString(const std::wstring& prefix) = 0;
};

/// Pending and shown state of a buffered item list. commitItems rebuilds the window only
/// when the pending items differ from the shown ones, so repeated identical updates leave
/// the window (and an open drop-down) untouched.
class BufferComboModel {
 public:
  static constexpr int kNoRequest = -2;

  void addPendingItem(const std::wstring& text) { pendingItems_.push_back(text); }
  void setPendingSelection(int index) { pendingIndex_ = index; }
  void setPendingSelectionText(const std::wstring& text) { pendingText_ = text; }
  void commitItems(ComboWindow& window);

  const std::vector<std::wstring>& shownItems() const { return shownItems_; }
  int shownIndex() const { return shownIndex_; }
  const std::wstring& shownText() const { return shownText_; }
  int pendingIndex() const { return pendingIndex_; }

 private:
  void selectText(ComboWindow& window, const std::wstring& text) const;

  std::vector<std::wstring> shownItems_;
  std::wstring shownText_;
  std::vector<std::wstring> pendingItems_;
  std::wstring pendingText_;
  int shownIndex_ = -1;
  int pendingIndex_ = kNoRequest;
};

/// Remembers the last enable state applied, so the window is enabled or disabled only on
/// a change. apply returns true when the window must be told.
class EnableCache {
 public:
  bool apply(bool enable) {
    if (applied_ && last_ == enable) {
      return false;
    }
    applied_ = true;
    last_ = enable;
    return true;
  }

 private:
  bool applied_ = false;
  bool last_ = false;
};

// ---- Control group layout -------------------------------------------------------------------

namespace group_flags {
inline constexpr int kCaptionFitsText = 0x01;
inline constexpr int kNoSwitch = 0x02;
inline constexpr int kNoEdit = 0x04;
inline constexpr int kIconCaption = 0x08;
inline constexpr int kOnePush = 0x10;
inline constexpr int kNoSlider = 0x40;
}  // namespace group_flags

/// A rectangle by its edges (right and bottom exclusive, as in window rectangles).
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

struct GroupLayoutInput {
  Box client;                ///< the group's client rectangle
  int flags = 0;             ///< group_flags
  int editWidth = 40;        ///< width of the edit field
  int captionWidth = 55;     ///< fixed caption width (without kCaptionFitsText)
  int captionTextWidth = 0;  ///< measured width of the caption text
  int switchTextWidth = 0;   ///< measured width of the switch label
};

/// Where each control of a group goes; absent controls have no box.
struct GroupLayout {
  Box captionText;
  Box captionIcon;
  std::optional<Box> slider;
  std::optional<Box> edit;
  std::optional<Box> spin;
  std::optional<Box> autoSwitch;
  std::optional<Box> onePush;
  Box combo;
};

GroupLayout layoutControlGroup(const GroupLayoutInput& in);

// ---- Interface choice when binding -----------------------------------------------------------

/// Which interfaces the group's three elements offered.
struct OfferedInterfaces {
  bool absoluteValue = false;  ///< value element, first choice
  bool list = false;           ///< value element, list
  bool range = false;          ///< value element, range
  bool autoSwitch = false;     ///< automatic-mode element, switch
  bool onePush = false;        ///< one-push element, button
};

enum class ValueInterface { None, AbsoluteValue, List, Range };

struct BindPlan {
  ValueInterface value = ValueInterface::None;  ///< the value element's interface, by preference
  bool usable = false;    ///< any interface at all: the caption is shown enabled
  bool listMode = false;  ///< the combo box replaces slider, edit field and spin
};

BindPlan planBinding(const OfferedInterfaces& offered);

// ---- List texts -----------------------------------------------------------------------------

/// The device list: the window's own device (when it has one) first, then the free ones.
std::vector<DeviceIdentity> deviceListRecords(const std::optional<DeviceIdentity>& own,
                                              const std::vector<DeviceIdentity>& freeDevices);

/// The norms offered: "PAL_B" and "NTSC_M" in the library's order, and the current norm
/// when it is neither (so that it can be seen).
std::vector<std::wstring> offeredNorms(const std::vector<std::wstring>& norms,
                                       const std::wstring& current);

/// One format of the device's standard list.
struct FormatEntry {
  std::wstring name;         ///< the library's text of the format (what is selected)
  std::wstring colorFormat;  ///< the colour format's name
  std::string subtype;       ///< FourCC-like subtype ("BY8 ", "RGB24", "RGB32", ...)
  int width = 0;
  int height = 0;
};

/// A kept format: its list text and its place in the device's list.
struct FormatChoice {
  std::wstring text;  ///< "colour format (WxH)"
  std::wstring name;
  int sourceIndex = 0;
};

/// Hides BY8 and RGB24 behind an RGB32 of the same size unless showAll.
std::vector<FormatChoice> formatChoices(const std::vector<FormatEntry>& formats, bool showAll);

inline const std::wstring kSelectDeviceFirstRate = L"- Select device first -";
inline const std::wstring kSelectDeviceFirst = L"- Select Device first -";
inline const std::wstring kNotAvailable = L"- NA -";
inline const std::wstring kRateNotAvailable = L"N/A";

/// " " + "%.2f" of the rate, with a point in every locale.
std::wstring frameRateText(double fps);

/// The frame-rate list's items and selection.
struct FrameRateItems {
  std::vector<std::wstring> items;
  int selection = -1;
  bool offersChoice = false;  ///< enable by the recording rule; else disabled
};

/// `rates` empty when the device has no list. Selects the last rate equal to fps.
FrameRateItems frameRateItems(const std::optional<std::vector<double>>& rates, double fps);

}  // namespace zorvi::server
