// The fuzz target's one load, shared by the libFuzzer program and the
// replay program.
#ifndef TAVIX_FUZZ_LOAD_H
#define TAVIX_FUZZ_LOAD_H

#include <cstddef>
#include <cstdint>

namespace tavix_fuzz {

struct Modes {
  int mipmap;
  int alpha;
  int variant;       // which GL (gl_harness.h)
  int options = -1;  // the LoadOptions flags byte, or -1: a classic load
};

// The modes and GL a leading byte selects.
Modes modesFor(std::uint8_t selector);

// Loads data[1..] with the modes data[0] selects and checks what the load
// left; aborts when a check fails. Returns the load's result, or -1 for an
// empty input.
int loadOnce(const std::uint8_t* data, std::size_t size);

}  // namespace tavix_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#endif
