/*
 * Runs a child program with its standard input and output on two pipes and talks to it in lines of
 * text. Construct the driver, check valid(), call ask() as often as needed, then finish(), which
 * the destructor also calls. Bytes read past the end of one answer stay in a buffer that the ask()
 * calls share. After finish() the driver cannot be used again.
 */
#pragma once
// Drives the TWAIN test host (zorvi-test-host) line by line: one command in,
// one "key=value ..." answer out. The host is killed and reaped at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ticks.h"
#include "tests/support/child_process.h"

namespace zorvi::server::testing {

class HostDriver {
 public:
  HostDriver() {
    int in[2];
    int out[2];
    // Close-on-exec keeps the pipes' own descriptors out of the host, which sees just the dup2
    // copies on 0 and 1. A leaked write end would keep the host from ever seeing the end of its
    // input.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      return;
    }
    const std::string program = (test::binDir() / "zorvi-test-host").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~HostDriver() { finish(); }
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;

  bool valid() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  /// Sends one line; the answer line, or "" on time-out or end.
  std::string ask(const std::string& line, int timeoutMs = 60000) {
    const std::string text = line + "\n";
    if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      return "";
    }
    const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(timeoutMs);
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
      // The signed difference stays right when the 32-bit tick counter wraps: end 0x10 and now
      // 0xFFFFFFF0 leave 32 ms.
      const auto left = static_cast<std::int32_t>(end - platform::tickCount());
      if (left <= 0) {
        return "";
      }
      pollfd p{out_, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the deadline check above.
      if (::poll(&p, 1, left) <= 0) {
        continue;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) {
        return "";
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  /// Ends the host: "quit", then a kill if it lingers; returns its exit status.
  int finish(int timeoutMs = 10000) {
    // This also answers a second call, so the destructor may follow an explicit finish().
    if (pid_ <= 0) {
      return -1;
    }
    if (in_ >= 0) {
      (void)::write(in_, "quit\n", 5);
      ::close(in_);
      in_ = -1;
    }
    // Filled with the raw wait status: an exit code of 3 comes back as 768, a SIGKILL as 9.
    int status = 0;
    const std::uint32_t end = platform::tickCount() + static_cast<std::uint32_t>(timeoutMs);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (static_cast<std::int32_t>(end - platform::tickCount()) <= 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      platform::sleepMs(10);
    }
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

/// Value of `key` in a "key=value key=value" answer.
inline std::string field(const std::string& answer, const std::string& key) {
  const std::string needle = key + "=";
  std::size_t at = 0;
  while ((at = answer.find(needle, at)) != std::string::npos) {
    // A hit must start a word: for "fps" in "maxfps=5 fps=7" the hit at 3 follows an x and is
    // skipped, the one at 9 counts and gives "7".
    if (at == 0 || answer[at - 1] == ' ') {
      const std::size_t end = answer.find(' ', at);
      return answer.substr(at + needle.size(),
                           end == std::string::npos ? std::string::npos : end - at - needle.size());
    }
    at += needle.size();
  }
  return "";
}

}  // namespace zorvi::server::testing
