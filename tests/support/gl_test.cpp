/*
 * Puts a test on a current GL context with known state and undoes that afterwards. SetUp and
 * enterKind both end in start, which resets the loader's settings, binds a new texture and drains
 * old GL errors; TearDown deletes the texture and, after enterKind, goes back through
 * ensureGlContext. hasClassicFormat judges a level by its internal format, or by its pixel format
 * when the former is unknown.
 */
#include "gl_test.h"

#include <tavix/loader.h>  // the build's GL headers, desktop or ES

#include "loader_state.h"

namespace tavix_test {

void GlTest::SetUp() { start(ensureGlContext(), "the process's"); }

void GlTest::enterKind(ContextKind kind) {
  // Cleared before useContext can fail, so that TearDown still leaves the kind's context.
  ownContext_ = false;
  resetLoaderState();
  start(useContext(kind), contextKindName(kind));
}

void GlTest::start(bool current, const char* what) {
  resetLoaderSettings();
  ASSERT_TRUE(current) << "no GL context (" << what << ")";
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  while (glGetError() != GL_NO_ERROR) {
  }
}

void GlTest::TearDown() {
  resetLoaderSettings();
  // Deleted before the switch below, as the name belongs to the context the case ran in.
  if (texture_ != 0) glDeleteTextures(1, &texture_);
  if (!ownContext_) {
    resetLoaderState();
    ensureGlContext();
  }
}

::testing::AssertionResult hasClassicFormat(const Level& level, int components) {
  const GLint want = classicInternalFormat(components);
  if (level.internalFormat == kUnknownFormat) {
    const GLenum format = components == 4 ? GL_RGBA : GL_RGB;
    if (level.pixelFormat == format) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel format 0x" << std::hex << level.pixelFormat << ", want 0x" << format << " in "
           << contextKindName(testContextKind());
  }
  if (level.internalFormat == want) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "internal format 0x" << std::hex << level.internalFormat << ", want 0x" << want
         << " in " << contextKindName(testContextKind());
}

}  // namespace tavix_test
