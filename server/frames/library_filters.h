#pragma once
// The camera library's named filters ("DeBayer", "DeNoise", "Rotate Flip"): creating
// them and setting their parameters the way the program's chains use them.
#include <string>

#include "orbelin/filter.h"

namespace zorvi::server {

/// A new library filter of that name; empty (without a message) when the library has
/// none.
Orbelin::tFrameFilterPtr createLibraryFilter(const std::string& name);

/// Sets an integer (VT_I4) or flag (VT_BOOL, -1 / 0) parameter. A value the filter
/// rejects gives a debug line naming filter, parameter and value; false then.
bool setFilterParameter(Orbelin::IFrameFilter& filter, const std::string& name, long value);
bool setFilterParameter(Orbelin::IFrameFilter& filter, const std::string& name, bool value);

/// "DeNoise Level" for the document's noise-reduction setting: 2, 4, 8, 16, 32 -> 1..5;
/// 0 for any other setting (no noise filter).
int denoiseLevelFor(int denoise);

}  // namespace zorvi::server
