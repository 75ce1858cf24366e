#pragma once
// Error codes of the platform layer. Every failing call records an errno value
// (EEXIST, ENOENT, EACCES, ETIMEDOUT, ...) that its object or lastError() returns,
// the way Win32 calls leave GetLastError().
#include <string>

namespace zorvi::platform {

/// The error of the last failing platform call on this thread (0 when none).
int lastError();
void setLastError(int error);

/// A readable text for an error code ("No such file or directory").
std::string errorText(int error);

}  // namespace zorvi::platform
