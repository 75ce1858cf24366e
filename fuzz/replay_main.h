#pragma once
// Included at the end of a fuzz target's source. Built without libFuzzer the target
// is a plain program that runs each file named on its command line through
// LLVMFuzzerTestOneInput once, so that the seed corpus runs as an ordinary test.
#if !defined(ZORVI_LIBFUZZER)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  return 0;
}
#endif
