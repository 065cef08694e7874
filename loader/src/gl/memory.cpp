// Loading from memory: the caller's bytes are read in place, never copied.
#include "core/boundary.h"
#include "core/load_error.h"
#include "gl/load.h"
#include "gl/upload.h"

namespace tavix {

using namespace detail;

namespace {

// Null data is refused here, while the size goes on to the core untested. The source has no file
// and a data pointer, the reverse of what loadFile builds, and the bytes must stay valid until the
// call returns.
int loadMemory(const void* data, std::size_t size, const LoadOptions& options, bool classicModes,
               ImageInfo* info, bool newTexture) {
  if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  PngSource source{nullptr, static_cast<const unsigned char*>(data), size, 0};
  return loadPngSource(source, options, classicModes, info, newTexture);
}

// Makes and binds the texture object before the load, which writes to the bound 2D texture. The
// name is returned only when the whole load succeeded; otherwise the result is 0 with the reason
// recorded.
GLuint bindMemory(const void* data, std::size_t size, const LoadOptions& options,
                  bool classicModes, ImageInfo* info, GLint wrap, GLint minFilter,
                  GLint magFilter) {
  const GLuint name = createTextureObject(wrap, magFilter, minFilter);
  if (name == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);
  return loadMemory(data, size, options, classicModes, info, true) ? name : 0;
}

}  // namespace

// The classic modes become LoadOptions before bindMemory sees them, and the flag true marks them
// as classic.
GLuint bindPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode,
                     AlphaMode alphaMode, ImageInfo* info, GLint wrap, GLint minFilter,
                     GLint magFilter) {
  return atBoundary(GLuint{0}, [&] {
    return bindMemory(data, size, classicOptions(mipmapMode, alphaMode), true, info, wrap,
                      minFilter, magFilter);
  });
}

GLuint bindPngMemory(const void* data, std::size_t size, const LoadOptions& options,
                     ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter) {
  return atBoundary(GLuint{0}, [&] {
    return bindMemory(data, size, options, false, info, wrap, minFilter, magFilter);
  });
}

// No texture object is made here: the image goes to the texture the program has bound, so
// newTexture is false and the core checks what that texture holds before streaming.
int loadPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info) {
  return atBoundary(0, [&] {
    return loadMemory(data, size, classicOptions(mipmapMode, alphaMode), true, info, false);
  });
}

int loadPngMemory(const void* data, std::size_t size, const LoadOptions& options,
                  ImageInfo* info) {
  return atBoundary(0, [&] { return loadMemory(data, size, options, false, info, false); });
}

}  // namespace tavix
