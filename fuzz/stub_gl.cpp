// A stand-in for the few GL calls the loader makes, defined in the program
// itself so that they take the place of libGL's. It keeps the state a load
// may touch, checks each upload's arguments, and reads every byte an upload
// hands over, so that AddressSanitizer sees a buffer shorter than its
// sides say. Variant 0 is a GL like Mesa's (maximum 16384, no paletted
// textures); variant 1 reports a maximum of 1000, which the loader must
// round down, and offers paletted textures.
#include <cstddef>
#include <cstdint>

#include "gl_harness.h"

#ifndef GL_COLOR_INDEX1_EXT
#define GL_COLOR_INDEX1_EXT 0x80E2
#define GL_COLOR_INDEX16_EXT 0x80E7
#endif
#ifndef GL_RGB8
#define GL_RGB8 0x8051
#endif

namespace tavix_fuzz {
namespace {

struct StubGl {
  GLint pack = 4;
  GLint unpack = 4;
  GLint maxTextureSize = 16384;
  bool paletted = false;
  GLuint bound = 0;
  GLuint nextName = 1;
  GlOutcome outcome;
};

StubGl gl;
volatile unsigned sink = 0;

// Reads `bytes` bytes one by one, as a GL copying them would.
void touch(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  unsigned sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum += p[i];
  sink = sink + sum;
}

void recordLevel(GLint level, GLint width, GLint height, GLint internalFormat) {
  auto& levels = gl.outcome.levels;
  std::size_t i = 0;
  while (i < levels.size() && levels[i].level < level) ++i;
  if (i < levels.size() && levels[i].level == level) {
    levels[i] = {level, width, height, internalFormat};
  } else {
    levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(i),
                  UploadedLevel{level, width, height, internalFormat});
  }
}

void APIENTRY stubColorTable(GLenum target, GLenum internalFormat, GLsizei width, GLenum format,
                             GLenum type, const void* table) {
  if (target != GL_TEXTURE_2D || internalFormat != GL_RGB8 || format != GL_RGB ||
      type != GL_UNSIGNED_BYTE || width < 1 || width > 65536 || !table ||
      gl.outcome.colorTableEntries != -1) {
    gl.outcome.uploadsWellFormed = false;
    return;
  }
  touch(table, static_cast<std::size_t>(width) * 3);
  gl.outcome.colorTableEntries = width;
}

}  // namespace

GLint harnessBegin(int variant) {
  gl.maxTextureSize = variant == 0 ? 16384 : 1000;
  gl.paletted = variant != 0;
  return gl.maxTextureSize;
}

bool harnessPaletted(int variant) { return variant != 0; }

void* harnessColorTableProc() { return reinterpret_cast<void*>(&stubColorTable); }

void harnessBeforeLoad(GLint pack, GLint unpack) {
  gl.pack = pack;
  gl.unpack = unpack;
  gl.bound = gl.nextName++;
  gl.outcome = GlOutcome{};
}

GlOutcome harnessAfterLoad() {
  GlOutcome out = gl.outcome;
  out.packAlignment = gl.pack;
  out.unpackAlignment = gl.unpack;
  out.bindingKept = gl.bound == gl.nextName - 1;
  return out;
}

bool harnessRefuses(GLint, GLint, GLint) { return false; }

const char* harnessName() { return "stand-in"; }

}  // namespace tavix_fuzz

using tavix_fuzz::gl;

extern "C" {

void GLAPIENTRY glGetIntegerv(GLenum name, GLint* value) {
  switch (name) {
    case GL_PACK_ALIGNMENT: *value = gl.pack; break;
    case GL_UNPACK_ALIGNMENT: *value = gl.unpack; break;
    case GL_MAX_TEXTURE_SIZE: *value = gl.maxTextureSize; break;
    case GL_TEXTURE_BINDING_2D: *value = static_cast<GLint>(gl.bound); break;
    default: *value = 0; break;
  }
}

void GLAPIENTRY glPixelStorei(GLenum name, GLint value) {
  const bool valid = value == 1 || value == 2 || value == 4 || value == 8;
  if (!valid || (name != GL_PACK_ALIGNMENT && name != GL_UNPACK_ALIGNMENT)) {
    gl.outcome.uploadsWellFormed = false;
    return;
  }
  (name == GL_PACK_ALIGNMENT ? gl.pack : gl.unpack) = value;
}

const GLubyte* GLAPIENTRY glGetString(GLenum name) {
  const char* value = "";
  if (name == GL_EXTENSIONS)
    value = gl.paletted ? "GL_ARB_multitexture GL_EXT_paletted_texture" : "GL_ARB_multitexture";
  else if (name == GL_VERSION)
    value = "1.1 stand-in";
  return reinterpret_cast<const GLubyte*>(value);
}

void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
  if (target == GL_TEXTURE_2D) gl.bound = texture;
}

void GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const GLvoid* pixels) {
  std::size_t bpp = 0;
  if (internalFormat == 3 && format == GL_RGB) bpp = 3;
  if (internalFormat == 4 && format == GL_RGBA) bpp = 4;
  if (internalFormat >= GL_COLOR_INDEX1_EXT && internalFormat <= GL_COLOR_INDEX16_EXT &&
      format == GL_COLOR_INDEX && gl.paletted && gl.outcome.colorTableEntries != -1)
    bpp = 1;
  if (target != GL_TEXTURE_2D || level < 0 || border != 0 || type != GL_UNSIGNED_BYTE ||
      bpp == 0 || width < 1 || height < 1 || width > gl.maxTextureSize ||
      height > gl.maxTextureSize || !pixels) {
    gl.outcome.uploadsWellFormed = false;
    return;
  }
  if (gl.unpack != 1) gl.outcome.uploadsUnpacked = false;
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  const std::size_t stride = (row + static_cast<std::size_t>(gl.unpack) - 1) /
                             static_cast<std::size_t>(gl.unpack) *
                             static_cast<std::size_t>(gl.unpack);
  tavix_fuzz::touch(pixels, stride * static_cast<std::size_t>(height - 1) + row);
  tavix_fuzz::recordLevel(level, width, height, internalFormat);
}

}  // extern "C"
