// The GL a fuzz or replay program loads into: the stand-in (stub_gl.cpp) or
// the real headless context (real_gl.cpp). One of the two is linked in.
#ifndef TAVIX_FUZZ_GL_HARNESS_H
#define TAVIX_FUZZ_GL_HARNESS_H

#include <GL/gl.h>

#include <vector>

namespace tavix_fuzz {

// One texture image that the bound texture holds after a load.
struct UploadedLevel {
  GLint level = 0;
  GLint width = 0;
  GLint height = 0;
  GLint internalFormat = 0;
};

// What a load left in the GL.
struct GlOutcome {
  GLint packAlignment = 0;
  GLint unpackAlignment = 0;
  bool bindingKept = false;       // GL_TEXTURE_2D still bound to the same name
  bool uploadsUnpacked = true;    // every upload ran with GL_UNPACK_ALIGNMENT 1
  bool uploadsWellFormed = true;  // every upload's arguments made sense
  std::vector<UploadedLevel> levels;  // in level order
  int colorTableEntries = -1;         // -1: no colour table set
};

// Which GL a load runs against; `variant` (0 or 1) lets the stand-in offer
// two different GLs. Returns the GL_MAX_TEXTURE_SIZE that GL reports.
GLint harnessBegin(int variant);
// True when that GL offers paletted textures (the stand-in's variant 1).
bool harnessPaletted(int variant);
// True when that GL takes textures of any size.
bool harnessAnySize(int variant);
// A fresh texture bound, alignments set to `pack` and `unpack`.
void harnessBeforeLoad(GLint pack, GLint unpack);
// What the load did; deletes the texture.
GlOutcome harnessAfterLoad();
// Whether the GL refuses an upload of these sides at this level (the real
// GL does for levels whose sides exceed its maximum shifted by the level).
bool harnessRefuses(GLint level, GLint width, GLint height);
// The glColorTableEXT the loader is to use, or null (the real GL has none).
void* harnessColorTableProc();
// "stand-in" or "real".
const char* harnessName();

}  // namespace tavix_fuzz

#endif
