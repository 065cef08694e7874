// A headless OpenGL context (EGL, surfaceless, Mesa's software renderer) made
// current once per process; no X server needed.
#ifndef TAVIX_TEST_GL_CONTEXT_H
#define TAVIX_TEST_GL_CONTEXT_H

namespace tavix_test {

// Makes the context current (the first call creates it). False if EGL failed.
bool ensureGlContext();

}  // namespace tavix_test

#endif
