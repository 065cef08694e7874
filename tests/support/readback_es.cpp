// The ES build's read-back (readback.h): ES has no glGetTexImage, so the
// level is attached to a framebuffer and read with glReadPixels. The
// texture's base and maximum level are set to the level meanwhile (a
// mutable texture's other levels can be attached only when it is mipmap
// complete). Mesa takes no framebuffer at all on a texture that lacks level
// 0; such a level is first copied (glCopyImageSubData, ES 3.2) to level 0
// of a texture of its own. Needs a colour-renderable format (the RGB8 /
// RGBA8 of the classic loads, unsized RGB / RGBA); a level that cannot be
// read comes back as zeros, and raises no GL error. The bindings, the
// texture's levels and the pack alignment are put back.
#include <GLES3/gl32.h>

#include "readback.h"

namespace tavix_test {

namespace {

// Attaches the level to the bound framebuffer; true when it can be read.
bool attach(GLuint texture, GLint level) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, level);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// The sized format of a copy that takes the level's texels as they are; 0
// for the unsized formats no framebuffer takes.
GLenum copyFormat(GLint internalFormat) {
  switch (internalFormat) {
    case GL_RGB: return GL_RGB8;
    case GL_RGBA: return GL_RGBA8;
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_ALPHA: return 0;
    default: return static_cast<GLenum>(internalFormat);
  }
}

}  // namespace

Level readLevel(GLint level) {
  Level out;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &out.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &out.internalFormat);
  if (out.width <= 0 || out.height <= 0) return Level{};
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);

  GLint bound = 0, framebuffer = 0, baseLevel = 0, maxLevel = 1000, pack = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  const GLuint texture = static_cast<GLuint>(bound);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);

  GLuint fbo = 0, copy = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  bool readable = attach(texture, level);
  const GLenum format = copyFormat(out.internalFormat);
  if (!readable && format != 0) {
    glGenTextures(1, &copy);
    glBindTexture(GL_TEXTURE_2D, copy);
    glTexStorage2D(GL_TEXTURE_2D, 1, format, out.width, out.height);
    glCopyImageSubData(texture, GL_TEXTURE_2D, level, 0, 0, 0, copy, GL_TEXTURE_2D, 0, 0, 0, 0,
                       out.width, out.height, 1);
    glBindTexture(GL_TEXTURE_2D, texture);
    readable = attach(copy, 0);
  }
  if (readable) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
  }

  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  glDeleteFramebuffers(1, &fbo);
  if (copy != 0) glDeleteTextures(1, &copy);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, baseLevel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, maxLevel);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  return out;
}

std::vector<Level> readAllLevels() {
  std::vector<Level> levels;
  for (GLint level = 0; level < 32; ++level) {
    Level l = readLevel(level);
    if (l.width == 0) break;
    levels.push_back(std::move(l));
  }
  return levels;
}

GLint texParameter(GLenum name) {
  GLint value = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

GLint integerState(GLenum name) {
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

}  // namespace tavix_test
