#include "readback.h"

namespace tavix_test {

Level readLevel(GLint level) {
  Level out;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &out.width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &out.height);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &out.internalFormat);
  if (out.width <= 0 || out.height <= 0) return Level{};
  out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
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
