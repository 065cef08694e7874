#include "gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

namespace tavix_test {

bool ensureGlContext() {
  static bool ready = [] {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    // A compatibility context: the loader uses GL 1.1 calls.
    const EGLint attribs[] = {EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context == EGL_NO_CONTEXT) return false;
    // The display is never terminated: eglTerminate leaves a small leak in
    // the driver that LeakSanitizer would report.
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
  }();
  return ready;
}

void GlTest::SetUp() {
  ASSERT_TRUE(ensureGlContext()) << "no headless EGL context";
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glGenTextures(1, &texture_);
  glBindTexture(GL_TEXTURE_2D, texture_);
  while (glGetError() != GL_NO_ERROR) {
  }
}

void GlTest::TearDown() {
  if (texture_ != 0) glDeleteTextures(1, &texture_);
}

}  // namespace tavix_test
