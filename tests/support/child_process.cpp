/*
 * Spawns a helper program, collects its output by lines and waits for its end, with one object
 * owning the pid, a pidfd and the read end of a pipe. start() fills these in, readLine() and
 * waitForLine() move bytes from the pipe through buffer_, and wait() reaps the child and keeps the
 * result in status_. An empty status_ means that the pid still belongs to this child; once it is
 * set, the pid may be reused and must not be signalled or waited for. Time limits become a
 * monotonic deadline at the start of a call, so retries do not lengthen them.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace zorvi::test {

namespace {

// The monotonic clock does not jump when the system time is set, so a deadline keeps its length.
std::int64_t nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Stops at 0, because poll takes a negative time as no limit at all.
int remaining(std::int64_t deadline) {
  const std::int64_t left = deadline - nowMs();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::filesystem::path binDir() {
  if (const char* bin = std::getenv("ZORVI_BIN_DIR"); bin && *bin)
    return bin;
  // The error code form does not throw: if the link cannot be read, the result is an empty path.
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

ChildProcess ChildProcess::start(std::string_view program, std::vector<std::string> args) {
  Options options;
  options.args = std::move(args);
  return start(program, std::move(options));
}

ChildProcess ChildProcess::start(std::string_view program, Options options) {
  ChildProcess child;
  std::string path(program);
  // posix_spawn does not search PATH, so a plain name has to become a full path here.
  if (path.empty() || path[0] != '/')
    path = (binDir() / path).string();

  // Overridden names are left out of the copy first and those with a value are added afterwards.
  // With A=1 inherited and A set to 2, the child gets A=2 alone; with A set to nullopt it gets no
  // A.
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* eq = std::strchr(*entry, '=');
    const std::string name(*entry,
                           eq ? static_cast<std::size_t>(eq - *entry) : std::strlen(*entry));
    bool overridden = false;
    for (const auto& [key, value] : options.env)
      overridden = overridden || key == name;
    if (!overridden)
      environment.emplace_back(*entry);
  }
  for (const auto& [key, value] : options.env) {
    if (value)
      environment.push_back(key + "=" + *value);
  }
  // These pointers lead into the strings of environment, options.args and path, so none of them
  // may change before posix_spawn has returned. Both arrays end with a null pointer.
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{path.data()};
  for (std::string& arg : options.args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (options.captureStdout) {
    // O_CLOEXEC closes both pipe ends in the child at exec. The duplicate on standard output does
    // not carry the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
      return child;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  }
  pid_t pid = -1;
  const int r = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or reading would never see the end of the output.
  if (pipeFds[1] >= 0)
    ::close(pipeFds[1]);
  // posix_spawn returns the error number itself. The object returned here still has pid -1 and so
  // is not valid().
  if (r != 0) {
    if (pipeFds[0] >= 0)
      ::close(pipeFds[0]);
    return child;
  }
  child.pid_ = pid;
  child.out_ = pipeFds[0];
  // Where the kernel has no pidfd_open this is -1, and wait() falls back to short sleeps.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return child;
}

// The source is left with -1 everywhere, so its destructor neither kills the child nor closes the
// descriptors that now belong here.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      out_(std::exchange(other.out_, -1)),
      buffer_(std::move(other.buffer_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    out_ = std::exchange(other.out_, -1);
    buffer_ = std::move(other.buffer_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  reset();
}

void ChildProcess::reset() {
  // A child that wait() has already reaped is skipped. Otherwise the kill comes first, so that the
  // blocking waitpid is sure to end.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pidfd_ >= 0)
    ::close(pidfd_);
  if (out_ >= 0)
    ::close(out_);
  pid_ = -1;
  pidfd_ = -1;
  out_ = -1;
  buffer_.clear();
  status_.reset();
}

std::optional<std::string> ChildProcess::readLine(std::uint32_t timeoutMs) {
  const std::int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    // The buffer is looked at before the pipe, so lines that have already arrived come out even
    // with a time limit of 0 or after the output has ended.
    if (const auto newline = buffer_.find('\n'); newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (out_ < 0)
      return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int r = ::poll(&p, 1, remaining(deadline));
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    // End of output or a read error closes the pipe. The next round then finds no newline and out_
    // at -1, and returns nullopt.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> ChildProcess::waitForLine(std::string_view prefix,
                                                     std::uint32_t timeoutMs) {
  // One deadline covers all the lines read here. Lines without the prefix are dropped and cannot
  // be read again.
  const std::int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    auto line = readLine(static_cast<std::uint32_t>(remaining(deadline)));
    if (!line)
      return std::nullopt;
    if (line->rfind(prefix, 0) == 0)
      return line;
  }
}

std::optional<int> ChildProcess::wait(std::uint32_t timeoutMs) {
  // A process can be reaped only once, so later calls answer from the stored status.
  if (status_)
    return status_;
  if (pid_ <= 0)
    return std::nullopt;
  const std::int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child killed by SIGKILL, signal 9, gives 128 + 9 = 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (r < 0 && errno != EINTR)
      return std::nullopt;
    const int left = remaining(deadline);
    if (left == 0)
      return std::nullopt;
    // A pidfd becomes readable when the process ends. The poll only shortens the wait; the waitpid
    // in the next round decides.
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      ::usleep(10000);
    }
  }
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !status_)
    ::kill(pid_, signal);
}

bool ChildProcess::running() {
  // wait(0) reaps a child that has ended, so this call can set status_.
  return pid_ > 0 && !wait(0).has_value();
}

}  // namespace zorvi::test
