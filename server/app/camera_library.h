#pragma once
// What start-up needs of the camera library: its initialisation and exit, and
// whether a named frame filter of it can be created.
#include <string>

namespace zorvi::server {

bool initCameraLibrary();
void exitCameraLibrary();
/// Creates the filter through the library's filter loader and releases it again.
bool requiredFilterAvailable(const std::string& name);

}  // namespace zorvi::server
