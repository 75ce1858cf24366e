#pragma once
// Process-test support for the data source: a private namespace for named
// objects and the registry, the test host as a child process driven line by
// line, and the fake image server.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/private_namespace.h"

namespace zorvi::twain::testing {

/// Fresh folders for named objects, the registry hives and the logs, set in
/// this process's environment so that every child inherits them.
class PrivateNamespace {
 public:
  PrivateNamespace();
  ~PrivateNamespace();
  PrivateNamespace(const PrivateNamespace&) = delete;
  PrivateNamespace& operator=(const PrivateNamespace&) = delete;

  const std::filesystem::path& root() const { return base_.root(); }
  std::filesystem::path file(const std::string& name) const { return root() / name; }

  const std::filesystem::path& messageBoxLog() const { return base_.messageBoxLog(); }
  std::string messageBoxes() const;  // $ZORVI_MESSAGEBOX_LOG
  std::string debugLines() const;    // $ZORVI_DEBUG_LOG
  std::string serverLog() const;     // the fake server's log

  /// Writes the fake server's script (pidfile and log are added).
  void writeServerScript(const std::map<std::string, std::string>& entries) const;

 private:
  test::PrivateNamespace base_;  // runtime folder, registry and message boxes
  test::ScopedEnv debugLog_, dsmLog_, serverScript_, dsmLibrary_;
};

std::string readFile(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
std::filesystem::path binDir();

/// A child process with its stdin and stdout on pipes.
class Child {
 public:
  Child() = default;
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  /// Sends one line and returns the one-line answer ("" on time-out or end).
  std::string ask(const std::string& line, int timeoutMs = 60000);
  /// Closes stdin and waits for the end (killing it after `timeoutMs`).
  int finish(int timeoutMs = 20000);

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

/// The test host (zorvi-test-host), with its command-line arguments.
class Host : public Child {
 public:
  explicit Host(const std::vector<std::string>& arguments = {});
};

/// Value of `key` in a "key=value key=value" answer.
std::string field(const std::string& answer, const std::string& key);
long numberField(const std::string& answer, const std::string& key);

/// Starts the fake server as a child of the test.
pid_t startFakeServer();
/// Kills the fake server named by the pidfile, if it still runs.
void stopFakeServer(const PrivateNamespace& ns);

/// Waits until `text` appears in the file (polls every 20 ms).
bool waitForText(const std::filesystem::path& file, const std::string& text, int timeoutMs);
/// Counts occurrences of `text` in `haystack`.
int countOf(const std::string& haystack, const std::string& text);

// Registry values of the link (HKEY_CURRENT_USER unless said otherwise).
void setUserDword(const std::string& name, std::uint32_t value);
void setUserString(const std::string& name, const std::string& value);
void setMachineString(const std::string& name, const std::string& value);
bool userValueIsNonZero(const std::string& name);

/// The scripted image: channel c of pixel (x, y) counted from the top.
inline std::uint8_t patternByte(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + c * 31);
}

}  // namespace zorvi::twain::testing
