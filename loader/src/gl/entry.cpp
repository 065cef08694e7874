// The outer entries: a texture object, a file opened and closed around the core.
#include "core/boundary.h"
#include "core/load_error.h"
#include "gl/load.h"
#include "gl/upload.h"
#include "platform/files.h"

namespace tavix {

using namespace detail;

namespace {

// Returns 1 when the image is in the bound texture, else 0 with the reason recorded. A null path
// or a failed open returns before there is anything to close; after that the result is held until
// the file has been closed, whether the load worked or not.
int loadFile(const char* path, const LoadOptions& options, bool classicModes, ImageInfo* info,
             bool newTexture) {
  if (!path) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  std::FILE* file = openForReading(path);
  if (!file) return openFailed();
  PngSource source{file, nullptr, 0, 0};
  const int loaded = loadPngSource(source, options, classicModes, info, newTexture);
  // A failed close after a failed load keeps the load's own reason.
  if (std::fclose(file) != 0) return loaded ? loadFailed(LOAD_ERROR_CLOSE_FAILED) : 0;
  return loaded;
}

// The texture object is made and bound first, because loadFile writes to whatever is bound to
// GL_TEXTURE_2D. Passing true for newTexture tells the core that this object holds no image yet.
GLuint bindFile(const char* path, const LoadOptions& options, bool classicModes, ImageInfo* info,
                GLint wrap, GLint minFilter, GLint magFilter) {
  const GLuint name = createTextureObject(wrap, magFilter, minFilter);
  if (name == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);
  return loadFile(path, options, classicModes, info, true) ? name : 0;
}

}  // namespace

namespace detail {

GLuint createTexture(const GlCaps* caps, GLenum target, GLint wrap, GLint magFilter,
                     GLint minFilter) {
  // GL_CLAMP exists only in legacy contexts; elsewhere the one clamp there
  // is, GL_CLAMP_TO_EDGE, stands in for it.
  if (wrap == GL_CLAMP && (caps ? *caps : queryGlCaps()).kind != GlKind::Legacy)
    wrap = GL_CLAMP_TO_EDGE;
  // Starts at 0 so that a glGenTextures that writes nothing leaves the value callers test for
  // failure.
  GLuint name = 0;
  glGenTextures(1, &name);
  // The first bind fixes the object's target, and the parameter calls below act on the bound
  // object, so it must come before them.
  glBindTexture(target, name);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  // With null caps, as createTextureObject passes, the third wrap mode is left alone.
  if (target == GL_TEXTURE_CUBE_MAP && caps && caps->cubeWrapR)
    glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magFilter);
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, minFilter);
  return name;
}

}  // namespace detail

GLuint createTextureObject(GLint wrap, GLint magFilter, GLint minFilter) {
  return atBoundary(
      GLuint{0}, [&] { return createTexture(nullptr, GL_TEXTURE_2D, wrap, magFilter, minFilter); },
      Tells::Nothing);
}

// Both classic modes are turned into LoadOptions here, so the two overloads share bindFile and
// differ in the classicModes flag, true here and false for the other.
GLuint bindPngTexture(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode,
                      ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter) {
  return atBoundary(GLuint{0}, [&] {
    return bindFile(path, classicOptions(mipmapMode, alphaMode), true, info, wrap, minFilter,
                    magFilter);
  });
}

GLuint bindPngTexture(const char* path, const LoadOptions& options, ImageInfo* info, GLint wrap,
                      GLint minFilter, GLint magFilter) {
  return atBoundary(GLuint{0}, [&] {
    return bindFile(path, options, false, info, wrap, minFilter, magFilter);
  });
}

int loadPngFile(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info) {
  return atBoundary(0, [&] {
    return loadFile(path, classicOptions(mipmapMode, alphaMode), true, info, false);
  });
}

int loadPngFile(const char* path, const LoadOptions& options, ImageInfo* info) {
  return atBoundary(0, [&] { return loadFile(path, options, false, info, false); });
}

}  // namespace tavix
