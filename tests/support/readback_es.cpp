// The ES build's read-back (readback.h): ES has no glGetTexImage. The level
// is copied (glCopyImageSubData, ES 3.2) into a texture of its own at level
// 0, which a framebuffer can always take (Mesa refuses a framebuffer on a
// level of a texture that lacks level 0), and read with glReadPixels. Needs
// a colour-renderable internal format (the RGB8 / RGBA8 of the classic
// loads); a level that cannot be read comes back as zeros. The bound
// texture's base and maximum level are set to the level during the copy
// (the level alone is then a complete texture) and put back, as are the
// bindings and the pack alignment.
#include <GLES3/gl32.h>

#include "readback.h"

namespace tavix_test {

Level readLevel(GLint level) {
  Level out;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &out.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &out.internalFormat);
  if (out.width <= 0 || out.height <= 0) return Level{};
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);

  GLint texture = 0, framebuffer = 0, baseLevel = 0, maxLevel = 1000, pack = 4;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, level);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, level);

  GLuint copy = 0, fbo = 0;
  glGenTextures(1, &copy);
  glBindTexture(GL_TEXTURE_2D, copy);
  glTexStorage2D(GL_TEXTURE_2D, 1, static_cast<GLenum>(out.internalFormat), out.width, out.height);
  glCopyImageSubData(static_cast<GLuint>(texture), GL_TEXTURE_2D, level, 0, 0, 0, copy,
                     GL_TEXTURE_2D, 0, 0, 0, 0, out.width, out.height, 1);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, copy, 0);
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, out.width, out.height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
  }

  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(framebuffer));
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &copy);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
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
