#pragma once
// A private namespace for one test: fresh temporary folders for the named
// objects (ZORVI_RUNTIME_DIR) and the registry (ZORVI_REGISTRY_ROOT), and a
// message box log (ZORVI_MESSAGEBOX_LOG, so that no test ever shows a box).
// The previous values come back and the folders are removed when it ends.
// Programs started by the test inherit the namespace through the environment.
//
//   class MyTest : public zorvi::test::NamespaceTest {};
//   TEST_F(MyTest, Something) { ... ns.runtimeDir() ... }
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::test {

class PrivateNamespace {
 public:
  PrivateNamespace();
  ~PrivateNamespace();
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;

  /// The temporary folder that holds everything below.
  const std::filesystem::path& root() const { return root_; }
  /// root/run (mode 0700): the runtime folder.
  const std::filesystem::path& runtimeDir() const { return runtime_; }
  /// root/registry: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE live below it.
  const std::filesystem::path& registryRoot() const { return registry_; }
  /// root/messagebox.log.
  const std::filesystem::path& messageBoxLog() const { return messageBoxLog_; }

  /// Makes this namespace the current one again (after a test switched to another).
  void activate() const;

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::filesystem::path root_, runtime_, registry_, messageBoxLog_;
  std::vector<Saved> saved_;
};

/// A test fixture whose every test runs in its own namespace.
class NamespaceTest : public ::testing::Test {
 protected:
  PrivateNamespace ns;
};

/// Sets or (with nullopt) removes an environment variable for the life of the
/// object, then restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

/// One record of the message box log.
struct MessageBoxRecord {
  std::string caption;
  std::uint32_t style = 0;
  std::string text;
  int answer = 0;
};

/// Reads a message box log (missing file: no records). Texts come back
/// unescaped.
std::vector<MessageBoxRecord> readMessageBoxLog(const std::filesystem::path& log);

/// Removes a folder tree, also parts a test made read-only.
void removeTree(const std::filesystem::path& path);

}  // namespace zorvi::test
