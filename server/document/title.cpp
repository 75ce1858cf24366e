/*
 * Composes the caption of a camera window from plain values, appending the state parts in a fixed
 * order; a denoise, rotation or frame rate of zero or less adds nothing.
 */
#include "server/document/title.h"

namespace zorvi::server {
namespace {

std::wstring bracket(const std::wstring& word) {
  return L" [" + word + L"] ";
}

}  // namespace

std::wstring deviceDisplayText(const std::wstring& name, const std::wstring& uniqueName) {
  if (uniqueName.empty()) {
    return name;
  }
  const std::size_t blank = uniqueName.find_last_of(L' ');
  // With no blank the whole unique name is the tail; "Model 1234" gives "1234".
  const std::wstring tail = blank == std::wstring::npos ? uniqueName : uniqueName.substr(blank + 1);
  return name + L" (" + tail + L")";
}

std::wstring documentTitle(const TitleParts& p) {
  std::wstring title = p.device;
  if (!p.recording) {
    title += L" [" + std::to_wstring(p.zoom) + L"%] ";
    if (p.live && !p.paused) {
      title += bracket(p.liveWord);
    }
  } else {
    title += bracket(p.recordingWord);
    // While recording, one of these two words is shown whatever `live` says; otherwise a paused
    // view shows neither.
    title += bracket(p.paused ? p.pausedWord : p.liveWord);
  }
  if (p.denoise > 0) {
    title += bracket(p.denoiseText);
  }
  if (p.rotation > 0) {
    const int shown = p.rotation == 270 ? -90 : p.rotation;
    title += L" [" + std::to_wstring(shown) + L"\u00B0] ";
  }
  if (p.measuredFps > 0) {
    title += L" [" + std::to_wstring(p.measuredFps) + L" FPS]";
  }
  return title;
}

}  // namespace zorvi::server
