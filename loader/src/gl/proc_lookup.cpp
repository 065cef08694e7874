// Finding GL extension entry points: the program's own lookup, or the
// window system's (EGL's in the ES build).
#include "gl/caps.h"

#if TAVIX_GLES2
// EGL's own types only: no X11 header.
#ifndef EGL_NO_X11
#define EGL_NO_X11
#endif
#include <EGL/egl.h>
#elif !defined(_WIN32) && !defined(__APPLE__)
// From libGL (GLX); declared here so that no X11 header is needed.
extern "C" void (*glXGetProcAddressARB(const GLubyte* name))();
#endif

namespace tavix {
namespace detail {

GlProcLookup glProcLookup = nullptr;

void* lookupGlProc(const char* name) {
  if (glProcLookup) return glProcLookup(name);
#if TAVIX_GLES2
  return reinterpret_cast<void*>(eglGetProcAddress(name));
#elif defined(_WIN32)
  return reinterpret_cast<void*>(wglGetProcAddress(name));
#elif defined(__APPLE__)
  (void)name;
  return nullptr;  // no paletted textures there
#else
  return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
#endif
}

}  // namespace detail

void setGlProcLookup(GlProcLookup lookup) { detail::glProcLookup = lookup; }

}  // namespace tavix
