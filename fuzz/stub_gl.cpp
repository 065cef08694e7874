// A stand-in for the few GL calls the loader makes, defined in the program
// itself so that they take the place of libGL's. It keeps the state a load
// may touch, checks each upload's arguments, and reads every byte an upload
// hands over, so that AddressSanitizer sees a buffer shorter than its
// sides say. Variant 0 is a GL like Mesa's (4.5 compatibility profile,
// maximum 16384, no paletted textures, glGenerateMipmap); variant 1 is a GL
// 1.1 that reports a maximum of 1000, which the loader must round down, and
// offers paletted textures.
#include <tavix/loader.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gl_harness.h"

#ifndef GL_COLOR_INDEX1_EXT
#define GL_COLOR_INDEX1_EXT 0x80E2
#define GL_COLOR_INDEX16_EXT 0x80E7
#endif
#ifndef GL_RGB8
#define GL_RGB8 0x8051
#define GL_RGBA8 0x8058
#define GL_RGB16 0x8054
#define GL_RGBA16 0x805B
#define GL_LUMINANCE16 0x8042
#define GL_LUMINANCE16_ALPHA16 0x8048
#endif
#ifndef GL_SRGB8
#define GL_SRGB8 0x8C41
#define GL_SRGB8_ALPHA8 0x8C43
#define GL_SLUMINANCE8 0x8C47
#define GL_SLUMINANCE8_ALPHA8 0x8C45
#endif

