// The outer entries: a texture object, a file opened and closed around the core.
#include "internal.h"

namespace tavix {

// Generates a name, binds it and sets its parameters, leaving it bound to GL_TEXTURE_2D when
// bindPngTexture goes on to loadPngFile, which opens the file, loads the stream and closes it.
GLuint createTextureObject(GLint wrap, GLint magFilter, GLint minFilter) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, magFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  return name;
}

GLuint bindPngTexture(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode,
                      ImageInfo* info, GLint wrap, GLint minFilter, GLint magFilter) {
  // The filters swap places: createTextureObject takes mag before min, and as both are GLint a
  // mix-up would still compile.
  const GLuint name = createTextureObject(wrap, magFilter, minFilter);
  if (name == 0) return 0;
  return loadPngFile(path, mipmapMode, alphaMode, info) ? name : 0;
}

int loadPngFile(const char* path, MipmapMode mipmapMode, AlphaMode alphaMode, ImageInfo* info) {
  if (!path) return 0;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return 0;
  const int loaded = loadPngStream(file, mipmapMode, alphaMode, info);
  // Closed whether or not the load worked; a failed close turns even a successful load into 0.
  if (std::fclose(file) != 0) return 0;
  return loaded;
}

}  // namespace tavix
