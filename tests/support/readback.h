// Reading the bound GL_TEXTURE_2D back from the GL.
#ifndef TAVIX_TEST_READBACK_H
#define TAVIX_TEST_READBACK_H

#include <tavix/loader.h>  // the build's GL headers, desktop or ES
#if TAVIX_GLES2
#include <GLES3/gl31.h>  // the level queries (ES 3.1) that tests make too
#endif

#include <vector>

namespace tavix_test {

struct Level {
  GLint width = 0;
  GLint height = 0;
  GLint internalFormat = 0;
  std::vector<unsigned char> rgba;  // width x height x 4 bytes, rows packed
};

// Level `level` of the bound texture: its sides, internal format and pixels
// as RGBA bytes (RGB textures read back with alpha 255). Empty (0 x 0) when
// the level holds no image. Leaves the pack alignment as it found it.
Level readLevel(GLint level);
// Levels from 0 up to the first one without an image.
std::vector<Level> readAllLevels();
GLint texParameter(GLenum name);
GLint integerState(GLenum name);

}  // namespace tavix_test

#endif
