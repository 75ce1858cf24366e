#pragma once
// What the SANE backend keeps per application between runs: the settings text
// the user left at the image server after the last image, and that image's size
// (the estimate for the parameters before the next start). One file per program
// name, in the user's configuration folder:
//
//   $XDG_CONFIG_HOME/zorvi/sane/<program>.state   (else ~/.config/zorvi/sane/)
//
// The file is "zorvi-sane-state 1 <width> <height>\n" followed by the settings
// text as the server delivered it. Writes go to a temporary file that is renamed
// over the old one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::sane {

struct ProgramState {
  std::uint32_t width = 0;  // of the last image, 0 when none was taken
  std::uint32_t height = 0;
  std::vector<std::uint8_t> settings;
};

/// The running program's name (the name it was started by, without its folder).
std::string programName();

/// The state file of a program ("" when there is no home folder). Characters
/// other than letters, digits and "._-+" are written as %XX.
std::filesystem::path stateFile(std::string_view program);

/// Reads the state; a missing or malformed file gives an empty state.
ProgramState loadState(const std::filesystem::path& file);
/// Writes the state; false (and `error`) when it could not be written.
bool saveState(const std::filesystem::path& file, const ProgramState& state, std::string& error);

}  // namespace zorvi::sane
