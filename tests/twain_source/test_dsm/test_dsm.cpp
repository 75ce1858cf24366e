/*
 * Notifications enter through DSM_Entry on the sender's thread and are stored twice: in a queue
 * that zorvi_test_dsm_next drains and in a history that zorvi_test_dsm_count scans. One mutex
 * guards both, while the callback pointer is atomic and is read without it. DSM_Entry also fills
 * in the entry-point table, and any other request fails.
 */
#include "tests/twain_source/test_dsm/test_dsm.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace {

std::mutex mutex;
std::condition_variable arrived;
std::deque<TW_UINT16> pending;
std::vector<TW_UINT16> seen;
std::atomic<void (*)(TW_UINT16)> hostCallback{nullptr};

// A handle is the memory's own address, so locking returns it unchanged and unlocking has nothing
// to undo.
TW_MEMREF lockHandle(TW_HANDLE handle) {
  return handle;
}
void unlockHandle(TW_HANDLE) {}

void logLine(const TW_IDENTITY* origin, const TW_IDENTITY* dest, TW_UINT16 msg) {
  const char* path = std::getenv("ZORVI_TEST_DSM_LOG");
  if (path == nullptr)
    return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "notify msg=0x%04x source=%u app=%u\n", msg, origin ? origin->Id : 0u,
                 dest ? dest->Id : 0u);
    std::fclose(f);
  }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                                           TW_UINT32 DG, TW_UINT16 DAT,
                                                           TW_UINT16 MSG, TW_MEMREF pData) {
  if (DG == DG_CONTROL && DAT == DAT_NULL) {
    logLine(pOrigin, pDest, MSG);
    {
      std::lock_guard lock(mutex);
      pending.push_back(MSG);
      seen.push_back(MSG);
    }
    arrived.notify_all();
    // Runs after the mutex is released, so the callback may re-enter DSM_Entry or count messages
    // without deadlocking. The single load keeps the tested pointer and the called one the same.
    if (auto callback = hostCallback.load())
      callback(MSG);
    return TWRC_SUCCESS;
  }
  if (DG == DG_CONTROL && DAT == DAT_ENTRYPOINT && MSG == MSG_GET && pData != nullptr) {
    auto* entry = static_cast<TW_ENTRYPOINT*>(pData);
    entry->Size = sizeof(TW_ENTRYPOINT);
    entry->DSM_Entry = reinterpret_cast<TW_MEMREF>(&DSM_Entry);
    entry->DSM_MemAllocate = reinterpret_cast<TW_MEMREF>(&zorvi_test_dsm_alloc);
    entry->DSM_MemFree = reinterpret_cast<TW_MEMREF>(&zorvi_test_dsm_free);
    entry->DSM_MemLock = reinterpret_cast<TW_MEMREF>(&lockHandle);
    entry->DSM_MemUnlock = reinterpret_cast<TW_MEMREF>(&unlockHandle);
    return TWRC_SUCCESS;
  }
  return TWRC_FAILURE;
}

int zorvi_test_dsm_next(TW_UINT16* msg, unsigned timeoutMs) {
  std::unique_lock lock(mutex);
  // The predicate covers spurious wakeups and messages queued before the wait began; a timeout of
  // 0 just polls.
  if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [] { return !pending.empty(); })) {
    return 0;
  }
  // A null msg still consumes the notification.
  if (msg != nullptr)
    *msg = pending.front();
  pending.pop_front();
  return 1;
}

unsigned zorvi_test_dsm_count(TW_UINT16 msg) {
  std::lock_guard lock(mutex);
  unsigned n = 0;
  // Taken messages still count, since seen never shrinks.
  for (TW_UINT16 m : seen)
    n += (msg == 0 || m == msg) ? 1 : 0;
  return n;
}

void zorvi_test_dsm_set_callback(void (*callback)(TW_UINT16)) {
  hostCallback.store(callback);
}

TW_HANDLE zorvi_test_dsm_alloc(TW_UINT32 size) {
  return std::calloc(size, 1);
}

void zorvi_test_dsm_free(TW_HANDLE handle) {
  std::free(handle);
}
}
