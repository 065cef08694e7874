// The real GL: Mesa's software renderer on a headless EGL context. What a
// load left is read back from the texture itself.
#include <cstdio>
#include <cstdlib>

#include "gl_context.h"
#include "gl_harness.h"

namespace tavix_fuzz {
namespace {

// Runs each load against one fresh texture and reports what the GL then holds. harnessBegin comes
// first, since the size limit it caches bounds the level scan and the refusal test.
// harnessBeforeLoad then binds the texture that harnessAfterLoad reads back and deletes.
GLuint texture = 0;
GLint maxTextureSize = 0;

}  // namespace

GLint harnessBegin(int) {
  // Zero means not asked yet, so later calls reuse the cached limit.
  if (maxTextureSize == 0) {
    if (!tavix_test::ensureGlContext()) {
      std::fprintf(stderr, "no headless EGL context\n");
      std::abort();
    }
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  }
  return maxTextureSize;
}

bool harnessPaletted(int) { return false; }

bool harnessAnySize(int) { return true; }

void* harnessColorTableProc() { return nullptr; }

void harnessBeforeLoad(GLint pack, GLint unpack) {
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_PACK_ALIGNMENT, pack);
  glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
}

GlOutcome harnessAfterLoad() {
  GlOutcome out;
  glGetIntegerv(GL_PACK_ALIGNMENT, &out.packAlignment);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &out.unpackAlignment);
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  out.bindingKept = static_cast<GLuint>(bound) == texture;
  // With a maximum of 16384 this asks for levels 0 to 14, as 16384 >> 15 is 0.
  for (GLint level = 0; (maxTextureSize >> level) > 0; ++level) {
    UploadedLevel l;
    l.level = level;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &l.width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &l.height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_INTERNAL_FORMAT, &l.internalFormat);
    // A level without an image reports sides of 0 and gets no record.
    if (l.width > 0 && l.height > 0) out.levels.push_back(l);
  }
  glDeleteTextures(1, &texture);
  texture = 0;
  // Each call takes off one error, so loop until none is left for the next load.
  while (glGetError() != GL_NO_ERROR) {
  }
  return out;
}

bool harnessRefuses(GLint level, GLint width, GLint height) {
  // With a maximum of 16384, level 2 allows sides up to 4096.
  return width > (maxTextureSize >> level) || height > (maxTextureSize >> level);
}

const char* harnessName() { return "real"; }

}  // namespace tavix_fuzz
