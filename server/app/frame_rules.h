#pragma once
// The main frame's rules that need no window: the profile text of the tool bar
// visibility, which device tool bars a camera's properties call for, the
// external-device menu, the focus bar hint, the zoom box's typed values and where
// the tool dialogs go. Free of Qt, tested headless.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::server::frame_rules {

/// The tool bars whose visibility the profile value "toolbars" keeps, in its order.
inline constexpr std::array<int, 9> kProfileToolBars = {215, 205, 203, 209, 208,
                                                        210, 211, 213, 206};
/// The device tool bars that follow a camera window (all but the main tool bar and 206).
inline constexpr std::array<int, 8> kDeviceToolBars = {215, 205, 203, 209, 208, 210, 211, 213};
/// The entries of the tool bar dialog's check list, in order.
inline constexpr std::array<int, 7> kDialogToolBars = {215, 209, 208, 210, 211, 213, 206};

inline constexpr int kTransportToolBar = 206;
inline constexpr int kFocusToolBar = 213;
inline constexpr const char* kDefaultToolBarState = "1 0 0 0 0 0 0 0 0";

/// Reads the nine integers of "toolbars". Values that are missing or not numbers
/// count as 0; text after the ninth value is ignored.
std::array<int, 9> parseToolBarState(std::string_view text);
/// Writes nine values as "toolbars" keeps them: each followed by one blank.
std::string formatToolBarState(const std::array<bool, 9>& visible);

/// The properties of a camera that the device tool bars care about.
struct PropertyPresence {
  bool brightness = false;
  bool contrast = false;
  bool exposure = false;
  bool gain = false;
  bool gamma = false;
  bool sharpness = false;
  bool whiteBalance = false;
  bool hue = false;
  bool saturation = false;
  bool colorEnable = false;
  bool backlight = false;
  bool zoom = false;
  bool focus = false;
  bool iris = false;
};

struct ToolBarChoice {
  int id;
  bool show;
};

/// Which tool bars "Apply device tool bars" shows, in the order it applies them:
/// 215, 205 and 203 always; 209, 208, 210, 211, 213 by the properties (groups A and B
/// bind contrast and gain, the other way round when `swapped`); 206 by the transport.
std::vector<ToolBarChoice> deviceToolBars(const PropertyPresence& p, bool swapped,
                                          bool externalTransport);

/// Showing or hiding a tool bar stores "SuppressFocusBarHint" = 1 only when the user
/// hides the focus tool bar.
constexpr bool storesFocusHintSuppression(int id, bool show, bool byUser) {
  return id == kFocusToolBar && !show && byUser;
}
/// The focus tool bar is shown for a new device window when its device has focus and
/// the user never hid it.
constexpr bool focusBarHintApplies(bool hasFocusItem, int suppressFocusBarHint) {
  return hasFocusItem && suppressFocusBarHint == 0;
}

/// External-device menu items: id 40000 + index, the name cut to 99 characters, the
/// last device first. The view handles 40000 to 40020, so devices past the 21st get no
/// item.
inline constexpr int kFirstExternalDeviceCommand = 40000;
inline constexpr int kLastExternalDeviceCommand = 40020;
inline constexpr std::size_t kExternalDeviceNameMax = 99;
struct MenuEntry {
  int id;
  std::wstring text;
};
std::vector<MenuEntry> externalDeviceMenu(const std::vector<std::wstring>& names);

/// The zoom levels of the zoom box, in percent.
inline constexpr int kZoomMin = 10;
inline constexpr int kZoomMax = 1600;
/// A zoom typed into the zoom box: an integer from 10 to 1600, optionally followed by
/// blanks and "%". Anything else is refused (nullopt).
std::optional<int> parseTypedZoom(std::string_view text);

struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

/// The tool dialogs of the camera windows.
inline constexpr int kSequenceStatusDialog = 112;
inline constexpr int kRecorderStatusDialog = 117;
inline constexpr int kRegionDialog = 121;
inline constexpr std::array<int, 3> kToolDialogs = {kSequenceStatusDialog, kRecorderStatusDialog,
                                                    kRegionDialog};
/// The top-left corner of a tool dialog of `size` in the MDI area `area` (both in
/// screen coordinates): 10 pixels from the right edge, and from the bottom edge for the
/// sequence status, from the top edge for the other two.
Point toolDialogPosition(int dialogId, const Rect& area, const Size& size);

/// The tool bar dialog opens with its top-left corner a third of its width left of and
/// a third of its height above the cursor, kept on the screen.
Point toolBarDialogPosition(const Point& cursor, const Size& size, const Size& screen);

}  // namespace zorvi::server::frame_rules
