#pragma once
// The notifications a data source sends to zorvi-acquire. When the tool loads a
// data source by path, this small library stands in for the source manager:
// it exports DSM_Entry, and the tool names it to the data source through
// ZORVI_DSM_LIBRARY. With the real source manager the tool's callback posts
// here as well.
#include "twain/twain_defs.h"

extern "C" {
/// Queues a notification.
__attribute__((visibility("default"))) void zorvi_acquire_post(TW_UINT16 msg);
/// Waits up to `timeoutMs` for the next one; 1 with *msg set, 0 on time-out.
__attribute__((visibility("default"))) int zorvi_acquire_next(TW_UINT16* msg, unsigned timeoutMs);
}
