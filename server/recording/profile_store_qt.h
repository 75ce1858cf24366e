#pragma once
// The application's registry profile behind IProfileStore, and the default folders
// of the recorder and the sequencer.
#include "server/recording/profile_store.h"

namespace zorvi::server {

/// The application profile (server/framework/profile.h) as an IProfileStore.
class QtProfileStore : public IProfileStore {
 public:
  int getInt(const std::wstring& section, const std::wstring& entry,
             int defaultValue) const override;
  std::wstring getString(const std::wstring& section, const std::wstring& entry,
                         const std::wstring& defaultValue) const override;
  bool writeInt(const std::wstring& section, const std::wstring& entry, int value) override;
  bool writeString(const std::wstring& section, const std::wstring& entry,
                   const std::wstring& value) override;
};

/// The process's one store over the application profile.
IProfileStore& applicationProfile();

enum class DefaultFolder { Videos, Pictures };

/// The user's videos or pictures folder (XDG), created when missing; else the
/// documents folder; else the home folder. With a trailing '/'; empty when none of
/// them can be determined.
std::wstring defaultFolder(DefaultFolder which);

}  // namespace zorvi::server
