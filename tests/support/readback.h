// Reading the bound GL_TEXTURE_2D back from the GL, in every kind of
// context (see gl_context.h), as the same bytes everywhere.
//
// How each kind is read:
// - GL (legacy and core): glGetTexLevelParameteriv for the sides and the
//   internal format, glGetTexImage(GL_RGBA, GL_UNSIGNED_BYTE) for the pixels.
// - ES: in a context sharing the test's objects (gl_context.h), so that the
//   read's bindings, settings and GL errors never reach the test's context.
//   The level is attached to a framebuffer and read with
//   glReadPixels(GL_RGBA, GL_UNSIGNED_BYTE); a level that cannot be
//   attached (a format that is not colour-renderable, GL_LUMINANCE or
//   GL_SRGB8 say) is drawn, texel for texel, into an RGBA8 renderbuffer of
//   its size (swizzle and sRGB decoding off) and read from there. The level
//   is picked with GL_TEXTURE_BASE_LEVEL / GL_TEXTURE_MAX_LEVEL in ES 3.x;
//   ES 2.0 has no base level, so there a drawn level is picked by its level
//   of detail (GL_NEAREST_MIPMAP_NEAREST, a viewport of the level's sides).
//   The texture parameters the read sets are put back afterwards. ES 2.0
//   lets a level above 0 be attached or drawn only in a texture whose levels
//   form a whole chain: the levels missing around it are filled for the
//   read and emptied again (0 x 0) afterwards, so a level without an image
//   before the read has none after it.
// - Sides in ES 3.1 and later: glGetTexLevelParameteriv. ES 2.0 and 3.0
//   cannot be asked: there the sides are found by zero-sized
//   glTexSubImage2D calls (refused with GL_INVALID_VALUE once the offset
//   passes the side, with GL_INVALID_OPERATION for a pixel format the level
//   does not take), which also tell the level's pixel format.
//
// The bytes are what a legacy context's glGetTexImage(GL_RGBA,
// GL_UNSIGNED_BYTE) gives for the same level: RGB with alpha 255, luminance
// L as (L, 0, 0, 255) (with its alpha for luminance-alpha), one- and
// two-channel formats with 0 for missing colours and 255 for missing alpha,
// sRGB samples as stored, no swizzle applied. 16-bit levels come back at 8
// bits, or at 16 through readImage.
//
// readImage reads the same way a face of a cube map or a layer of an array
// texture, at 8 or 16 bits a sample, with these limits in ES: a level that
// cannot be attached to a framebuffer is drawn only for GL_TEXTURE_2D and
// only at 8 bits (else its pixels come back empty), the levels around a
// level are filled in ES 2.0 only for GL_TEXTURE_2D, and 16-bit samples are
// read only from a level of a 16-bit format (glReadPixels(GL_RGBA,
// GL_UNSIGNED_SHORT)).
//
// No read raises a GL error in the test's context or takes one off its
// queue, and none changes the pixel-store settings or the bindings there.
// In ES the bound texture must be a named one: texture 0 is each context's
// own, so the shared context cannot see it (it reads as empty).
#ifndef TAVIX_TEST_READBACK_H
#define TAVIX_TEST_READBACK_H

#include <tavix/loader.h>  // the build's GL headers, desktop or ES

#include "gl_functions.h"
#if TAVIX_GLES2
#include <GLES3/gl31.h>  // the level queries (ES 3.1) that tests make too
#endif

#include <cstdint>
#include <vector>

namespace tavix_test {

// Level::internalFormat where the kind has no way to ask for it (ES 3.0).
constexpr GLint kUnknownFormat = -1;

struct Level {
  GLint width = 0;
  GLint height = 0;
  // GL_TEXTURE_INTERNAL_FORMAT; in ES 2.0, where a texture's internal format
  // is its pixel format, that format; kUnknownFormat in ES 3.0.
  GLint internalFormat = 0;
  // ES 2.0 and 3.0: the pixel format the level takes (GL_RGB, GL_RGBA,
  // GL_LUMINANCE, ...) with GL_UNSIGNED_BYTE; 0 elsewhere.
  GLenum pixelFormat = 0;
  std::vector<unsigned char> rgba;  // width x height x 4 bytes, rows packed
  std::vector<std::uint16_t> rgba16;  // the same at 16 bits a sample (readImage)
};

// An image of a texture: of the one bound to GL_TEXTURE_2D; of a face of
// the bound cube map (`target` GL_TEXTURE_CUBE_MAP_POSITIVE_X + i); or of
// layer `layer` of the bound GL_TEXTURE_2D_ARRAY (`target` that).
struct TextureImage {
  GLenum target = GL_TEXTURE_2D;
  GLint layer = 0;
};

// Level `level` of the bound texture: its sides, internal format and pixels
// as RGBA bytes. Empty (0 x 0) when the level holds no image. In ES 2.0, a
// level above 0 whose texture holds other levels that do not form a chain
// with it cannot be read: its sides and format come back, its pixels empty.
Level readLevel(GLint level);
// The same without the pixels.
Level describeLevel(GLint level);
// Levels from 0 up to the first one without an image.
std::vector<Level> readAllLevels();
// Level `level` of `image` with its pixels in `rgba` (bits 8) or `rgba16`
// (bits 16).
Level readImage(const TextureImage& image, GLint level, int bits = 8);
GLint texParameter(GLenum name);  // of GL_TEXTURE_2D
GLint texParameter(GLenum target, GLenum name);
GLint integerState(GLenum name);

}  // namespace tavix_test

#endif
