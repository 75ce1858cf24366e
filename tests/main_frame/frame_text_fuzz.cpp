// Fuzz target: the main frame's readers of text from outside (the profile value
// "toolbars" and a zoom typed into the zoom box). Built as a libFuzzer target with clang
// (ZORVI_BUILD_FUZZERS); otherwise a driver replays the files it is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "server/app/frame_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvi::server::frame_rules;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::array<int, 9> values = parseToolBarState(text);
  std::array<bool, 9> visible{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    visible[i] = values[i] != 0;
  }
  // What is written reads back as written.
  if (parseToolBarState(formatToolBarState(visible)) != [&visible] {
        std::array<int, 9> back{};
        for (std::size_t i = 0; i < visible.size(); ++i) {
          back[i] = visible[i] ? 1 : 0;
        }
        return back;
      }()) {
    std::abort();
  }
  if (const std::optional<int> zoom = parseTypedZoom(text)) {
    if (*zoom < kZoomMin || *zoom > kZoomMax) {
      std::abort();
    }
  }
  return 0;
}

#include "fuzz/replay_main.h"
