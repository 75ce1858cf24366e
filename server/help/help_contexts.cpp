/*
 * Maps window object names to help context numbers, and those numbers to help pages. A name is
 * first looked up in a fixed table; failing that, a number at its end is taken as the context,
 * provided a page exists for it. The page found may carry a '#' fragment, which pageFile() cuts
 * off to leave the file name.
 */
#include "server/help/help_contexts.h"

#include <array>

namespace zorvi::server::help {
namespace {

// Searched from the top, so if an identifier were listed twice the first row would win. Several
// contexts may share one file and differ only in the fragment.
constexpr std::array kPages{
    ContextPage{kContextContents, "contents.html"},
    ContextPage{kContextGettingStarted, "getting-started.html"},
    ContextPage{kContextAcquiring, "acquiring.html"},
    ContextPage{kContextTroubleshooting, "troubleshooting.html"},
    ContextPage{kContextUsingHelp, "using-help.html"},
    ContextPage{kContextMainWindow, "main-window.html"},
    ContextPage{kContextCameraWindow, "camera-window.html"},
    ContextPage{kContextHistogram, "histogram.html"},
    ContextPage{kContextVideoCheck, "video-check.html"},
    ContextPage{kContextCameraProperties, "camera-window.html#properties"},
    ContextPage{kContextProgress, "main-window.html#configuration"},
    ContextPage{kContextToolBarMain, "toolbar-main.html"},
    ContextPage{kContextToolBarTransport, "toolbar-transport.html"},
    ContextPage{kContextToolBarDevice, "toolbar-device.html"},
    ContextPage{kContextToolBarCapture, "toolbar-capture.html"},
    ContextPage{kContextToolBarSequence, "toolbar-sequence.html"},
    ContextPage{kContextToolBarImageProperties, "toolbar-image-properties.html"},
    ContextPage{kContextToolBarGain, "toolbar-gain.html"},
    ContextPage{kContextToolBarWhiteBalance, "toolbar-white-balance.html"},
    ContextPage{kContextToolBarColor, "toolbar-color.html"},
    ContextPage{kContextToolBarFocus, "toolbar-focus.html"},
    ContextPage{kContextAbout, "dialog-about.html"},
    ContextPage{kContextSelectDevice, "dialog-select-device.html"},
    ContextPage{kContextDeviceSettings, "dialog-device-settings.html"},
    ContextPage{kContextTrigger, "camera-window.html#trigger"},
    ContextPage{kContextSequenceStatus, "dialog-sequence-status.html"},
    ContextPage{kContextRecordingStatus, "dialog-recording-status.html"},
    ContextPage{kContextRegionOfInterest, "dialog-region-of-interest.html"},
    ContextPage{kContextToolBarDialog, "dialog-toolbars.html"},
    ContextPage{kContextSaveImage, "dialog-save-image.html"},
    ContextPage{kContextSequenceSettings, "dialog-sequence-settings.html"},
    ContextPage{kContextRecorderSettings, "dialog-recorder-settings.html"},
};

// The program's windows by the object names their classes give them.
struct NamedContext {
  std::string_view name;
  int id;
};
// Identifiers found here are returned without checking for a page, so a new row also needs its
// context in kPages.
constexpr std::array kNames{
    NamedContext{"CMainFrame", kContextMainWindow},
    NamedContext{"CSelectDeviceDialog", kContextSelectDevice},
    NamedContext{"CDeviceDialog", kContextDeviceSettings},
    NamedContext{"CHistogramDlg", kContextHistogram},
    NamedContext{"CTriggerDlg", kContextTrigger},
    NamedContext{"CSequenceTimerStatusDialog", kContextSequenceStatus},
    NamedContext{"CSequenceSheet", kContextSequenceSettings},
    NamedContext{"CAviStatusDialog", kContextRecordingStatus},
    NamedContext{"CAviSheet", kContextRecorderSettings},
    NamedContext{"CSelectROIDialog", kContextRegionOfInterest},
    NamedContext{"CToolbarDialog", kContextToolBarDialog},
};

/// The number after `prefix` when `name` is the prefix and 1 to 6 digits.
std::optional<int> numberAfter(std::string_view name, std::string_view prefix) {
  // At least one and at most six digits may follow, which keeps the value at or below 999999 and
  // so within int. For "ToolBar" that means names of 8 to 13 characters.
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 6 ||
      name.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    // For "ToolBar212" the value grows from 2 to 21 to 212.
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// The comparison is exact, including case. The result is empty when neither the table nor a
// numbered name fits.
std::optional<int> contextForObjectName(std::string_view name) {
  for (const NamedContext& entry : kNames) {
    if (entry.name == name) {
      return entry.id;
    }
  }
  for (const std::string_view prefix : {std::string_view("ToolBar"), std::string_view("Dialog")}) {
    // The page check rejects numbers that have the right form but no help page, so the search goes
    // on instead of returning a dead context.
    if (const std::optional<int> id = numberAfter(name, prefix); id && pageForContext(*id)) {
      return id;
    }
  }
  return std::nullopt;
}

std::span<const ContextPage> contextPages() {
  // The span refers to a constant array with static lifetime, so callers may keep it.
  return kPages;
}

std::optional<std::string_view> pageForContext(int id) {
  for (const ContextPage& entry : kPages) {
    if (entry.id == id) {
      return entry.page;
    }
  }
  return std::nullopt;
}

std::string_view pageFile(std::string_view target) {
  // Without a '#', find() gives npos and substr() returns the whole target;
  // "camera-window.html#trigger" becomes "camera-window.html". The result points into the caller's
  // text and is valid only as long as that text.
  return target.substr(0, target.find('#'));
}

}  // namespace zorvi::server::help
