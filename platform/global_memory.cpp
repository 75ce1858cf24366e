#include "platform/global_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "platform/error.h"

namespace zorvi::platform {

GlobalHandle globalAlloc(std::size_t size) {
  // calloc, so that the host's DSM_MemFree (free) releases it; a zero-sized
  // request still gets a distinct block, as GlobalAlloc gives one.
  void* block = std::calloc(size ? size : 1, 1);
  if (!block) {
    setLastError(ENOMEM);
    return block;
  }
  // A large block (an image) is its own mapping, untouched yet: let its pages
  // come as huge pages, so that filling it costs a few page faults, not one
  // per 4 KiB.
  constexpr std::size_t kHuge = 2u << 20;
  if (size >= 2 * kHuge) {
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHuge - 1);
    if (end > begin)
      (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return block;
}

void* globalLock(GlobalHandle handle) {
  if (!handle)
    setLastError(EINVAL);
  return handle;
}

bool globalUnlock(GlobalHandle handle) {
  if (!handle) {
    setLastError(EINVAL);
    return false;
  }
  return true;
}

GlobalHandle globalFree(GlobalHandle handle) {
  std::free(handle);
  return nullptr;
}

std::size_t globalSize(GlobalHandle handle) {
  return handle ? malloc_usable_size(handle) : 0;
}

}  // namespace zorvi::platform
