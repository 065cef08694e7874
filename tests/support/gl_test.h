// The GoogleTest fixture for loader tests on the headless context.
#ifndef TAVIX_TEST_GL_TEST_H
#define TAVIX_TEST_GL_TEST_H

#include <gtest/gtest.h>

#include "gl_context.h"
#include "loader_state.h"

namespace tavix_test {

// Base fixture: every test starts with a current context, a fresh texture
// object bound to GL_TEXTURE_2D, default pixel-store alignments and the
// loader's default settings (restored after the test too); the GL error flag
// is cleared before the test.
class GlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  unsigned texture_ = 0;
};

}  // namespace tavix_test

#endif
