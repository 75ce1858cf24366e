// The simulated camera description (ZORVI_CAMERAS): any text is parsed without
// a crash or an out-of-bounds read, and is either accepted or refused with a
// message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "orbelin/sim/description.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  std::vector<Orbelin::Sim::DeviceDef> devices;
  Orbelin::Error error;
  if (!Orbelin::Sim::parseDescription(xml, devices, error) && error.toString().empty()) {
    __builtin_trap();  // refused without saying why
  }
  return 0;
}