namespace tavix_fuzz {
namespace {

struct StubGl {
  GLint pack = 4;
  GLint unpack = 4;
  GLint maxTextureSize = 16384;
  bool paletted = false;
  const char* version = "4.5 (Compatibility Profile) stand-in";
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

// The level's record, or null.
UploadedLevel* findLevel(GLint level) {
  for (UploadedLevel& l : gl.outcome.levels)
    if (l.level == level) return &l;
  return nullptr;
}

// A level with sides 0 holds no image: its record goes.
void recordLevel(GLint level, GLint width, GLint height, GLint internalFormat) {
  auto& levels = gl.outcome.levels;
  std::size_t i = 0;
  while (i < levels.size() && levels[i].level < level) ++i;
  const bool known = i < levels.size() && levels[i].level == level;
  if (width == 0 || height == 0) {
    if (known) levels.erase(levels.begin() + static_cast<std::ptrdiff_t>(i));
  } else if (known) {
    levels[i] = {level, width, height, internalFormat};
  } else {
    levels.insert(levels.begin() + static_cast<std::ptrdiff_t>(i),
                  UploadedLevel{level, width, height, internalFormat});
  }
}

// Bytes a pixel of this format and type takes; 0 for a pair the stand-in
// does not know.
std::size_t pixelBytes(GLenum format, GLenum type) {
  std::size_t samples = 0;
  switch (format) {
    case GL_RGB: samples = 3; break;
    case GL_RGBA: samples = 4; break;
    case GL_LUMINANCE: samples = 1; break;
    case GL_LUMINANCE_ALPHA: samples = 2; break;
    case GL_COLOR_INDEX: samples = 1; break;
    default: return 0;
  }
  if (type == GL_UNSIGNED_BYTE) return samples;
  if (type == GL_UNSIGNED_SHORT && format != GL_COLOR_INDEX) return samples * 2;
  return 0;
}

// Whether an internal format takes pixels of this format and type.
bool takes(GLint internalFormat, GLenum format, GLenum type) {
  const bool shorts = type == GL_UNSIGNED_SHORT;
  switch (internalFormat) {
    case 3: case GL_RGB8: case GL_SRGB8: return format == GL_RGB && !shorts;
    case 4: case GL_RGBA8: case GL_SRGB8_ALPHA8: return format == GL_RGBA && !shorts;
    case GL_RGB16: return format == GL_RGB && shorts;
    case GL_RGBA16: return format == GL_RGBA && shorts;
    case GL_LUMINANCE: case GL_SLUMINANCE8: return format == GL_LUMINANCE && !shorts;
    case GL_LUMINANCE_ALPHA: case GL_SLUMINANCE8_ALPHA8:
      return format == GL_LUMINANCE_ALPHA && !shorts;
    case GL_LUMINANCE16: return format == GL_LUMINANCE && shorts;
    case GL_LUMINANCE16_ALPHA16: return format == GL_LUMINANCE_ALPHA && shorts;
    default:
      return internalFormat >= GL_COLOR_INDEX1_EXT && internalFormat <= GL_COLOR_INDEX16_EXT &&
             format == GL_COLOR_INDEX && !shorts && gl.paletted &&
             gl.outcome.colorTableEntries != -1;
  }
}

// Reads a rows x width block of pixels as the GL would, at the unpack
// alignment in force.
void readPixels(const void* pixels, GLsizei width, GLsizei rows, std::size_t bpp) {
  if (gl.unpack != 1) gl.outcome.uploadsUnpacked = false;
  const std::size_t row = static_cast<std::size_t>(width) * bpp;
  const std::size_t stride = (row + static_cast<std::size_t>(gl.unpack) - 1) /
                             static_cast<std::size_t>(gl.unpack) *
                             static_cast<std::size_t>(gl.unpack);
  touch(pixels, stride * static_cast<std::size_t>(rows - 1) + row);
}

// glGenerateMipmap: every level below 0, each side halved with the
// remainder dropped, down to 1 x 1.
void APIENTRY stubGenerateMipmap(GLenum target) {
  const UploadedLevel* base = findLevel(0);
  if (target != GL_TEXTURE_2D || !base) {
    gl.outcome.uploadsWellFormed = false;
    return;
  }
  GLint w = base->width;
  GLint h = base->height;
  const GLint format = base->internalFormat;
  for (GLint level = 1; w > 1 || h > 1; ++level) {
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
    recordLevel(level, w, h, format);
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

// The entry points the loader looks up; none other exists here.
void* stubLookup(const char* name) {
  if (std::strcmp(name, "glColorTableEXT") == 0 && gl.paletted)
    return reinterpret_cast<void*>(&stubColorTable);
  if (std::strcmp(name, "glGenerateMipmap") == 0 && !gl.paletted)
    return reinterpret_cast<void*>(&stubGenerateMipmap);
  return nullptr;
}

GLint harnessBegin(int variant) {
  gl.maxTextureSize = variant == 0 ? 16384 : 1000;
  gl.paletted = variant != 0;
  gl.version = variant == 0 ? "4.5 (Compatibility Profile) stand-in" : "1.1 stand-in";
  tavix::setGlProcLookup(stubLookup);
  return gl.maxTextureSize;
}

bool harnessAnySize(int variant) { return variant == 0; }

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
using tavix_fuzz::UploadedLevel;
using tavix_fuzz::pixelBytes;
using tavix_fuzz::takes;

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
    value = gl.version;
  return reinterpret_cast<const GLubyte*>(value);
}

void GLAPIENTRY glBindTexture(GLenum target, GLuint texture) {
  if (target == GL_TEXTURE_2D) gl.bound = texture;
}

void GLAPIENTRY glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                             GLsizei height, GLint border, GLenum format, GLenum type,
                             const GLvoid* pixels) {
  const std::size_t bpp = pixelBytes(format, type);
  // Sides of 0 with no pixels take a level's image away again.
  const bool none = width == 0 && height == 0 && !pixels;
  if (target != GL_TEXTURE_2D || level < 0 || border != 0 || bpp == 0 ||
      !takes(internalFormat, format, type) || (!none && (width < 1 || height < 1)) ||
      width > gl.maxTextureSize || height > gl.maxTextureSize) {
    gl.outcome.uploadsWellFormed = false;
    return;
  }
  if (pixels) tavix_fuzz::readPixels(pixels, width, height, bpp);
  tavix_fuzz::recordLevel(level, width, height, internalFormat);
}

// Rows of a level whose image exists, with the pixels it was given.
void GLAPIENTRY glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei width,
                                GLsizei height, GLenum format, GLenum type, const GLvoid* pixels) {
  const UploadedLevel* l = tavix_fuzz::findLevel(level);
  const std::size_t bpp = pixelBytes(format, type);
  if (target != GL_TEXTURE_2D || !l || !pixels || bpp == 0 ||
      !takes(l->internalFormat, format, type) || x < 0 || y < 0 || width < 1 || height < 1 ||
      x + width > l->width || y + height > l->height) {
    gl.outcome.uploadsWellFormed = false;
    return;
  }
  tavix_fuzz::readPixels(pixels, width, height, bpp);
}

void GLAPIENTRY glGetTexLevelParameteriv(GLenum target, GLint level, GLenum name, GLint* value) {
  const UploadedLevel* l = target == GL_TEXTURE_2D ? tavix_fuzz::findLevel(level) : nullptr;
  *value = 0;
  if (!l) return;
  if (name == GL_TEXTURE_WIDTH) *value = l->width;
  if (name == GL_TEXTURE_HEIGHT) *value = l->height;
  if (name == GL_TEXTURE_INTERNAL_FORMAT) *value = l->internalFormat;
}

void GLAPIENTRY glTexParameteri(GLenum target, GLenum, GLint) {
  if (target != GL_TEXTURE_2D) gl.outcome.uploadsWellFormed = false;
}

GLenum GLAPIENTRY glGetError(void) { return GL_NO_ERROR; }

}  // extern "C"
