// The ES build itself (TAVIX_GL_API=GLES2): its header and the context its
// tests run in, and its default entry-point lookup. Every other GL test runs
// in this build too, in the same ES context.
#include <gtest/gtest.h>

#include <cstring>

#include "gl_test.h"
#include "gl/caps.h"
#include "readback.h"

#if !TAVIX_GLES2 || !defined(GL_ES_VERSION_2_0)
#error "tavix/loader.h of the ES build must say TAVIX_GLES2 1 and bring the ES headers"
#endif
#ifdef __gl_h_
#error "tavix/loader.h of the ES build must not include GL/gl.h"
#endif

using namespace tavix_test;

namespace {

using EsBuildTest = GlTest;

// Without this, the whole suite of this build could pass in a desktop
// context and prove nothing about ES.
TEST_F(EsBuildTest, TestsRunInAnEsContextTheLoaderSeesAsOne) {
  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::strncmp(version, "OpenGL ES 3.", 12), 0) << version;
  EXPECT_EQ(tavix::detail::queryGlCaps().kind, tavix::detail::GlKind::Es3);
}

// With no lookup of the program's own, entry points come from
// eglGetProcAddress and reach the current context: the looked-up
// glGetStringi answers as the ES library's own does.
TEST_F(EsBuildTest, DefaultLookupReachesTheContext) {
  tavix::setGlProcLookup(nullptr);
  using GetStringi = const GLubyte*(GL_APIENTRY*)(GLenum, GLuint);
  auto getStringi = reinterpret_cast<GetStringi>(tavix::detail::lookupGlProc("glGetStringi"));
  ASSERT_NE(getStringi, nullptr);
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  ASSERT_GT(count, 1);
  for (GLuint i : {0u, static_cast<GLuint>(count - 1)}) {
    const GLubyte* looked = getStringi(GL_EXTENSIONS, i);
    const GLubyte* own = glGetStringi(GL_EXTENSIONS, i);
    ASSERT_NE(looked, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(looked), reinterpret_cast<const char*>(own));
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
