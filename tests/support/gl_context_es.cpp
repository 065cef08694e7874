// The ES build's headless context: as gl_context.cpp, with an OpenGL ES 3.2
// context (EGL_OPENGL_ES_API; Mesa's llvmpipe gives 3.2 whatever is asked),
// which has the level queries and the image copy the read-back needs.
// Links libEGL alone, never libGL.
#include "gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace tavix_test {

bool ensureGlContext() {
  static bool ready = [] {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
    const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
    if (context == EGL_NO_CONTEXT) return false;
    // Never terminated, as in gl_context.cpp (LeakSanitizer and the driver).
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
  }();
  return ready;
}

}  // namespace tavix_test
