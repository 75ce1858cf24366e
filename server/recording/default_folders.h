#pragma once
// The default folders of the recorder and the sequencer.
#include <string>

namespace zorvi::server {

enum class DefaultFolder { Videos, Pictures };

/// The user's videos or pictures folder (XDG), created when missing; else the
/// documents folder; else the home folder. With a trailing '/'; empty when none of
/// them can be determined.
std::wstring defaultFolder(DefaultFolder which);

}  // namespace zorvi::server
