#pragma once
// A small registry with the two hives the system uses. Keys are paths of
// backslash-separated names ("Software\\Kelvaro\\Zorvi Image Server 2.2"); values
// are REG_DWORD, REG_SZ or REG_BINARY. A value write is atomic: a reader in
// another process sees the old or the new value, never a part of one.
//
//   HKEY_CURRENT_USER   $XDG_CONFIG_HOME/zorvi/registry (else ~/.config/...)
//   HKEY_LOCAL_MACHINE  <install prefix>/etc/zorvi/registry
//   ZORVI_REGISTRY_ROOT relocates both: <root>/HKEY_CURRENT_USER, <root>/HKEY_LOCAL_MACHINE
//
// The file format is described in docs/platform.md; `zorvi-reg` reads and writes it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::platform {

enum class Hive { CurrentUser, LocalMachine };

enum class ValueType : std::uint32_t { Dword = 4, String = 1, Binary = 3 };  // REG_* numbers

struct RegistryValue {
  ValueType type = ValueType::Dword;
  std::uint32_t dword = 0;           // REG_DWORD
  std::string string;                // REG_SZ, without the terminating NUL
  std::vector<std::uint8_t> binary;  // REG_BINARY
};

/// The folder of a hive (after ZORVI_REGISTRY_ROOT and the XDG rules).
std::filesystem::path hiveRoot(Hive hive);

class RegistryKey {
 public:
  enum Access : unsigned { Query = 1, Write = 2 };

  /// Opens `path` in `hive`. With createIfMissing the key is created (needs Write).
  /// A key that does not exist, or a hive that cannot be written when Write is
  /// asked for, gives an invalid key with error() set.
  static RegistryKey open(Hive hive, std::string_view path, unsigned access,
                          bool createIfMissing = false);

  RegistryKey() = default;
  bool valid() const { return !dir_.empty(); }
  int error() const { return error_; }

  /// The value, or nullopt with error() ENOENT (missing), EACCES (no query
  /// access) or EBADMSG (the stored value is not in the registry format).
  std::optional<RegistryValue> query(std::string_view name) const;
  /// nullopt also when the value has another type (error() EINVAL).
  std::optional<std::uint32_t> queryDword(std::string_view name) const;
  std::optional<std::string> queryString(std::string_view name) const;

  bool setDword(std::string_view name, std::uint32_t value);
  bool setString(std::string_view name, std::string_view value);
  bool setBinary(std::string_view name, std::span<const std::uint8_t> value);
  bool deleteValue(std::string_view name);

 private:
  bool writeValue(std::string_view name, const std::string& content);

  std::filesystem::path dir_;
  unsigned access_ = 0;
  bool machine_ = false;
  mutable int error_ = 0;
};

}  // namespace zorvi::platform
