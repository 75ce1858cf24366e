/*
 * Passes TWAIN notifications from whichever thread the data source uses to the thread that waits
 * for them. DSM_Entry and zorvi_acquire_post append to one first-in, first-out queue, and
 * zorvi_acquire_next removes from its front; the mutex guards each access to it. DSM_Entry also
 * hands out the memory functions when asked for the entry point, and answers other requests with
 * failure.
 */
#include "tools/zorvi-acquire/acquire_dsm.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace {
std::mutex mutex;
std::condition_variable arrived;
std::deque<TW_UINT16> pending;

TW_HANDLE allocate(TW_UINT32 size) {
  return std::calloc(size, 1);
}
void release(TW_HANDLE handle) {
  std::free(handle);
}
// A handle here is the block's address itself, so locking returns it unchanged and unlocking has
// nothing to undo.
TW_MEMREF lockHandle(TW_HANDLE handle) {
  return handle;
}
void unlockHandle(TW_HANDLE) {}
}  // namespace

extern "C" {

void zorvi_acquire_post(TW_UINT16 msg) {
  {
    std::lock_guard lock(mutex);
    pending.push_back(msg);
  }
  arrived.notify_all();
}

int zorvi_acquire_next(TW_UINT16* msg, unsigned timeoutMs) {
  std::unique_lock lock(mutex);
  // The predicate is tested before waiting, so a message posted earlier returns at once. A
  // time-out leaves *msg untouched.
  if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [] { return !pending.empty(); })) {
    return 0;
  }
  *msg = pending.front();
  pending.pop_front();
  return 1;
}

/// The source manager's entry as a data source sees it: notifications, and the
/// manager's memory functions (zero-filled blocks freed with free()).
__attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32 DG,
                                                           TW_UINT16 DAT, TW_UINT16 MSG,
                                                           TW_MEMREF pData) {
  // For DAT_NULL the MSG argument is itself the notification, so it is queued as it is.
  if (DG == DG_CONTROL && DAT == DAT_NULL) {
    zorvi_acquire_post(MSG);
    return TWRC_SUCCESS;
  }
  if (DG == DG_CONTROL && DAT == DAT_ENTRYPOINT && MSG == MSG_GET && pData != nullptr) {
    auto* entry = static_cast<TW_ENTRYPOINT*>(pData);
    entry->Size = sizeof(TW_ENTRYPOINT);
    entry->DSM_Entry = reinterpret_cast<TW_MEMREF>(&DSM_Entry);
    entry->DSM_MemAllocate = reinterpret_cast<TW_MEMREF>(&allocate);
    entry->DSM_MemFree = reinterpret_cast<TW_MEMREF>(&release);
    entry->DSM_MemLock = reinterpret_cast<TW_MEMREF>(&lockHandle);
    entry->DSM_MemUnlock = reinterpret_cast<TW_MEMREF>(&unlockHandle);
    return TWRC_SUCCESS;
  }
  return TWRC_FAILURE;
}
}
