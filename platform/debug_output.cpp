/*
 * Each call reads both environment settings again and sends the text to stderr, the log file, both
 * or neither.
 */
#include "platform/debug_output.h"

#include "platform/detail/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zorvi::platform {

using detail::writeAll;

namespace {

// Unset, empty and exactly "0" mean off; "00" or "false" turn it on.
bool enabled(const char* value) {
  return value && *value && std::strcmp(value, "0") != 0;
}

}  // namespace

void outputDebugString(std::string_view text) {
  if (text.empty())
    return;
  // The calls below may overwrite errno, which a caller may still want to read after tracing.
  const int saved = errno;
  if (enabled(std::getenv("ZORVI_DEBUG")))
    writeAll(STDERR_FILENO, text);
  if (const char* log = std::getenv("ZORVI_DEBUG_LOG"); log && *log) {
    // One write with O_APPEND: lines of several processes never interleave
    // inside a line.
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      writeAll(fd, text);
      ::close(fd);
    }
  }
  errno = saved;
}

}  // namespace zorvi::platform
