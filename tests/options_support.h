// What the load-option tests share: the tests' own table of what each kind
// of context offers, the bound texture read back in its own format (16-bit
// samples, one and two channels) through tests/support's read-back, texels
// sampled the way a shader sees them, and the tests' own model of the
// pixels a rule asks for.
//
// Contexts are tests/support's (gl_context.h): options_kinds_test's cases
// run in compat, core45 and es32 side by side, and in a process of their
// own in each kind that needs a Mesa override (tests/CMakeLists.txt):
//   gl20     sRGB and glGenerateMipmapEXT from extensions
//   gl14     without GL_ARB_texture_non_power_of_two, GL_EXT_texture_sRGB
//            and GL_EXT_framebuffer_object
//   core32   without texture swizzle
//   es30     no GL_EXT_texture_norm16, no level queries
//   es20     GL_OES_texture_npot, no sRGB, no norm16
//   es20pot  without GL_OES_texture_npot
//   gl31fc   a forward-compatible GL 3.1: a core context without profiles
#ifndef TAVIX_OPTIONS_SUPPORT_H
#define TAVIX_OPTIONS_SUPPORT_H

#include <tavix/loader.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gl_context.h"
#include "png_fixture.h"

namespace options_test {

using tavix_test::Bytes;

// ---- Contexts ----

using tavix_test::ContextKind;

enum class Family { Legacy, Core, Es2, Es3 };

// A kind of context and what the rules say it offers (the tests' own
// table, never asked of the loader).
struct KindOffers {
  ContextKind kind;
  Family family;
  bool anySize;   // textures of any size
  bool srgb;      // sRGB textures
  bool swizzle;   // GL_TEXTURE_SWIZZLE_*
  bool norm16;    // 16-bit normalised textures
  bool generate;  // glGenerateMipmap or glGenerateMipmapEXT
  bool sampling;  // GLSL: texelFetch (GL 3.2, ES 3.0), texture2D at level 0 (ES 2.0)
  const char* name() const { return tavix_test::contextKindName(kind); }
};

// The table's row for `kind`; a failure, and compat's row, for a kind the
// table lacks.
const KindOffers& offersOf(ContextKind kind);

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
// `internalFormat`, in the format's own channels, 8- or 16-bit: read back
// with tests/support's readImage (RGBA, the format's channels kept). Empty
// (channels 0) where the kind cannot read it back: 16-bit formats that ES
// cannot attach to a framebuffer (GL_RGB16), and what readback.h names.
Texels readTexels(GLint level, GLint internalFormat);

// Every texel of a level as a shader samples it (texelFetch; in ES 2.0
// texture2D at the texel centres, level 0 only, the texture's filters
// nearest), as 8-bit RGBA drawn into a framebuffer: swizzle and luminance
// expansion applied. Empty where the kind has no such GLSL (GL before 3.2).
Texels sampleLevel(const KindOffers& kind, GLint level, int width, int height);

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
