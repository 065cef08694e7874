// Paletted textures: whether the GL has them, and the colour-index upload.
#include "internal.h"

#include <cstring>

#ifndef GL_COLOR_INDEX1_EXT
#define GL_COLOR_INDEX1_EXT 0x80E2
#define GL_COLOR_INDEX2_EXT 0x80E3
#define GL_COLOR_INDEX4_EXT 0x80E4
#define GL_COLOR_INDEX8_EXT 0x80E5
#define GL_COLOR_INDEX12_EXT 0x80E6
#define GL_COLOR_INDEX16_EXT 0x80E7
#endif
#ifndef GL_RGB8
#define GL_RGB8 0x8051
#endif

namespace tavix {
namespace detail {

int palettedTextures = -1;
const char* extensionString = nullptr;
ColorTableProc colorTableProc = nullptr;

namespace {

// A null string (no context, or a core profile) counts as empty.
const char* glString(GLenum name) {
  const GLubyte* value = glGetString(name);
  return value ? reinterpret_cast<const char*>(value) : "";
}

}  // namespace

int hasGlExtension(const char* name) {
  if (!extensionString) {
    // Kept as our own copy (never freed): the GL's string lives only as long
    // as its context. Without memory for it nothing counts as listed.
    const char* gl = glString(GL_EXTENSIONS);
    char* copy = static_cast<char*>(std::malloc(std::strlen(gl) + 1));
    if (!copy) return 0;
    extensionString = std::strcpy(copy, gl);
  }
  const std::size_t length = std::strlen(name);
  for (const char* p = extensionString; *p != '\0'; ++p)
    if (std::strncmp(p, name, length) == 0 && (p[length] == '\0' || p[length] == ' ')) return 1;
  return 0;
}

void settlePalettedTextures() {
  if (palettedTextures == -1) {
    palettedTextures = hasGlExtension("GL_EXT_paletted_texture") &&
                               std::strstr(glString(GL_VERSION), "1.1.0 3Dfx Beta") == nullptr
                           ? 1
                           : 0;
  }
  if (palettedTextures != 0 && !colorTableProc) {
    colorTableProc = reinterpret_cast<ColorTableProc>(lookupGlProc("glColorTableEXT"));
    if (!colorTableProc) palettedTextures = 0;
  }
}

GLenum paletteIndexFormat(int entries) {
  switch (entries) {
    case 2: return GL_COLOR_INDEX1_EXT;
    case 4: return GL_COLOR_INDEX2_EXT;
    case 16: return GL_COLOR_INDEX4_EXT;
    case 256: return GL_COLOR_INDEX8_EXT;
    case 4096: return GL_COLOR_INDEX12_EXT;
    case 65536: return GL_COLOR_INDEX16_EXT;
    default: return 0;
  }
}

int uploadPaletted(GLint level, const Image& image) {
  const GLenum format = paletteIndexFormat(image.paletteEntries);
  if (format == 0) return 0;
  colorTableProc(GL_TEXTURE_2D, GL_RGB8, image.paletteEntries, GL_RGB, GL_UNSIGNED_BYTE,
                 image.palette);
  glTexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(format), image.width, image.height, 0,
               GL_COLOR_INDEX, GL_UNSIGNED_BYTE, image.pixels.get());
  return 1;
}

}  // namespace detail
}  // namespace tavix
