#pragma once
// Named records on a window value that this process was given (a host's
// TW_USERINTERFACE.hParent: 0 or any pointer-sized value). As with Win32
// SetProp/GetProp the record is one pointer-sized value, usually a global memory
// handle. The table belongs to the process, not to the library that wrote it:
// it survives the data source being unloaded and loaded again, and vanishes
// with the process.
#include <cstdint>
#include <string_view>

#include "platform/window.h"

namespace zorvi::platform {

using ForeignWindow = std::uintptr_t;

bool setProp(ForeignWindow window, std::string_view name, std::uintptr_t value);
/// 0 when the window has no such record.
std::uintptr_t getProp(ForeignWindow window, std::string_view name);
/// Removes the record and returns its value (0 when there was none).
std::uintptr_t removeProp(ForeignWindow window, std::string_view name);

/// A 32-bit window handle of ours that stands for `window` in other processes:
/// created (and registered, without a handler) on the first call for that value,
/// the same handle on every later call in this process, also after the library
/// was reloaded; isWindow() on it is true while this process lives. 0 on failure.
Hwnd standInWindow(ForeignWindow window);

}  // namespace zorvi::platform
