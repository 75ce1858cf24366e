#include "platform/process.h"

#include <sys/resource.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/named_event.h"

extern char** environ;

namespace zorvi::platform {

namespace {

// Variables that must not reach a started program: the address of this
// process's property table, and the hand-shake of our own start.
constexpr const char* kScrubbed[] = {
    "ZORVI_PROCESS_TABLE=", "ZORVI_IDLE_EVENT=", "ZORVI_START_MINIMISED="};

struct Report {
  std::int32_t kind;  // 1: pid of the program, 2: errno of a failed step
  std::int32_t value;
};

void writeReport(int fd, std::int32_t kind, std::int32_t value) {
  const Report report{kind, value};
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

std::string idleEventName() {
  static std::atomic<unsigned> counter{0};
  std::uint32_t random = 0;
  (void)getrandom(&random, sizeof random, 0);
  char name[64];
  std::snprintf(name, sizeof name, "idle.%d.%u.%08x", static_cast<int>(getpid()),
                counter.fetch_add(1), random);
  return name;
}

[[noreturn]] void runProgram(int reportFd, const char* program, char* const* argv,
                             char* const* envp, const char* folder) {
  // Only async-signal-safe calls from here on: we are a child of a process
  // that may have other threads.
  ::setsid();
  if (folder && ::chdir(folder) != 0) {
    writeReport(reportFd, 2, errno);
    ::_exit(127);
  }
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP)
      (void)::sigaction(sig, &defaultAction, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  // No inherited handles: every descriptor but the standard ones closes on exec.
  (void)::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
  ::execve(program, argv, envp);
  writeReport(reportFd, 2, errno);
  ::_exit(127);
}

}  // namespace

Process Process::start(const StartOptions& options) {
  Process process;
  auto fail = [&process](int error) {
    process.pid_ = -1;
    process.error_ = error;
    process.idle_.reset();
    setLastError(error);
    return process;
  };
  struct stat info {};
  if (options.program.empty() || options.program[0] != '/')
    return fail(EINVAL);
  if (::stat(options.program.c_str(), &info) != 0)
    return fail(errno);
  if (!S_ISREG(info.st_mode))
    return fail(EACCES);
  if (::access(options.program.c_str(), X_OK) != 0)
    return fail(errno);
  if (!options.workingDirectory.empty()) {
    if (::stat(options.workingDirectory.c_str(), &info) != 0)
      return fail(errno);
    if (!S_ISDIR(info.st_mode))
      return fail(ENOTDIR);
  }

  process.idleEvent_ = idleEventName();
  auto idle = std::make_shared<NamedEvent>(
      NamedEvent::create(process.idleEvent_, EventReset::Manual, false));
  if (idle->valid())
    process.idle_ = std::move(idle);

  // Everything the children need is prepared here: after fork only
  // async-signal-safe calls are allowed.
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const bool scrub = std::any_of(std::begin(kScrubbed), std::end(kScrubbed), [&](const char* p) {
      return std::strncmp(*entry, p, std::strlen(p)) == 0;
    });
    if (!scrub)
      environment.emplace_back(*entry);
  }
  if (process.idle_)
    environment.push_back(std::string(kIdleEventVariable) + "=" + process.idleEvent_);
  if (options.startMinimised)
    environment.push_back(std::string(kStartMinimisedVariable) + "=1");
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = options.program;
  std::string commandLine = options.commandLine;
  std::vector<char*> argv{program.data()};
  if (!commandLine.empty())
    argv.push_back(commandLine.data());
  argv.push_back(nullptr);
  const char* folder =
      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return fail(errno);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(error);
  }
  if (child == 0) {
    // The intermediate child: starts the program and leaves at once, so the
    // program is adopted by init and never becomes our zombie.
    ::close(report[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      writeReport(report[1], 2, errno);
      ::_exit(1);
    }
    if (grandchild == 0)
      runProgram(report[1], program.c_str(), argv.data(), envp.data(), folder);
    writeReport(report[1], 1, grandchild);
    ::_exit(0);
  }
  ::close(report[1]);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_t started = -1;
  int error = 0;
  for (;;) {
    Report message{};
    const ssize_t n = ::read(report[0], &message, sizeof message);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != static_cast<ssize_t>(sizeof message))
      break;  // end: the program runs
    if (message.kind == 1)
      started = message.value;
    if (message.kind == 2)
      error = message.value;
  }
  ::close(report[0]);
  if (error != 0)
    return fail(error);
  if (started <= 0)
    return fail(ECHILD);
  process.pid_ = started;
  process.error_ = 0;
  return process;
}

IdleWait Process::waitForInputIdle(std::uint32_t timeoutMs) const {
  if (pid_ <= 0 || !idle_ || !idle_->valid())
    return IdleWait::Failed;
  // The program's end cannot be waited for together with the event in one
  // call, so the wait goes in slices of 100 ms, looking at the process between
  // them.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  std::uint32_t left = timeoutMs;
  for (;;) {
    const std::uint32_t slice = std::min<std::uint32_t>(left, 100);
    if (idle_->wait(slice) == WaitResult::Signaled) {
      if (pidfd >= 0)
        ::close(pidfd);
      return IdleWait::Idle;
    }
    bool ended = pidfd < 0 ? !processAlive(pid_) : false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ended = ::poll(&p, 1, 0) > 0;
    }
    if (ended) {
      const bool idle = idle_->wait(0) == WaitResult::Signaled;
      if (pidfd >= 0)
        ::close(pidfd);
      return idle ? IdleWait::Idle : IdleWait::Failed;
    }
    if (timeoutMs != kInfinite) {
      left -= slice;
      if (left == 0) {
        if (pidfd >= 0)
          ::close(pidfd);
        return IdleWait::Timeout;
      }
    }
  }
}

void signalInputIdle() {
  static std::atomic<bool> signalled{false};
  if (signalled.exchange(true))
    return;
  const char* name = std::getenv(kIdleEventVariable);
  if (!name || !*name)
    return;
  NamedEvent event = NamedEvent::open(name);  // never created: nobody waits then
  if (event.valid())
    event.set();
}

bool startedMinimised() {
  const char* value = std::getenv(kStartMinimisedVariable);
  return value && std::strcmp(value, "1") == 0;
}

bool processAlive(pid_t pid) {
  if (pid <= 0)
    return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur == limit.rlim_max)
    return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace zorvi::platform
