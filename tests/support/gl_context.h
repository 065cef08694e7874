// A headless OpenGL context (EGL, surfaceless, Mesa's software renderer) made
// current once per process; no X server needed.
#ifndef TAVIX_TEST_GL_CONTEXT_H
#define TAVIX_TEST_GL_CONTEXT_H

#include <gtest/gtest.h>

namespace tavix_test {

// Makes the context current (the first call creates it). False if EGL failed.
bool ensureGlContext();

// Base fixture: every test starts with a current context, a fresh texture
// object bound to GL_TEXTURE_2D and default pixel-store alignments; the GL
// error flag is cleared before the test.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  unsigned texture_ = 0;
};

}  // namespace tavix_test

#endif
