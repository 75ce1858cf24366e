#pragma once
// The folders searched for device fix files (the program's side of frame processing).
#include <string>
#include <vector>

namespace zorvi::server {

/// The program's folder, then the user's data folder (an installed program's folder is
/// read-only), each ending with '/'.
std::vector<std::string> deviceFixFileFolders();

}  // namespace zorvi::server
