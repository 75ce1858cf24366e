#pragma once
// Runs a piece of a test in a forked child, so that a fault (a signal, a reader
// that blocks for ever) ends only the child and shows as a failed expectation.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

namespace zorvi::test {

/// The child's exit code, 128 + the signal that killed it, or nullopt when it
/// had not ended after `timeoutMs` (it is killed then).
inline std::optional<int> runInChild(const std::function<int()>& body, int timeoutMs = 20000) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    return -1;
  }
  if (pid == 0) {
    ::_exit(body());
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  pollfd ready{pidfd, POLLIN, 0};
  const bool ended = pidfd >= 0 && ::poll(&ready, 1, timeoutMs) == 1;
  if (!ended) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (pidfd >= 0) {
    ::close(pidfd);
  }
  if (!ended) {
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace zorvi::test
