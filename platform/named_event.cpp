/*
 * Implements events as one 32-bit word in a file that each participating process maps. create and
 * open get a locked descriptor from detail::openNamed and hand it to attach, which maps and checks
 * the file and builds the handle; close undoes both through detail::closeNamed. set stores 1 and
 * wakes the sleepers, while wait and waitForAny loop between trying to consume the word and
 * sleeping on it in the kernel. Accesses to the mapped word run under a MappingGuard, whose
 * failed() must be asked after the access and before its result is used. Once it reports a fault,
 * markBroken makes the handle fail for good.
 */
#include "platform/named_event.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/detail/named_object.h"
#include "platform/error.h"
#include "platform/mapping_guard.h"

namespace zorvi::platform {

// The event as it lies in its file. `state` is the futex word: 1 set, 0 clear.
struct NamedEvent::Shared {
  // This layout is shared between processes, so a change of field order or size needs a new
  // kVersion; attach refuses a file whose version differs.
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t reset;  // 0 manual, 1 auto
  std::uint32_t reserved;
  std::atomic<std::uint32_t> state;
};

namespace {

constexpr std::string_view kKind = "event";
constexpr std::uint32_t kMagic = 0x5456455A;  // "ZEVT"
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFileSize = 4096;

// A lock behind the atomic would live in one process and not protect the others, and the kernel
// reads the word as a plain 32-bit integer, so both properties are required.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

std::uint32_t* futexWord(std::atomic<std::uint32_t>* state) {
  return reinterpret_cast<std::uint32_t*>(state);
}

// An absolute end time on the monotonic clock, as the futex waits below expect. Being absolute, it
// can be passed again after each early wake-up without stretching the total wait.
struct Deadline {
  bool infinite = true;
  timespec at{};

