#include "platform/error.h"

#include <cstring>

namespace zorvi::platform {

namespace {
thread_local int tLastError = 0;
}

int lastError() {
  return tLastError;
}

void setLastError(int error) {
  tLastError = error;
}

std::string errorText(int error) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error ") + std::to_string(error);
}

}  // namespace zorvi::platform
