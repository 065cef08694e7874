// What the load-option tests share: contexts of several kinds in one
// process, the bound texture read back in its own format (16-bit samples,
// one and two channels, ES through a framebuffer), texels sampled the way a
// shader sees them, and the tests' own model of the pixels a rule asks for.
//
// Contexts: the process's own kind comes from TAVIX_TEST_CONTEXT (unset:
// compat, core45 and es32, which need no Mesa override and are all made in
// the one process). The kinds that need an override run in a process of
// their own, with the override in its environment (tests/CMakeLists.txt):
//   compat      GL 4.5 compatibility profile (legacy)
//   core45      GL 4.5 core profile
//   es32        OpenGL ES 3.2
//   gl20        GL 2.0 (MESA_GL_VERSION_OVERRIDE=2.0): sRGB and glGenerateMipmapEXT
//               from extensions
//   gl14        GL 1.4 without GL_ARB_texture_non_power_of_two, GL_EXT_texture_sRGB
//               and GL_EXT_framebuffer_object
//   core32      GL 3.2 core profile without texture swizzle
//   es30        OpenGL ES 3.0 (no GL_EXT_texture_norm16, no level queries)
//   es20        OpenGL ES 2.0 (GL_OES_texture_npot, no sRGB, no norm16)
//   es20pot     OpenGL ES 2.0 without GL_OES_texture_npot
#ifndef TAVIX_OPTIONS_SUPPORT_H
#define TAVIX_OPTIONS_SUPPORT_H

#include <tavix/loader.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "png_fixture.h"

namespace options_test {

using tavix_test::Bytes;

// ---- Contexts ----

enum class Family { Legacy, Core, Es2, Es3 };

// A kind of context and what the rules say it offers (the tests' own table).
struct ContextKind {
  const char* name;
  Family family;
  const char* version;  // GL_VERSION starts with this
  bool anySize;         // textures of any size
  bool srgb;            // sRGB textures
  bool swizzle;         // GL_TEXTURE_SWIZZLE_*
  bool norm16;          // 16-bit normalised textures
  bool generate;        // glGenerateMipmap or glGenerateMipmapEXT
  bool levelQuery;      // glGetTexLevelParameteriv
  bool sampling;        // GLSL: texelFetch (GL 3.2, ES 3.0), texture2D at level 0 (ES 2.0)
};

// The kinds this process tests (see above); null for an unknown name.
std::vector<const ContextKind*> kindsToTest();
const ContextKind* kindNamed(const std::string& name);

// Makes a context of `kind` current with a fresh texture object bound, for
// the life of the object; afterwards the context current before is current
// again. Contexts are made on first use and kept.
class InContext {
 public:
  explicit InContext(const ContextKind& kind);
  ~InContext();
  InContext(const InContext&) = delete;
  InContext& operator=(const InContext&) = delete;
  // False, with the reason in `failure`, when the context could not be made
  // or is not of the kind (an override that did not apply).
  bool ok() const { return ok_; }
  const std::string& failure() const { return failure_; }
  // A new texture object in place of the last one.
  void freshTexture();
  GLuint texture() const { return texture_; }

