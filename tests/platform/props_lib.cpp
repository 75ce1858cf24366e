// A tiny shared library that uses window properties and stand-in windows
// through its own copy of the platform layer, as the data source does. The
// tests load and unload it.
#include <cstdint>

#include "platform/window_property.h"

extern "C" {

__attribute__((visibility("default"))) int zorviTestSetProp(std::uintptr_t window, const char* name,
                                                            std::uintptr_t value) {
  return zorvi::platform::setProp(window, name, value) ? 1 : 0;
}

__attribute__((visibility("default"))) std::uintptr_t zorviTestGetProp(std::uintptr_t window,
                                                                       const char* name) {
  return zorvi::platform::getProp(window, name);
}

__attribute__((visibility("default"))) std::uint32_t zorviTestStandIn(std::uintptr_t window) {
  return zorvi::platform::standInWindow(window);
}

__attribute__((visibility("default"))) int zorviTestIsWindow(std::uint32_t window) {
  return zorvi::platform::isWindow(window) ? 1 : 0;
}
}
