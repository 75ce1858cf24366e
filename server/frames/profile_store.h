#pragma once
// The part of the application profile that frame processing reads and writes: string
// values by section and key. The program's implementation (QtProfileStore) goes to the
// registry profile; tests give a map.
#include <optional>
#include <string>

namespace zorvi::server {

class IProfileStore {
 public:
  /// The value, or nothing when the key is missing.
  virtual std::optional<std::wstring> getString(const std::wstring& section,
                                                const std::wstring& key) const = 0;
  virtual bool writeString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& value) = 0;

 protected:
  virtual ~IProfileStore() = default;
};

}  // namespace zorvi::server
