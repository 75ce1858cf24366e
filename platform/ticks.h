#pragma once
#include <cstdint>

namespace zorvi::platform {

/// Milliseconds since an arbitrary start, 32 bits, monotonic, wrapping (GetTickCount).
std::uint32_t tickCount();
/// Calendar time in seconds since 1970 (time()).
std::int64_t calendarSeconds();
/// Sleeps for the given milliseconds.
void sleepMs(std::uint32_t ms);

}  // namespace zorvi::platform
