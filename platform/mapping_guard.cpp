#include "platform/mapping_guard.h"

#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace zorvi::platform {

namespace {

// The guarded ranges, read by the signal handler: fixed storage, lock-free.
struct Slot {
  std::atomic<int> used;
  std::atomic<std::uintptr_t> base;
  std::atomic<std::size_t> length;
  std::atomic<int> failed;
};

constexpr int kSlots = 256;
Slot gSlots[kSlots];

std::mutex gInstallMutex;
std::atomic<bool> gInstalled{false};
struct sigaction gPrevious;

void passOn(int signal, siginfo_t* info, void* context) {
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN &&
      gPrevious.sa_handler != nullptr) {
    gPrevious.sa_handler(signal);
    return;
  }
  // Default (or ignored, which cannot help a fault): the default action, which
  // the faulting access meets again when this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(SIGBUS, &fallback, nullptr);
}

void onSigbus(int signal, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : gSlots) {
    if (slot.used.load(std::memory_order_acquire) != 1)
      continue;
    const std::uintptr_t base = slot.base.load(std::memory_order_relaxed);
    const std::size_t length = slot.length.load(std::memory_order_relaxed);
    if (address < base || address - base >= length)
      continue;
    void* replaced = ::mmap(reinterpret_cast<void*>(base), length, PROT_READ | PROT_WRITE,
                            MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (replaced != MAP_FAILED) {
      slot.failed.store(1, std::memory_order_release);
      errno = savedErrno;
      return;
    }
  }
  errno = savedErrno;
  passOn(signal, info, context);
}

void install() {
  if (gInstalled.load(std::memory_order_acquire))
    return;
  std::lock_guard lock(gInstallMutex);
  if (gInstalled.load(std::memory_order_relaxed))
    return;
  struct sigaction action {};
  action.sa_sigaction = &onSigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &gPrevious) == 0)
    gInstalled.store(true, std::memory_order_release);
}

// This layer is linked into a library that hosts unload: the handler must not
// outlive its code. When it is still the installed one, the previous comes back.
__attribute__((destructor)) void uninstall() {
  if (!gInstalled.load(std::memory_order_acquire))
    return;
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
      current.sa_sigaction == &onSigbus) {
    ::sigaction(SIGBUS, &gPrevious, nullptr);
  }
  gInstalled.store(false, std::memory_order_release);
}

}  // namespace

MappingGuard::MappingGuard(void* base, std::size_t length) {
  if (base == nullptr || length == 0)
    return;
  install();
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Claimed as 2 ("being filled"): the handler looks only at slots that are
    // 1, so the range is written before the slot is published.
    if (gSlots[i].used.compare_exchange_strong(expected, 2, std::memory_order_acquire)) {
      gSlots[i].base.store(reinterpret_cast<std::uintptr_t>(base), std::memory_order_relaxed);
      gSlots[i].length.store(length, std::memory_order_relaxed);
      gSlots[i].failed.store(0, std::memory_order_relaxed);
      gSlots[i].used.store(1, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
}

MappingGuard::~MappingGuard() {
  if (slot_ >= 0)
    gSlots[slot_].used.store(0, std::memory_order_release);
}

bool MappingGuard::failed() const {
  return slot_ >= 0 && gSlots[slot_].failed.load(std::memory_order_acquire) != 0;
}

}  // namespace zorvi::platform
