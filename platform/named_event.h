#pragma once
// Named events shared between processes, with the semantics of Win32 events:
// manual-reset events stay set until reset, auto-reset events release exactly one
// waiter and clear themselves. An event exists while a handle to it is open
// somewhere; closing the last handle destroys it, and the next create starts
// fresh. Waits sleep in the kernel (futex words in shared memory).
//
// The word lies in a file that another process of the user could truncate; every
// access runs under a SIGBUS guard, and an event whose file was taken away fails
// (EIO) from then on instead of ending the process.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zorvi::platform {

constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class EventReset { Manual, Auto };
enum class WaitResult { Signaled, Timeout, Failed };

class NamedEvent {
 public:
  /// Creates the event, or opens it when it exists; an existing event keeps its
  /// reset type and state (existed() tells which happened).
  static NamedEvent create(std::string_view name, EventReset reset, bool initiallySet = false);
  /// Opens an existing event; invalid with ENOENT when there is none.
  static NamedEvent open(std::string_view name);

  NamedEvent() = default;
  NamedEvent(NamedEvent&& other) noexcept;
  NamedEvent& operator=(NamedEvent&& other) noexcept;
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  bool valid() const { return word_ != nullptr; }
  int error() const { return error_; }
  bool existed() const { return existed_; }
  EventReset resetType() const;

  bool set();
  bool reset();
  /// Waits until the event is set (consuming it when auto-reset) or the time runs out.
  WaitResult wait(std::uint32_t timeoutMs);

  void close();

 private:
  friend int waitForAny(std::span<NamedEvent* const>, std::uint32_t);
  struct Shared;
  static NamedEvent attach(int fd, std::string path, bool created, int error);
  /// The file under the word was taken away: the event fails from now on.
  bool markBroken();

  Shared* word_ = nullptr;
  int fd_ = -1;
  int error_ = 0;
  bool existed_ = false;
  bool broken_ = false;
  std::string path_;
};

constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

/// Waits for any of `events`. Returns the index of the event that ended the wait
/// (the lowest index when several are set; an auto-reset event is consumed),
/// kWaitTimeout, or kWaitFailed.
int waitForAny(std::span<NamedEvent* const> events, std::uint32_t timeoutMs);

}  // namespace zorvi::platform
