// Loading from memory: the caller's bytes are read in place, never copied.
#include "internal.h"

namespace tavix {

using namespace detail;

// Wraps a caller's PNG bytes in a PngSource for loadPngSource; bindPngMemory creates a texture
// object first, then returns its name if loadPngMemory succeeds, otherwise 0.
GLuint bindPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode,
                     AlphaMode alphaMode, ImageInfo* info, GLint wrap, GLint minFilter,
                     GLint magFilter) {
  const GLuint name = createTextureObject(wrap, magFilter, minFilter);
  if (name == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);
  return loadPngMemory(data, size, mipmapMode, alphaMode, info) ? name : 0;
}

int loadPngMemory(const void* data, std::size_t size, MipmapMode mipmapMode, AlphaMode alphaMode,
                  ImageInfo* info) {
  // Only a null pointer stops here; a size of 0 still reaches loadPngSource.
  if (!data) return loadFailed(LOAD_ERROR_CANNOT_OPEN);
  // The source borrows data, so the caller's buffer must stay valid until loadPngSource returns.
  PngSource source{nullptr, static_cast<const unsigned char*>(data), size, 0};
  return loadPngSource(source, mipmapMode, alphaMode, info);
}

}  // namespace tavix
