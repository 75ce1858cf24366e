#pragma once
// The program's side of frame processing's outside needs: the registry profile behind
// IProfileStore, and the folders searched for device fix files.
#include <string>
#include <vector>

#include "server/frames/profile_store.h"

namespace zorvi::server {

/// IProfileStore over the application profile (server/framework/profile.h).
class QtProfileStore : public IProfileStore {
 public:
  std::optional<std::wstring> getString(const std::wstring& section,
                                        const std::wstring& key) const override;
  bool writeString(const std::wstring& section, const std::wstring& key,
                   const std::wstring& value) override;
};

/// The program's folder, then the user's data folder (an installed program's folder is
/// read-only), each ending with '/'.
std::vector<std::string> deviceFixFileFolders();

}  // namespace zorvi::server
