#pragma once
// Writing a whole text to a descriptor (the log files and stderr of the debug
// output and the message boxes). Errors other than interruptions drop the rest:
// a trace line must never stop the program.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace zorvi::platform::detail {

inline void writeAll(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    p += static_cast<std::size_t>(n);
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace zorvi::platform::detail
