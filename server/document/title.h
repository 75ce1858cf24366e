#pragma once
// The title of a camera window, without Qt: the device's display text followed by the
// bracketed parts of its state.
#include <string>

namespace zorvi::server {

/// The name, followed, when the unique name is not empty, by " (", the unique name's
/// part after its last blank (all of it when it has none) and ")".
std::wstring deviceDisplayText(const std::wstring& name, const std::wstring& uniqueName);

struct TitleParts {
  std::wstring device;  ///< deviceDisplayText
  int zoom = 100;
  bool recording = false;
  bool live = false;
  bool paused = false;
  int denoise = 0;
  int rotation = 0;
  int measuredFps = 0;
  // Words of the language module.
  std::wstring recordingWord;  ///< string 207
  std::wstring liveWord;       ///< string 216
  std::wstring pausedWord;     ///< string 217
  std::wstring denoiseText;    ///< string 218 with the denoise value formatted in
};

/// Zoom (not while recording), recording and live/paused state, denoise, rotation (270
/// shown as -90) and the measured frame rate, in that order.
std::wstring documentTitle(const TitleParts& parts);

}  // namespace zorvi::server
