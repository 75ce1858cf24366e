#pragma once
// Global memory handles as the open-source TWAIN source manager implements
// TW_HANDLE on Linux: a handle is the address of a zero-filled allocation, lock
// returns that address, and the block is freed with free(). Hosts therefore free
// our containers and bitmaps with the source manager's DSM_MemFree.
#include <cstddef>

namespace zorvi::platform {

using GlobalHandle = void*;

/// A zero-filled block of `size` bytes (GlobalAlloc(GHND)); nullptr on failure.
GlobalHandle globalAlloc(std::size_t size);
void* globalLock(GlobalHandle handle);
bool globalUnlock(GlobalHandle handle);
/// Frees the block; returns nullptr like GlobalFree on success.
GlobalHandle globalFree(GlobalHandle handle);
/// The usable size of the block, at least the size asked for (0 for nullptr).
std::size_t globalSize(GlobalHandle handle);

}  // namespace zorvi::platform
