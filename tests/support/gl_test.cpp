#include "gl_test.h"

#include <GL/gl.h>

#include <cstdlib>

#include "internal.h"

namespace tavix_test {

void resetLoaderSettings() {
  unsetenv("VIEWING_GAMMA");
  tavix::detail::screenGamma = 2.2;
  tavix::detail::screenGammaLocked = false;
  tavix::setColorKey(0, 0, 0);
  tavix::setAlphaCallback(nullptr);
}

void GlTest::SetUp() {
  resetLoaderSettings();
  ASSERT_TRUE(ensureGlContext()) << "no headless EGL context";
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  while (glGetError() != GL_NO_ERROR) {
  }
}

void GlTest::TearDown() {
  resetLoaderSettings();
  if (texture_ != 0) glDeleteTextures(1, &texture_);
}

}  // namespace tavix_test
