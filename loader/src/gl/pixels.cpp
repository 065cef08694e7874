// The program's own pixels into 2D textures, as a PNG file of the same
// samples would load.
#include "core/boundary.h"
#include "core/load_error.h"
#include "gl/load.h"
#include "gl/upload.h"

namespace tavix {

using namespace detail;

// The texture object must be bound before loadPixelSource runs, since the pixels go to the bound
// 2D texture. A failed load gives 0 instead of the name.
GLuint bindPixelsTexture(const void* pixels, int width, int height, int channels,
                         int bytesPerSample, std::size_t rowBytes, const LoadOptions& options,
                         ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter) {
  return atBoundary(0u, [&]() -> GLuint {
    const GLuint name = createTextureObject(wrap, magFilter, minFilter);
    if (name == 0) return loadFailed(LOAD_ERROR_NO_TEXTURE);
    const PixelSource source =
        pixelSource(pixels, width, height, channels, bytesPerSample, rowBytes);
    return loadPixelSource(source, options, info, true) ? name : 0;
  });
}

// Loads into the texture the program has bound. Passing false for newTexture makes the core stream
// only where the levels to be written hold no image, and otherwise prepare the whole image before
// uploading.
int loadPixels(const void* pixels, int width, int height, int channels, int bytesPerSample,
               std::size_t rowBytes, const LoadOptions& options, ImageInfo* info) {
  return atBoundary(0, [&] {
    const PixelSource source =
        pixelSource(pixels, width, height, channels, bytesPerSample, rowBytes);
    return loadPixelSource(source, options, info, false);
  });
}

}  // namespace tavix
