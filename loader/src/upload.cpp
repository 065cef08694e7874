// The upload room: every call that puts pixels into a texture, with the
// alignments set around them and the GL's answer checked.
//
// A load owns the GL's error flags only from its first upload call on.
// Errors queued before that are the program's (a load must never fail for
// them), and since most GLs keep one error at a time and drop later ones
// while it is queued, the loader could not see its own behind them: they
// are taken off the queue first. After every upload call the flags are read
// again; an error there is the GL refusing the texture, and whatever the
// load wrote before is removed again, so a refused load leaves no image.
#include "internal.h"

namespace tavix {
namespace detail {

namespace {

// Some GLs raise errors forever without a context; a bound keeps the loop finite.
constexpr int kMaxQueuedErrors = 64;

// The classic format of an image of `components` 8-bit samples: the
// component count as internal format, as a GL 1.1 program gives it.
TextureFormat classicFormat(std::int32_t components, GLenum format) {
  TextureFormat f;
  f.channels = components;
  f.internalFormat = components;
  f.format = format;
  f.type = GL_UNSIGNED_BYTE;
  return f;
}

// Levels [first, end) of the bound 2D texture hold no image again.
void removeLevels(GLint first, GLint end, const TextureFormat& f) {
  for (GLint level = first; level < end; ++level)
    glTexImage2D(GL_TEXTURE_2D, level, f.internalFormat, 0, 0, 0, f.format, f.type, nullptr);
  discardGlErrors();
}

// One level of the bound 2D texture; false, with the reason recorded, when
// the GL refused it.
bool uploadLevel(GLint level, const TextureFormat& f, std::int32_t width, std::int32_t height,
                 const void* pixels) {
  glTexImage2D(GL_TEXTURE_2D, level, f.internalFormat, width, height, 0, f.format, f.type, pixels);
  return !glRefused();
}

void setSwizzle(Swizzle swizzle) {
  if (swizzle == Swizzle::None) return;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_RED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_RED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, swizzle == Swizzle::Grey ? GL_ONE : GL_GREEN);
}

}  // namespace

void discardGlErrors() {
  for (int i = 0; i < kMaxQueuedErrors && glGetError() != GL_NO_ERROR; ++i) {
  }
}

bool glRefused() {
  const GLenum error = glGetError();
  if (error == GL_NO_ERROR) return false;
  discardGlErrors();
  loadFailed(LOAD_ERROR_GL_REFUSED, glErrorName(error));
  return true;
}

int uploadChain(const TextureFormat& f, std::int32_t width, std::int32_t height,
                const unsigned char* pixels, bool averaged) {
  // Level 1 is the largest level the scratch buffer ever holds.
  const std::size_t bytes = static_cast<std::size_t>((width + 1) / 2) *
                            static_cast<std::size_t>((height + 1) / 2) *
                            static_cast<std::size_t>(f.channels * f.sampleBytes);
  Buffer scratch(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  if (!scratch) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);

  if (!uploadLevel(0, f, width, height, pixels)) return 0;
  const unsigned char* source = pixels;
  GLint level = 1;
  for (; halveImage(f.channels, width, height, source, scratch.get(), averaged); ++level) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    if (!uploadLevel(level, f, width, height, scratch.get())) {
      removeLevels(0, level, f);
      return 0;
    }
    source = scratch.get();
  }
  return 1;
}

int uploadMipmapChain(std::int32_t components, std::int32_t width, std::int32_t height,
                      GLenum format, const unsigned char* pixels, bool averaged) {
  return uploadChain(classicFormat(components, format), width, height, pixels, averaged);
}

int uploadLevels(const TextureFormat& f, std::int32_t width, std::int32_t height,
                 const unsigned char* pixels, const unsigned char* levels) {
  if (!uploadLevel(0, f, width, height, pixels)) return 0;
  const std::size_t pixelBytes = static_cast<std::size_t>(f.channels * f.sampleBytes);
  for (GLint level = 1; width > 1 || height > 1; ++level) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    if (!uploadLevel(level, f, width, height, levels)) {
      removeLevels(0, level, f);
      return 0;
    }
    levels += static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * pixelBytes;
  }
  return 1;
}

#if !TAVIX_GLES2
int uploadPaletted(GLint level, const Image& image) {
  const GLenum format = paletteIndexFormat(image.paletteEntries);
  if (format == 0) return loadFailed(LOAD_ERROR_PALETTE);
  colorTableProc(GL_TEXTURE_2D, GL_RGB8, image.paletteEntries, GL_RGB, GL_UNSIGNED_BYTE,
                 image.palette);
  if (glRefused()) return 0;
  glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format), image.width, image.height, 0,
               GL_COLOR_INDEX, GL_UNSIGNED_BYTE, image.pixels.get());
  return !glRefused();
}
#endif

// The alignments set to 1 around the uploads and restored after.
int uploadPrepared(const Image& image, MipmapMode mipmapMode) {
  GLint packAlignment = 4;
  GLint unpackAlignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlignment);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  discardGlErrors();

  int ok = 0;
  const TextureFormat& f = image.format;
  if (image.paletted) {
#if !TAVIX_GLES2
    ok = uploadPaletted(mipmapMode, image);
#endif
  } else if (isChainMode(mipmapMode) && image.levels) {
    ok = uploadLevels(f, image.width, image.height, image.pixels.get(), image.levels.get());
  } else if (isChainMode(mipmapMode)) {
    ok = uploadChain(f, image.width, image.height, image.pixels.get(),
                     mipmapMode == MIP_BUILD_AVERAGED);
  } else {
    ok = uploadLevel(mipmapMode, f, image.width, image.height, image.pixels.get());
  }
  if (ok) setSwizzle(f.swizzle);
  rememberUploadedLevels(image, mipmapMode, ok != 0);  // for saving in ES 2.0 and 3.0

  glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlignment);
  return ok;
}

}  // namespace detail
}  // namespace tavix
