// The entry points of gl_functions.h, looked up on Windows.
#include "gl_functions.h"

#if defined(_WIN32)
namespace tavix_test {

#define TAVIX_TEST_GL_POINTER(name, type) type name##Pointer = nullptr;
TAVIX_TEST_GL_FUNCTIONS(TAVIX_TEST_GL_POINTER)
#undef TAVIX_TEST_GL_POINTER

namespace {
// wglGetProcAddress's PROC to the entry point's own type, through void*
// (a cast between unrelated function types would warn).
template <typename Pointer>
void lookUp(Pointer& pointer, const char* name) {
  pointer = reinterpret_cast<Pointer>(reinterpret_cast<void*>(wglGetProcAddress(name)));
}
}  // namespace

void loadGlFunctions() {
  // The names are macros for the pointers here: #name is taken before the
  // macro is expanded.
#define TAVIX_TEST_GL_LOOKUP(name, type) lookUp(name##Pointer, #name);
  TAVIX_TEST_GL_FUNCTIONS(TAVIX_TEST_GL_LOOKUP)
#undef TAVIX_TEST_GL_LOOKUP
}

}  // namespace tavix_test
#endif
