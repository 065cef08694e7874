// Contexts through WGL, on a hidden window. Under Wine the window lives on
// the X server DISPLAY names (a private Xvfb in the tests) and the GL is
// Mesa's: wglCreateContext gives the legacy compatibility context, and
// wglCreateContextAttribsARB the core and ES ones (the ES2 profile bit,
// which Wine does not advertise but honours).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <GL/gl.h>
#include <GL/wglext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl_context_native.h"
#include "gl_functions.h"

namespace tavix_test {
namespace native {

namespace {

HWND window = nullptr;
HDC dc = nullptr;
PFNWGLCREATECONTEXTATTRIBSARBPROC createContextAttribs = nullptr;

bool sameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

bool applyOverrides(const KindInfo& k) {
  // Wine's Mesa reads the environment Wine was started in; a variable set
  // from inside the program comes too late.
  const char* hidden = std::getenv("MESA_EXTENSION_OVERRIDE");
  if ((!k.overrideVariable || sameText(std::getenv(k.overrideVariable), k.overrideValue)) &&
      (!k.hidden || sameText(hidden, k.hidden)))
    return true;
  std::fprintf(stderr,
               "tavix tests: a %s context needs %s=%s%s%s in the environment the program is "
               "started in\n",
               k.name, k.overrideVariable ? k.overrideVariable : "",
               k.overrideValue ? k.overrideValue : "", k.hidden ? " MESA_EXTENSION_OVERRIDE=" : "",
               k.hidden ? k.hidden : "");
  return false;
}

bool open() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass = {};
  windowClass.style = CS_OWNDC;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"tavix-tests";
  if (!RegisterClassW(&windowClass)) return false;
  // Never shown: the contexts draw into textures and framebuffers only.
  window = CreateWindowExW(0, windowClass.lpszClassName, L"tavix tests", WS_OVERLAPPEDWINDOW, 0,
                           0, 64, 64, nullptr, nullptr, instance, nullptr);
  dc = window ? GetDC(window) : nullptr;
  if (!dc) {
    std::fprintf(stderr, "tavix tests: no window for GL (is DISPLAY an X server?)\n");
    return false;
  }
  PIXELFORMATDESCRIPTOR format = {};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cAlphaBits = 8;
  format.cDepthBits = 24;
  format.cStencilBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  const int chosen = ChoosePixelFormat(dc, &format);
  if (chosen == 0 || !SetPixelFormat(dc, chosen, &format)) {
    std::fprintf(stderr, "tavix tests: no pixel format for GL on the window\n");
    return false;
  }
  // wglCreateContextAttribsARB is looked up in a context of its own.
  const HGLRC first = wglCreateContext(dc);
  if (!first || !wglMakeCurrent(dc, first)) {
    std::fprintf(stderr, "tavix tests: wglCreateContext made no context to start with\n");
    return false;
  }
  createContextAttribs = reinterpret_cast<PFNWGLCREATECONTEXTATTRIBSARBPROC>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  wglMakeCurrent(nullptr, nullptr);
  wglDeleteContext(first);
  return true;
}

Context create(const KindInfo& k, Context share) {
  const HGLRC shared = static_cast<HGLRC>(share);
  // No version asked (the legacy kinds, and the forward-compatible 3.1
  // Mesa's override makes of any context): wglCreateContext's.
  if (!k.es && k.askMajor == 0) {
    const HGLRC context = wglCreateContext(dc);
    if (context && shared && !wglShareLists(shared, context)) {
      wglDeleteContext(context);
      return nullptr;
    }
    return context;
  }
  if (!createContextAttribs) return nullptr;
  int attribs[9];
  int n = 0;
  if (k.askMajor != 0) {
    attribs[n++] = WGL_CONTEXT_MAJOR_VERSION_ARB;
    attribs[n++] = k.askMajor;
    attribs[n++] = WGL_CONTEXT_MINOR_VERSION_ARB;
    attribs[n++] = k.askMinor;
  }
  attribs[n++] = WGL_CONTEXT_PROFILE_MASK_ARB;
  attribs[n++] = k.es ? WGL_CONTEXT_ES2_PROFILE_BIT_EXT
                      : k.core ? WGL_CONTEXT_CORE_PROFILE_BIT_ARB
                               : WGL_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
  attribs[n] = 0;
  return createContextAttribs(dc, shared, attribs);
}

bool makeCurrent(Context context) {
  if (!context) return wglMakeCurrent(nullptr, nullptr) != FALSE;
  if (!wglMakeCurrent(dc, static_cast<HGLRC>(context))) return false;
  loadGlFunctions();
  return true;
}

void destroy(Context context) { wglDeleteContext(static_cast<HGLRC>(context)); }

}  // namespace native
}  // namespace tavix_test