  explicit Deadline(std::uint32_t timeoutMs) {
    if (timeoutMs == kInfinite)
      return;
    infinite = false;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += timeoutMs / 1000;
    at.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // One carry is enough, since both parts are below a second: 2500 ms added to a clock at 0.7 s
    // past the second gives 2 s and 1200000000 ns, which becomes 3 s and 200000000 ns.
    if (at.tv_nsec >= 1000000000L) {
      at.tv_sec += 1;
      at.tv_nsec -= 1000000000L;
    }
  }
  const timespec* get() const { return infinite ? nullptr : &at; }
};

// Sleeps while *word == 0; returns 0, or the errno of the futex call.
int futexWaitZero(std::atomic<std::uint32_t>* word, const Deadline& deadline) {
  // Shared futex (no FUTEX_PRIVATE_FLAG): the word lies in a shared mapping.
  const long r = ::syscall(SYS_futex, futexWord(word), FUTEX_WAIT_BITSET, 0, deadline.get(),
                           nullptr, FUTEX_BITSET_MATCH_ANY);
  return r == 0 ? 0 : errno;
}

void futexWakeAll(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, futexWord(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Consumes the event when it is set: auto-reset events clear themselves for
// exactly one waiter.
bool tryConsume(std::uint32_t reset, std::atomic<std::uint32_t>& state) {
  // A manual-reset event is only looked at, so any number of waiters can pass until someone resets
  // it.
  if (reset == 0)
    return state.load(std::memory_order_acquire) == 1;
  // The exchange from 1 to 0 is a single atomic step: of two waiters that both see 1, one swaps it
  // and the other finds 0 and goes on waiting.
  std::uint32_t expected = 1;
  return state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

}  // namespace

// Takes over fd in every case: it ends up in the returned handle or is given to closeNamed. A
// negative fd means that opening failed already, and error carries the reason.
NamedEvent NamedEvent::attach(int fd, std::string path, bool created, int error) {
  NamedEvent event;
  if (fd < 0) {
    event.error_ = error;
    setLastError(error);
    return event;
  }
  struct stat info {};
  void* view = MAP_FAILED;
  if (::fstat(fd, &info) != 0) {
    // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, so a file
    // too short for the structure is refused before it is mapped.
    error = errno;
  } else if (static_cast<std::size_t>(info.st_size) < sizeof(Shared)) {
    error = EINVAL;
  } else {
    view = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED)
      error = errno;
  }
  if (view != MAP_FAILED) {
    auto* shared = static_cast<Shared*>(view);
    const MappingGuard guard(view, sizeof(Shared));
    const bool wellFormed =
        shared->magic == kMagic && shared->version == kVersion && shared->reset <= 1;
    if (guard.failed() || !wellFormed) {
      ::munmap(view, sizeof(Shared));
      view = MAP_FAILED;
      error = EINVAL;  // the name belongs to something that is not an event
    }
  }
  if (view == MAP_FAILED) {
    detail::closeNamed(path, fd);
    event.error_ = error;
    setLastError(error);
    return event;
  }
  event.word_ = static_cast<Shared*>(view);
  event.fd_ = fd;
  event.path_ = std::move(path);
  event.existed_ = !created;
  // EEXIST here accompanies a valid handle and only tells that the event was there before; valid()
  // is what separates success from failure.
  setLastError(created ? 0 : EEXIST);
  return event;
}

NamedEvent NamedEvent::create(std::string_view name, EventReset reset, bool initiallySet) {
  // The lambda fills a file that does not carry the event's name yet, so no other process can map
  // it half written. It does not run when the event exists, and then reset and initiallySet have
  // no effect.
  auto file =
      detail::openNamed(kKind, name, detail::OpenMode::CreateOrOpen, [reset, initiallySet](int fd) {
        // Reserved, not sparse: a full file system fails the create here
        // instead of faulting at the first access.
        if (const int reserved = ::posix_fallocate(fd, 0, kFileSize); reserved != 0)
          return reserved;
        void* view = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED)
          return errno;
        auto* shared = static_cast<Shared*>(view);
        shared->magic = kMagic;
        shared->version = kVersion;
        shared->reset = reset == EventReset::Auto ? 1 : 0;
        shared->reserved = 0;
        shared->state.store(initiallySet ? 1 : 0, std::memory_order_release);
        ::munmap(view, sizeof(Shared));
        return 0;
      });
  return attach(file.fd, std::move(file.path), file.created, file.error);
}

NamedEvent NamedEvent::open(std::string_view name) {
  auto file = detail::openNamed(kKind, name, detail::OpenMode::OpenExisting, nullptr);
  return attach(file.fd, std::move(file.path), false, file.error);
}

// The source is left without mapping or descriptor, so its destructor releases nothing.
NamedEvent::NamedEvent(NamedEvent&& other) noexcept
    : word_(std::exchange(other.word_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      error_(std::exchange(other.error_, 0)),
      existed_(std::exchange(other.existed_, false)),
      broken_(std::exchange(other.broken_, false)),
      path_(std::move(other.path_)) {}

NamedEvent& NamedEvent::operator=(NamedEvent&& other) noexcept {
  if (this != &other) {
    // The old event is released first; overwriting the fields would leak its mapping and keep its
    // lock held.
    close();
    word_ = std::exchange(other.word_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::exchange(other.error_, 0);
    existed_ = std::exchange(other.existed_, false);
    broken_ = std::exchange(other.broken_, false);
    path_ = std::move(other.path_);
  }
  return *this;
}

NamedEvent::~NamedEvent() {
  close();
}

// May be called repeatedly, since the mapping and the descriptor are each released once and then
// forgotten. The path is cleared last because closeNamed needs it to find the file.
void NamedEvent::close() {
  if (word_)
    ::munmap(word_, sizeof(Shared));
  word_ = nullptr;
  if (fd_ >= 0)
    detail::closeNamed(path_, fd_);
  fd_ = -1;
  broken_ = false;
  path_.clear();
}

// Returns false so that set and reset can return its result directly. The mapping stays until
// close, so valid() remains true on a broken event.
bool NamedEvent::markBroken() {
  broken_ = true;
  error_ = EIO;
  setLastError(EIO);
  return false;
}

// Manual is also the answer for a closed or broken event, so it does not prove that the event is
// usable.
EventReset NamedEvent::resetType() const {
  if (!word_ || broken_)
    return EventReset::Manual;
  const MappingGuard guard(word_, sizeof(Shared));
  const bool autoReset = word_->reset == 1;
  return autoReset && !guard.failed() ? EventReset::Auto : EventReset::Manual;
}

bool NamedEvent::set() {
  if (!word_) {
    setLastError(EBADF);
    return false;
  }
  if (broken_)
    return markBroken();
  const MappingGuard guard(word_, sizeof(Shared));
  // The store must come before the wake. A waiter that read 0 but is not asleep yet is then turned
  // back by the kernel, which compares the word again before sleeping. Setting an event twice
  // before anyone waits still releases one auto-reset waiter, because the word is not a count.
  word_->state.store(1, std::memory_order_release);
  if (guard.failed())
    return markBroken();
  // Every sleeper wakes and tries to consume; for an auto-reset event exactly
  // one of them succeeds and the others sleep again. Waking all keeps a waiter
  // of several events (which may end on another event) from swallowing the
  // only wake-up.
  futexWakeAll(&word_->state);
  return true;
}

bool NamedEvent::reset() {
  if (!word_) {
    setLastError(EBADF);
    return false;
  }
  if (broken_)
    return markBroken();
  const MappingGuard guard(word_, sizeof(Shared));
  word_->state.store(0, std::memory_order_release);
  return guard.failed() ? markBroken() : true;
}

WaitResult NamedEvent::wait(std::uint32_t timeoutMs) {
  if (!word_) {
    setLastError(EBADF);
    return WaitResult::Failed;
  }
  if (broken_) {
    markBroken();
    return WaitResult::Failed;
  }
  const MappingGuard guard(word_, sizeof(Shared));
  auto consume = [this, &guard]() -> std::optional<bool> {
    const bool consumed = tryConsume(word_->reset, word_->state);
    // Replaced pages read as zeros, just like a clear event. Without this check the wait would go
    // to sleep on a private page that no other process can set.
    if (guard.failed()) {
      markBroken();
      return std::nullopt;
    }
    return consumed;
  };
  const Deadline deadline(timeoutMs);
  for (;;) {
    const std::optional<bool> consumed = consume();
    if (!consumed)
      return WaitResult::Failed;
    if (*consumed)
      return WaitResult::Signaled;
    // A zero timeout is a single probe that never sleeps, though it still consumes an auto-reset
    // event that is set.
    if (timeoutMs == 0)
      return WaitResult::Timeout;
    const int error = futexWaitZero(&word_->state, deadline);
    if (error == ETIMEDOUT) {
      // The event may have been set between the last look and the end of the time, so it is tried
      // once more before a timeout is reported.
      const std::optional<bool> last = consume();
      if (!last)
        return WaitResult::Failed;
      return *last ? WaitResult::Signaled : WaitResult::Timeout;
    }
    // EAGAIN means the word was no longer 0 when the kernel compared it, and EINTR that a signal
    // arrived; both just lead to another look.
    if (error != 0 && error != EAGAIN && error != EINTR) {
      setLastError(error);
      return WaitResult::Failed;
    }
  }
}

namespace {

#ifndef FUTEX2_SIZE_U32
#define FUTEX2_SIZE_U32 0x02
#endif

// Mirrors the kernel's struct futex_waitv, so the order and width of the fields are fixed.
struct WaitVector {
  std::uint64_t val;
  std::uint64_t uaddr;
  std::uint32_t flags;
  std::uint32_t reserved;
};

// The largest number of words that futex_waitv accepts in one call.
constexpr std::size_t kWaitVectorMax = 128;

}  // namespace

int waitForAny(std::span<NamedEvent* const> events, std::uint32_t timeoutMs) {
  if (events.empty() || events.size() > kWaitVectorMax) {
    setLastError(EINVAL);
    return kWaitFailed;
  }
  std::vector<WaitVector> waiters(events.size());
  // A MappingGuard can be neither copied nor moved, and a deque adds elements at its end without
  // relocating the earlier ones, as a vector would.
  std::deque<MappingGuard> guards;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!events[i] || !events[i]->word_) {
      setLastError(EBADF);
      return kWaitFailed;
    }
    if (events[i]->broken_) {
      events[i]->markBroken();
      return kWaitFailed;
    }
    guards.emplace_back(events[i]->word_, sizeof(NamedEvent::Shared));
    waiters[i].val = 0;
    waiters[i].uaddr = reinterpret_cast<std::uintptr_t>(futexWord(&events[i]->word_->state));
    waiters[i].flags = FUTEX2_SIZE_U32;  // shared futex words
    waiters[i].reserved = 0;
  }
  // The index of the event consumed, -1 for none, kWaitFailed when the file of
  // one was taken away.
  auto tryAll = [&]() -> int {
    for (std::size_t i = 0; i < events.size(); ++i) {
      const bool consumed = tryConsume(events[i]->word_->reset, events[i]->word_->state);
      if (guards[i].failed()) {
        events[i]->markBroken();
        return kWaitFailed;
      }
      if (consumed)
        return static_cast<int>(i);
    }
    return -1;
  };
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (const int index = tryAll(); index >= 0 || index == kWaitFailed)
      return index;
    if (timeoutMs == 0)
      return kWaitTimeout;
    const long r = ::syscall(SYS_futex_waitv, waiters.data(), waiters.size(), 0, deadline.get(),
                             CLOCK_MONOTONIC);
    if (r >= 0)
      continue;  // woken: look again, lowest index first
    const int error = errno;
    if (error == ETIMEDOUT) {
      const int index = tryAll();
      return index >= 0 || index == kWaitFailed ? index : kWaitTimeout;
    }
    if (error == EAGAIN || error == EINTR)
      continue;
    setLastError(error);
    return kWaitFailed;
  }
}

}  // namespace zorvi::platform
