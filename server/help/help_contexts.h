#pragma once
// Help context ids and the page of the help set that each one opens. A context id
// is the resource id of the window, tool bar or dialog it describes (108 is the
// device selection dialog, 212 the main tool bar), or, for a dialog without a
// resource of its own, the command that opens it. No Qt.
#include <optional>
#include <span>
#include <string_view>

namespace zorvi::server::help {

// ---- Topics that are no window ------------------------------------------------
inline constexpr int kContextContents = 0;  // the contents page
inline constexpr int kContextGettingStarted = 1;
inline constexpr int kContextAcquiring = 2;
inline constexpr int kContextTroubleshooting = 3;
inline constexpr int kContextUsingHelp = 4;

// ---- Windows ------------------------------------------------------------------
inline constexpr int kContextMainWindow = 214;
inline constexpr int kContextCameraWindow = 201;
inline constexpr int kContextHistogram = 109;
inline constexpr int kContextVideoCheck = 32797;  // the command that opens it
inline constexpr int kContextCameraProperties = 32774;
inline constexpr int kContextProgress = 105;  // loading a configuration

// ---- Tool bars ------------------------------------------------------------------
inline constexpr int kContextToolBarMain = 212;
inline constexpr int kContextToolBarTransport = 206;
inline constexpr int kContextToolBarDevice = 215;
inline constexpr int kContextToolBarCapture = 205;
inline constexpr int kContextToolBarSequence = 203;
inline constexpr int kContextToolBarImageProperties = 209;
inline constexpr int kContextToolBarGain = 208;
inline constexpr int kContextToolBarWhiteBalance = 210;
inline constexpr int kContextToolBarColor = 211;
inline constexpr int kContextToolBarFocus = 213;

// ---- Dialogs ----------------------------------------------------------------------
inline constexpr int kContextAbout = 100;
inline constexpr int kContextSelectDevice = 108;
inline constexpr int kContextDeviceSettings = 110;
inline constexpr int kContextTrigger = 111;
inline constexpr int kContextSequenceStatus = 112;
inline constexpr int kContextRecordingStatus = 117;
inline constexpr int kContextRegionOfInterest = 121;
inline constexpr int kContextToolBarDialog = 428;
inline constexpr int kContextSaveImage = 32782;         // the command that opens it
inline constexpr int kContextSequenceSettings = 32783;  // the command that opens it
inline constexpr int kContextRecorderSettings = 32795;  // the command that opens it

struct ContextPage {
  int id;
  /// A page of the help set, optionally with "#anchor".
  std::string_view page;
};

/// Every context id the program knows, with its page.
std::span<const ContextPage> contextPages();

/// The page of a context id, or nothing for an unknown id.
std::optional<std::string_view> pageForContext(int id);

/// The context of a window or tool bar known by its object name: "ToolBar<id>" and
/// "Dialog<id>" with a known id, or the class name of one of the program's dialogs
/// ("CSelectDeviceDialog"). Nothing for any other name.
std::optional<int> contextForObjectName(std::string_view name);

/// The page file of a link target: "camera-window.html#properties" gives
/// "camera-window.html".
std::string_view pageFile(std::string_view target);

}  // namespace zorvi::server::help
