#pragma once
// The application's registry profile (profile.h) behind IProfileStore.
#include "server/framework/profile_store.h"

namespace zorvi::server {

class QtProfileStore : public IProfileStore {
 public:
  int getInt(const std::wstring& section, const std::wstring& entry,
             int defaultValue) const override;
  std::optional<std::wstring> findString(const std::wstring& section,
                                         const std::wstring& entry) const override;
  bool writeInt(const std::wstring& section, const std::wstring& entry, int value) override;
  bool writeString(const std::wstring& section, const std::wstring& entry,
                   const std::wstring& value) override;
};

/// The process's one store over the application profile.
IProfileStore& applicationProfile();

}  // namespace zorvi::server
