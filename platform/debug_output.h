#pragma once
// Internal trace lines (OutputDebugString). Written to stderr when ZORVI_DEBUG is
// set, appended to the file $ZORVI_DEBUG_LOG when that is set, otherwise dropped.
#include <string_view>

namespace zorvi::platform {

void outputDebugString(std::string_view text);

}  // namespace zorvi::platform
