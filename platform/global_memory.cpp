#include "platform/global_memory.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>

#include "platform/error.h"

namespace zorvi::platform {

GlobalHandle globalAlloc(std::size_t size) {
  // calloc, so that the host's DSM_MemFree (free) releases it; a zero-sized
  // request still gets a distinct block, as GlobalAlloc gives one.
  void* block = std::calloc(size ? size : 1, 1);
  if (!block)
    setLastError(ENOMEM);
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