 private:
  bool ok_ = false;
  std::string failure_;
  void* previous_ = nullptr;
  GLuint texture_ = 0;
};

// ---- Reading textures back ----

// Samples of one level: `channels` a texel, 8- or 16-bit values, rows top
// (t = 0) first.
struct Texels {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<unsigned> samples;
  bool operator==(const Texels& o) const {
    return width == o.width && height == o.height && channels == o.channels &&
           samples == o.samples;
  }
  bool operator!=(const Texels& o) const { return !(*this == o); }
};
std::string describe(const Texels& t);  // sides and the first samples, for messages
inline void PrintTo(const Texels& t, std::ostream* out) { *out << describe(t); }
// Where two levels first differ ("" when they do not), for messages.
std::string firstDifference(const Texels& a, const Texels& b);

// How a texture of this internal format is read back in its own format:
// channels, pixel format and 16-bit or not (e.g. GL_LUMINANCE16: one
// channel, GL_LUMINANCE, 16 bits).
struct Layout {
  int channels = 0;
  GLenum format = 0;
  bool sixteen = false;
};
Layout layoutOf(GLint internalFormat);

// Level `level` of the bound 2D texture, whose internal format is
// `internalFormat`: desktop GL through glGetTexImage in the format's own
// pixel format and type; ES through a framebuffer and glReadPixels (RGBA,
// the format's channels kept). `width` x `height` are the level's sides
// where the GL cannot tell them. Empty (channels 0) where the kind cannot
// read that format back (luminance and RGB16 in ES, sRGB RGB in ES, every
// level but 0 in ES 2.0).
Texels readTexels(const ContextKind& kind, GLint level, GLint internalFormat, int width,
                  int height);
// The sides of a level as the GL reports them (0 x 0: no image); the
// internal format too. Only where the kind has level queries.
struct LevelInfo {
  GLint width = 0;
  GLint height = 0;
  GLint internalFormat = 0;
};
LevelInfo levelInfo(GLint level);

// Every texel of a level as a shader samples it (texelFetch; in ES 2.0
// texture2D at the texel centres, level 0 only, the texture's filters
// nearest), as 8-bit RGBA drawn into a framebuffer: swizzle and luminance
// expansion applied. Empty where the kind has no such GLSL (GL before 3.2).
Texels sampleLevel(const ContextKind& kind, GLint level, int width, int height);

// ---- The tests' own model of a picture ----

struct Picture {
  int width = 0;
  int height = 0;
  int channels = 0;
  unsigned max = 255;  // 255 or 65535
  std::vector<unsigned> samples;  // rows top first

  unsigned at(int x, int y, int k) const {
    return samples[(static_cast<std::size_t>(y) * width + x) * channels + k];
  }
  unsigned& at(int x, int y, int k) {
    return samples[(static_cast<std::size_t>(y) * width + x) * channels + k];
  }
  Texels texels() const { return Texels{width, height, channels, samples}; }
};

Picture blank(int width, int height, int channels, unsigned max = 255);
// Pseudo-random samples (a fixed sequence for each seed).
Picture noise(int width, int height, int channels, unsigned max, unsigned seed);

// A PNG of the picture: colour type from its channels (0, 4, 2, 6), bit
// depth 8 or 16 from its max, or `depth` below 8 for grey (samples then
// 0 .. 2^depth - 1).
Bytes pngOf(const Picture& p, int depth = 0);
// A palette PNG: one index a sample (1 channel), `palette` RGB triples.
Bytes palettePngOf(const Picture& indices, int depth, const Bytes& palette);

// Grey widened to RGB(A), alpha appended (255) or dropped: to `channels`.
Picture withChannels(const Picture& p, int channels);
// A sample of `max` corrected as libpng corrects it: its gammas are held
// to 5 decimals (fixed point), the exponent 1 / (fileGamma * screenGamma)
// too, and v becomes floor(max * (v / max)^exponent + 0.5); no correction
// where the product of the gammas is within 0.05 of 1.
unsigned gammaCorrected(unsigned v, unsigned max, double fileGamma, double screenGamma);
// 16-bit samples reduced to 8 bits, rounded (v * 255 / 65535 to nearest).
Picture to8Bit(const Picture& p);
// Nearest-neighbour picks: texel (j, i) is pixel (j * W / w, i * H / h).
Picture picked(const Picture& p, int width, int height);
// Every colour sample c becomes (c * a + max / 2) / max (pictures with
// alpha: 2 or 4 channels).
Picture premultiplied(const Picture& p);
Picture flipped(const Picture& p);
int powerOfTwoAtLeast(int n);

// The chain below level 0, as the loader's own chains are defined:
// averaged (truncated mean of each 2 x 2 block, of each pair once a side
// is 1) or subsampled (the block's top-left pixel). `glRule`: each side
// halves with the remainder dropped (max(1, side / 2)), an odd last row or
// column unused; else (side + 1) / 2, an odd side's last pixel its own partner.
std::vector<Picture> chainFrom(const Picture& level0, bool averaged, bool glRule);

// Linear-light chains: level k + 1's real-number samples from level k as
// stored, by the rule (alpha the mean of the block's alphas, colour the
// alpha-weighted mean in linear light unless every alpha is 0, encoded
// back), not yet rounded.
struct RealPicture {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<double> samples;
};
RealPicture linearHalf(const Picture& level, bool srgb, bool glRule);
// The samples of `stored` that break the rule against `exact` ("" when
// none), for messages: a colour sample may differ from the real-number
// result by 1, no more; alpha is the mean rounded, halves up.
std::string farFrom(const Picture& stored, const RealPicture& exact);

}  // namespace options_test

#endif
