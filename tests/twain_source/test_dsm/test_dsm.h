#pragma once
// A stand-in for the TWAIN source manager's library in tests: it exports
// DSM_Entry, records every notification a source sends through it, and hands
// out the manager's memory functions (zero-filled allocations freed with free(),
// as the open-source source manager does).
#include "twain/twain_defs.h"

extern "C" {
/// Waits up to `timeoutMs` for the next notification not yet taken; 1 and the
/// message in *msg when one came, 0 otherwise.
__attribute__((visibility("default"))) int zorvi_test_dsm_next(TW_UINT16* msg, unsigned timeoutMs);
/// How many notifications of `msg` arrived so far (0 counts all of them).
__attribute__((visibility("default"))) unsigned zorvi_test_dsm_count(TW_UINT16 msg);

/// Calls `callback` with every notification, on the source's thread and before
/// DSM_Entry returns, as a source manager that delivers through the host's
/// registered callback does (nullptr: none).
__attribute__((visibility("default"))) void zorvi_test_dsm_set_callback(
    void (*callback)(TW_UINT16));

__attribute__((visibility("default"))) TW_HANDLE zorvi_test_dsm_alloc(TW_UINT32 size);
__attribute__((visibility("default"))) void zorvi_test_dsm_free(TW_HANDLE handle);
}
