// The GL knowledge room (caps.cpp): the one place that knows what the
// current context is, what it offers and which formats a texture gets
// there; every upload asks here. Also the classic caches of legacy loads
// and the entry-point lookup (proc_lookup.cpp).
#ifndef TAVIX_GL_CAPS_H
#define TAVIX_GL_CAPS_H

#include <cstdint>

#include "core/decode.h"
#include "core/plan.h"
#include "gl/gl.h"

namespace tavix {
namespace detail {

// ---- Module state: process lifetime, never freed, no locks. ----

// The classic caches and the paletted decision (legacy contexts; the ES
// build has no paletted path).
#if !TAVIX_GLES2
using ColorTableProc = void(APIENTRY*)(GLenum target, GLenum internalFormat, GLsizei width,
                                       GLenum format, GLenum type, const void* table);
extern int palettedTextures;           // -1 undecided, then 0 or 1 for good
extern const char* extensionString;    // GL_EXTENSIONS, fetched once
extern ColorTableProc colorTableProc;  // glColorTableEXT, null until found
#endif
// 0 until the first load asks the GL; a power of two from then on. Tests may
// set another value before a load: it is used as it stands.
extern std::int32_t maxTextureSize;
// GL_MAX_TEXTURE_SIZE as the GL gave it, asked together with maxTextureSize
// (0 until then): kept sides (LoadOptions::keepSize) are cut to it. Tests
// may set it with maxTextureSize; while it is 0, maxTextureSize stands in.
extern std::int32_t glMaxTextureSize;

// proc_lookup.cpp
extern GlProcLookup glProcLookup;  // the program's own lookup, or null
// The address of a GL entry point: the program's lookup when it gave one,
// else the window system's. Null when there is none.
void* lookupGlProc(const char* name);

// ---- What the context is and offers ----

enum class GlKind {
  Legacy,  // any GL before 3.2, or a compatibility profile
  Core,    // GL 3.2 and later with the core profile bit; a forward-compatible
           // 3.0 or 3.1, or a 3.1 without GL_ARB_compatibility
  Es2,     // OpenGL ES before 3.0
  Es3,     // OpenGL ES 3.x
};

// Features a load may need, answered only when asked for (see queryGlCaps).
enum GlFeature : unsigned {
  kFeatureAnySize = 1u << 0,         // textures of any size
  kFeatureSrgb = 1u << 1,            // sRGB internal formats
  kFeatureSwizzle = 1u << 2,         // GL_TEXTURE_SWIZZLE_*
  kFeatureNorm16 = 1u << 3,          // 16-bit normalised formats
  kFeatureCubeMap = 1u << 4,         // GL_TEXTURE_CUBE_MAP
  kFeatureArray = 1u << 5,           // GL_TEXTURE_2D_ARRAY
  kFeatureLevelQuery = 1u << 6,      // glGetTexLevelParameteriv
  kFeatureEnd = 1u << 7,
  kFeatureGenerateMipmap = 1u << 8,  // fills GlCaps::generateMipmap instead
};

using GenerateMipmapProc = void(APIENTRY*)(GLenum target);
using TexImage3DProc = void(APIENTRY*)(GLenum target, GLint level, GLint internalFormat,
                                       GLsizei width, GLsizei height, GLsizei depth,
                                       GLint border, GLenum format, GLenum type,
                                       const void* pixels);
using TexSubImage3DProc = void(APIENTRY*)(GLenum target, GLint level, GLint x, GLint y, GLint z,
                                          GLsizei width, GLsizei height, GLsizei depth,
                                          GLenum format, GLenum type, const void* pixels);

// The current context as one load sees it. Plain data: a batch settles it on
// the GL thread and its workers read it.
struct GlCaps {
  GlKind kind = GlKind::Legacy;
  int major = 0;  // GL_VERSION's numbers (the ES version in ES contexts);
  int minor = 0;  //   0.0 when the GL gave no version string
  unsigned features = 0;  // GlFeature bits found present, of those asked for
  GenerateMipmapProc generateMipmap = nullptr;  // asked with kFeatureGenerateMipmap
  // Asked with kFeatureCubeMap, found present: GL_TEXTURE_WRAP_R applies.
  bool cubeWrapR = false;
  // Asked with kFeatureArray, found present (else the bit stays clear):
  std::int32_t maxArrayLayers = 0;  // GL_MAX_ARRAY_TEXTURE_LAYERS
  TexImage3DProc texImage3D = nullptr;
  TexSubImage3DProc texSubImage3D = nullptr;
  bool has(GlFeature feature) const { return (features & feature) != 0; }
};

// The kind of the current context, with the features in `features` (a
// GlFeature mask) answered. GL_VERSION is read, and GL_CONTEXT_PROFILE_MASK
// from GL 3.2 on; an extension list only for a feature that the version
// alone does not settle.
GlCaps queryGlCaps(unsigned features = 0);
// The same from a GL_VERSION text already read ("" for none).
GlCaps glCapsFor(const char* version, unsigned features);
// Whether the context lists the extension, asked the way its kind allows.
bool glExtension(const GlCaps& caps, const char* name);
// The GlFeature bits a load with these options needs answered.
unsigned featuresFor(const LoadOptions& options);

// ---- Formats ----

enum class Swizzle { None, Grey, GreyAlpha };  // (r, r, r, 1) and (r, r, r, g)

// The texture the pixels become in this context. `channels` may exceed the
// request's: grey goes up as RGB(A) where the context has no one- or
// two-channel format for it. internalFormat 0: the context cannot hold it.
struct TextureFormat {
  int channels = 0;
  int sampleBytes = 1;
  GLint internalFormat = 0;
  GLenum format = 0;
  GLenum type = 0;
  Swizzle swizzle = Swizzle::None;
};
TextureFormat textureFormat(const GlCaps& caps, const PixelRequest& request);
// A format in the core's words, and back from a plan made for this context.
TargetFormat targetFormat(const TextureFormat& format);
TextureFormat planFormat(const Plan& plan);

// The settings of a load in this context: `caps` found now (with the
// features in `features`), the core's target from them (the maximum size,
// the formats, the paletted decision in a legacy context).
void settleGlSettings(LoadSettings& settings, GlCaps& caps, unsigned features = 0);
// The core's target for a context whose capabilities are `caps` (the
// classic caches settled).
void glTarget(const GlCaps& caps, bool paletted, Target& target);

// "GL_INVALID_OPERATION" and so on.
const char* glErrorName(GLenum error);

// ---- Reading pixels back, for the save room ----

// What a texture level's internal format holds, as the writer sees it.
struct StoredFormat {
  int channels = 0;        // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; 0: none the writer reads
  bool sixteen = false;    // 16-bit samples
  bool srgb = false;       // sRGB-encoded colour
  bool luminance = false;  // the luminance family (sampled as l, l, l, a), not red / red-green
};
StoredFormat storedFormat(GLint internalFormat);

// How a level that cannot be attached to a framebuffer is drawn into one:
// with GLSL ES 1.00 (ES 2.0) or 3.00 (ES 3.x).
enum class DrawPass { None, Glsl100, Glsl300 };

// What this context offers for reading pixels back.
struct ReadBack {
  bool texImage = false;         // glGetTexImage (legacy and core); else a framebuffer (ES)
  bool levelQuery = false;       // glGetTexLevelParameteriv tells a level's sides and format
  bool packRows = false;         // GL_PACK_ROW_LENGTH, _SKIP_ROWS and _SKIP_PIXELS
  bool packSwap = false;         // GL_PACK_SWAP_BYTES and GL_PACK_LSB_FIRST
  bool packBuffer = false;       // GL_PIXEL_PACK_BUFFER
  bool readFramebuffer = false;  // a read framebuffer binding of its own (GL 3.0, ES 3.0)
  DrawPass draw = DrawPass::None;
};
ReadBack readBackFor(const GlCaps& caps);
// Whether `level` of a texture can be a framebuffer's colour attachment
// (above 0 ES 2.0 needs GL_OES_fbo_render_mipmap).
bool levelAttaches(const GlCaps& caps, GLint level);
// The renderbuffer format a level stored as `stored` is drawn into; 0 when
// the context has none that keeps its samples.
GLenum drawTargetFormat(const GlCaps& caps, const StoredFormat& stored);

// The format and type pixels are read with, and how the file's samples are
// taken from them: file sample i of a pixel is read sample pick[i].
struct PixelRead {
  GLenum format = 0;
  GLenum type = 0;
  int readChannels = 0;  // samples of a pixel as the GL writes it
  int sampleBytes = 1;   // 1, or 2 (GL_UNSIGNED_SHORT, in the machine's byte order)
  int channels = 0;      // samples of a pixel in the file: 1 grey, 2 grey and alpha, 3, 4
  int pick[4] = {0, 1, 2, 3};
};
// A level stored as `stored`, as `channels` file samples, through glGetTexImage.
PixelRead texImageRead(const StoredFormat& stored, int channels);
// The same through glReadPixels from a framebuffer the level is attached
// to or drawn into.
PixelRead framebufferRead(const StoredFormat& stored, int channels);
// The current read buffer as 3 (RGB) or 4 (RGBA) 8-bit file samples.
PixelRead screenRead(const GlCaps& caps, int channels);

// ---- The classic caches (legacy contexts), asked once per process ----

// GL_MAX_TEXTURE_SIZE, a maximum that is not a power of two rounded down.
void settleMaxTextureSize();
// The fitted side within maxTextureSize.
std::int32_t fitTextureSize(std::int32_t n);
#if !TAVIX_GLES2
int hasGlExtension(const char* name);  // in the cached GL_EXTENSIONS string
// Settles palettedTextures (and colorTableProc) on the first legacy load;
// `version` is the GL_VERSION text the load has read.
void settlePalettedTextures(const char* version);
// The colour-index internal format for a palette of `entries`, or 0.
GLenum paletteIndexFormat(int entries);
#endif

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_GL_CAPS_H
