#pragma once
// Starting helper programs from a test. A program is found in ZORVI_BIN_DIR
// (which the test registration sets to build/bin), else beside the test
// program. The child inherits the test's environment (and so its namespace)
// plus any overrides; it is killed and reaped when the object goes, so no
// test leaves processes behind.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::test {

/// ZORVI_BIN_DIR, or the folder of the running test program.
std::filesystem::path binDir();

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    /// Variables to set (value) or remove (nullopt) in the child.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    /// Gives readLine() the child's standard output.
    bool captureStdout = true;
  };

  /// Starts `program` (a name in binDir(), or an absolute path). Check valid().
  static ChildProcess start(std::string_view program, Options options);
  static ChildProcess start(std::string_view program, std::vector<std::string> args = {});

  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills (SIGKILL) a child still running and reaps it

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// The next line of the child's output without its newline; nullopt on time-out
  /// or when the output ended.
  std::optional<std::string> readLine(std::uint32_t timeoutMs = 10000);
  /// Reads lines until one starts with `prefix` and returns it (nullopt on
  /// time-out or end of output).
  std::optional<std::string> waitForLine(std::string_view prefix, std::uint32_t timeoutMs = 10000);

  /// Waits for the end: the exit code, 128 + signal number when killed by a
  /// signal, or nullopt on time-out (the child keeps running).
  std::optional<int> wait(std::uint32_t timeoutMs = 10000);
  /// Sends a signal (default SIGKILL); wait() collects the end.
  void kill(int signal = 9);
  /// True until the child has ended.
  bool running();

 private:
  void reset();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace zorvi::test
