#pragma once
// Starting programs, and the input-idle handshake of a started program.
#include <sys/types.h>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvi::platform {

class NamedEvent;

struct StartOptions {
  std::string program;           // full path
  std::string commandLine;       // passed as the program's one argument (argv[1]); may be empty
  std::string workingDirectory;  // empty: the caller's
  bool startMinimised = false;   // a hint the program reads with startedMinimised()
};

enum class IdleWait { Idle, Timeout, Failed };

class Process {
 public:
  /// Starts the program detached: it outlives the caller and never lingers as a
  /// zombie of it. Invalid with error() set when it cannot be started (missing
  /// or not executable program, bad folder).
  static Process start(const StartOptions& options);

  bool valid() const { return pid_ > 0; }
  int error() const { return error_; }
  pid_t pid() const { return pid_; }

  /// Waits until the program has called signalInputIdle() (its event loop went
  /// idle for the first time). Failed when it ended first.
  IdleWait waitForInputIdle(std::uint32_t timeoutMs) const;

 private:
  pid_t pid_ = -1;
  int error_ = 0;
  std::string idleEvent_;
  std::shared_ptr<NamedEvent> idle_;  // held open so that the child's set is kept
};

/// Environment variables that Process::start passes to the program it starts.
inline constexpr const char* kIdleEventVariable = "ZORVI_IDLE_EVENT";
inline constexpr const char* kStartMinimisedVariable = "ZORVI_START_MINIMISED";

/// Called by a started program once its event loop first goes idle. Harmless
/// in a program that nobody waits for.
void signalInputIdle();

/// The start-minimised hint of this process (StartOptions::startMinimised).
bool startedMinimised();

/// True while the process lives.
bool processAlive(pid_t pid);

/// Raises this process's soft limit of open descriptors to its hard limit (a
/// server with many clients must not run out first). False when it could not.
bool raiseDescriptorLimit();

}  // namespace zorvi::platform
