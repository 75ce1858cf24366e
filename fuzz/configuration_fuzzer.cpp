// A configuration file as the main frame reads it: parsed into the model, which
// must print and read back to the same text and model. Nothing may crash or read
// out of bounds. Built as a libFuzzer target (ZORVI_LIBFUZZER); otherwise a driver
// replays the files it is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "server/app/configuration.h"

using zorvi::server::config::ConfigurationFile;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = ConfigurationFile::parse(text);
  zorvi::server::config::messageFor(first.status);
  if (first.status != ConfigurationFile::ParseStatus::ok)
    return 0;
  for (const auto& device : first.file.devices)
    zorvi::server::config::withElement(device.state, [](const auto&) {});
  const std::string printed = first.file.print();
  const auto second = ConfigurationFile::parse(printed);
  if (second.status != ConfigurationFile::ParseStatus::ok || second.file.print() != printed) {
    std::fprintf(stderr, "configuration: printed text does not read back the same\n");
    std::abort();
  }
  return 0;
}

#include "fuzz/replay_main.h"
