// The help set's keyword index and contents tree as read from their files: any
// bytes are read without a crash or a read out of bounds, and whatever is
// accepted names a plain page of the set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/help/help_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& entry : zorvi::server::help::parseIndex(text).entries) {
    if (entry.keyword.empty() || !zorvi::server::help::isValidTarget(entry.target)) {
      std::abort();
    }
  }
  int previous = -1;
  for (const auto& entry : zorvi::server::help::parseContents(text).entries) {
    if (entry.depth > previous + 1 || entry.title.empty() ||
        !zorvi::server::help::isValidTarget(entry.target)) {
      std::abort();
    }
    previous = entry.depth;
  }
  return 0;
}
