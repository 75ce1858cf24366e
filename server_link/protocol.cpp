/*
 * Builds the name of a request block from its number: 983041 gives "GRBSRVMEM", two spaces of
 * padding, then the six digits.
 */
#include "server_link/protocol.h"

#include <cstdio>

namespace zorvi::link {

std::string requestBlockName(std::uint32_t requestNumber) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%8lu", kRequestBlockPrefix,
                static_cast<unsigned long>(requestNumber));
  return name;
}

}  // namespace zorvi::link
