// Loading a PNG with no window at all: an EGL context without a surface
// (a server, a tool, a test), a texture loaded with tavix, and what the GL
// reports about it.
//
//   egl_headless PICTURE.png
//
// Prints three lines, for example:
//   Size=300,200 Depth=8 Alpha=0            the file, as tavix::ImageInfo has it
//   Texture=512,256 InternalFormat=0x8051   level 0 as the GL reports it
//   GL=4.5 (Core Profile) Mesa 22.3.6       the context's GL_VERSION
// and ends with status 0; a file that does not load prints why and ends
// with status 1.
//
// With the desktop build of tavix the context is OpenGL 3.3 core; with the
// ES build (TAVIX_GLES2) it is OpenGL ES 3.1, the first ES to report a
// level's size and format. The display is Mesa's surfaceless platform
// where EGL offers it (no X server, no GPU needed), else the default one.
// Build it against an installed tavix with examples/CMakeLists.txt.
#include <tavix/loader.h>

#if TAVIX_GLES2
#include <GLES3/gl31.h>
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

namespace {

EGLDisplay openDisplay() {
  const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (extensions && std::strstr(extensions, "EGL_MESA_platform_surfaceless")) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay)
      return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

// A context made current without a surface (EGL_KHR_surfaceless_context),
// and without a config (EGL_KHR_no_config_context).
bool makeContext() {
  EGLDisplay display = openDisplay();
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
#if TAVIX_GLES2
  const EGLenum api = EGL_OPENGL_ES_API;
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 1, EGL_NONE};
#else
  const EGLenum api = EGL_OPENGL_API;
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
#endif
  if (!eglBindAPI(api)) return false;
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  return context != EGL_NO_CONTEXT &&
         eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: egl_headless PICTURE.png\n");
    return 2;
  }
  if (!makeContext()) {
    std::fprintf(stderr, "no EGL context (error 0x%04X)\n", static_cast<unsigned>(eglGetError()));
    return 1;
  }

  tavix::ImageInfo info{};
  const GLuint texture = tavix::bindPngTexture(argv[1], 0, tavix::ALPHA_FROM_FILE, &info,
                                               GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR);
  if (texture == 0) {
    std::fprintf(stderr, "%s: %s\n", argv[1], tavix::loadErrorText(tavix::lastLoadError()));
    return 1;
  }
  GLint width = 0, height = 0, format = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  std::printf("Size=%d,%d Depth=%d Alpha=%d\n", info.width, info.height, info.depth, info.alpha);
  std::printf("Texture=%d,%d InternalFormat=0x%04X\n", width, height, static_cast<unsigned>(format));
  std::printf("GL=%s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  glDeleteTextures(1, &texture);
  return 0;
}
