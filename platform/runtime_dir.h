#pragma once
// The private folder that holds every named object (mappings, events, windows)
// of one user. Two processes see each other's objects exactly when they resolve
// the same folder, so tests give each run a folder of its own.
//
//   ZORVI_RUNTIME_DIR       when set, the folder itself
//   $XDG_RUNTIME_DIR/zorvi  otherwise, when XDG_RUNTIME_DIR is set
//   /tmp/zorvi-<uid>        otherwise
//
// The folder is created with mode 0700. A folder that belongs to another user,
// or that group or others may enter, is refused.
#include <filesystem>
#include <string>

namespace zorvi::platform {

struct RuntimeDir {
  std::filesystem::path path;  // empty when refused
  int error = 0;               // errno value; EPERM/EACCES when refused as unsafe
  std::string message;         // what is wrong, for the user
  bool ok() const { return error == 0; }
};

/// Resolves (and creates when missing) the folder. Cheap to call again.
RuntimeDir runtimeDir();

}  // namespace zorvi::platform
