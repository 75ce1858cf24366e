#include "server/help/help_contexts.h"

#include <array>

namespace zorvi::server::help {
namespace {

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

}  // namespace

std::span<const ContextPage> contextPages() {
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
  return target.substr(0, target.find('#'));
}

}  // namespace zorvi::server::help
