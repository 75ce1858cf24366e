/*
 * Gives a process its own temporary folders for as long as an object lives, by way of environment
 * variables that are put back at the end. PrivateNamespace makes the folders first and then points
 * the variables at them through ScopedEnv guards. The environment is shared by the whole process,
 * so guards on the same variable must end in the reverse order of their start.
 */
#pragma once
// A private namespace for one test: fresh folders for the named objects, the
// registry and the profile, set through the environment for this process and
// every program it starts; everything is restored and removed afterwards.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace zorvi::server {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      // Copied, because a later setenv may invalidate the pointer from getenv. An unset variable
      // leaves old_ empty, which differs from one set to empty text.
      old_ = old;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class PrivateNamespace {
 public:
  PrivateNamespace() : root_(makeRoot()) {
    std::filesystem::create_directories(root_ / "runtime");
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root_ / "registry");
    std::filesystem::create_directories(root_ / "config");
    runtime_.emplace("ZORVI_RUNTIME_DIR", (root_ / "runtime").string());
    registry_.emplace("ZORVI_REGISTRY_ROOT", (root_ / "registry").string());
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").string());
  }
  ~PrivateNamespace() {
    // The variables are put back before the folders go, so none of them names a removed folder.
    config_.reset();
    registry_.reset();
    runtime_.reset();
    std::error_code ec;
    // The overload with an error code does not throw, which a destructor must not do.
    std::filesystem::remove_all(root_, ec);
  }
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  static std::filesystem::path makeRoot() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorvi-server-test-XXXXXX").string();
    // mkdtemp writes the unique name over the six X characters in place, so it needs the string's
    // own buffer.
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    return pattern;
  }

  std::filesystem::path root_;
  std::optional<ScopedEnv> runtime_;
  std::optional<ScopedEnv> registry_;
  std::optional<ScopedEnv> config_;
};

}  // namespace zorvi::server
