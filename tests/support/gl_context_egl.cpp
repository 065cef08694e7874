// Contexts through EGL, surfaceless, on Mesa's software renderer.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

#include "gl_context_native.h"

namespace tavix_test {
namespace native {

namespace {
EGLDisplay display = EGL_NO_DISPLAY;
}  // namespace

bool applyOverrides(const KindInfo& k) {
  // Mesa reads its overrides once, when the first context is made.
  if (k.overrideVariable) setenv(k.overrideVariable, k.overrideValue, 1);
  if (k.hidden) setenv("MESA_EXTENSION_OVERRIDE", k.hidden, 1);
  return true;
}

bool open() {
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!getPlatformDisplay) return false;
  display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  // The display is never terminated: eglTerminate leaves a small leak in
  // the driver that LeakSanitizer would report.
  return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr);
}

Context create(const KindInfo& k, Context share) {
  if (!eglBindAPI(k.es ? EGL_OPENGL_ES_API : EGL_OPENGL_API)) return nullptr;
  EGLint attribs[7];
  int n = 0;
  if (k.askMajor != 0) {
    attribs[n++] = EGL_CONTEXT_MAJOR_VERSION;
    attribs[n++] = k.askMajor;
    attribs[n++] = EGL_CONTEXT_MINOR_VERSION;
    attribs[n++] = k.askMinor;
  }
  if (k.core) {
    attribs[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
    attribs[n++] = EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT;
  }
  attribs[n] = EGL_NONE;
  const EGLContext context = eglCreateContext(
      display, EGL_NO_CONFIG_KHR, share ? static_cast<EGLContext>(share) : EGL_NO_CONTEXT, attribs);
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

bool makeCurrent(Context context) {
  return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                        context ? static_cast<EGLContext>(context) : EGL_NO_CONTEXT) == EGL_TRUE;
}

void destroy(Context context) { eglDestroyContext(display, static_cast<EGLContext>(context)); }

}  // namespace native
}  // namespace tavix_test
