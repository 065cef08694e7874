// The entry points of gl_functions.h, looked up on Windows.
#include "gl_functions.h"

#if defined(_WIN32)
#include <cstdio>

namespace tavix_test {

#define TAVIX_TEST_GL_POINTER(name, type) type name##Pointer = nullptr;
TAVIX_TEST_GL_FUNCTIONS(TAVIX_TEST_GL_POINTER)
#undef TAVIX_TEST_GL_POINTER

namespace {
// wglGetProcAddress's PROC to the entry point's own type, through void*
// (a cast between unrelated function types would warn).
template <typename Pointer>
bool lookUp(Pointer& pointer, const char* name) {
  void* found = reinterpret_cast<void*>(wglGetProcAddress(name));
  pointer = reinterpret_cast<Pointer>(found);
  if (!found) std::fprintf(stderr, "tavix tests: no GL entry point %s\n", name);
  return found != nullptr;
}
}  // namespace

bool loadGlFunctions() {
  bool all = true;
  // The names are macros for the pointers here: #name is taken before the
  // macro is expanded.
#define TAVIX_TEST_GL_LOOKUP(name, type) all = lookUp(name##Pointer, #name) && all;
  TAVIX_TEST_GL_FUNCTIONS(TAVIX_TEST_GL_LOOKUP)
#undef TAVIX_TEST_GL_LOOKUP
  return all;
}

}  // namespace tavix_test
#endif
