/*
 * Works out what a texture should hold and fetches what it does hold, so that tests can compare
 * the two. One half reads the bound texture back, either as raw channels or as texels drawn
 * through a small shader into a framebuffer. The other half models pictures on the CPU with plain
 * arithmetic, and encodes them as PNG input. Both sides end as unsigned samples, interleaved by
 * channel, and the comparing functions return an empty string for a match. The GL functions need a
 * current context with the texture already bound.
 */
#include "options_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "gl/caps.h"
#include "readback.h"

namespace options_test {

namespace {

// kind, family, anySize, srgb, swizzle, norm16, generate, sampling
constexpr KindOffers kOffers[] = {
    {ContextKind::Compat, Family::Legacy, true, true, true, true, true, true},
    {ContextKind::Core45, Family::Core, true, true, true, true, true, true},
    {ContextKind::Es32, Family::Es3, true, true, true, true, true, true},
    {ContextKind::Gl20, Family::Legacy, true, true, true, true, true, false},
    {ContextKind::Gl14, Family::Legacy, false, false, false, true, false, false},
    {ContextKind::Core32, Family::Core, true, true, false, true, true, true},
    {ContextKind::Es30, Family::Es3, true, true, true, false, true, true},
    {ContextKind::Es20, Family::Es2, true, false, false, false, true, true},
    {ContextKind::Es20Pot, Family::Es2, false, false, false, false, true, true},
    // Swizzle from GL_ARB_texture_swizzle, which Mesa's 3.1 has.
    {ContextKind::Gl31Fc, Family::Core, true, true, true, true, true, true},
};

}  // namespace

const KindOffers& offersOf(ContextKind kind) {
  for (const KindOffers& k : kOffers)
    if (k.kind == kind) return k;
  // ADD_FAILURE marks the test as failed but does not leave the function, so a reference must
  // still be returned. The table is static, so that reference stays valid.
  ADD_FAILURE() << "no row for " << tavix_test::contextKindName(kind) << " in the options table";
  return kOffers[0];
}

// ---- Reading back ----

std::string describe(const Texels& t) {
  std::string s = std::to_string(t.width) + "x" + std::to_string(t.height) + "x" +
                  std::to_string(t.channels) + " [";
  for (std::size_t i = 0; i < t.samples.size() && i < 16; ++i)
    s += (i ? " " : "") + std::to_string(t.samples[i]);
  return s + (t.samples.size() > 16 ? " ...]" : "]");
}

// Samples are compared in storage order, so the index gives the place: with width 4 and 3
// channels, index 17 is texel 5, reported as (1, 1) sample 2.
std::string firstDifference(const Texels& a, const Texels& b) {
  // Equal sides must be settled first, because the loop indexes both sample lists by the length of
  // a's. Two empty results pass as equal; their channel count of 0 is never a divisor because the
  // loop does not run.
  if (a.width != b.width || a.height != b.height || a.channels != b.channels)
    return "sides " + describe(a) + " vs " + describe(b);
  for (std::size_t i = 0; i < a.samples.size(); ++i)
    if (a.samples[i] != b.samples[i]) {
      const std::size_t texel = i / static_cast<std::size_t>(a.channels);
      return "first at texel (" + std::to_string(texel % a.width) + ", " +
             std::to_string(texel / a.width) + ") sample " + std::to_string(i % a.channels) +
             ": " + std::to_string(a.samples[i]) + " vs " + std::to_string(b.samples[i]);
    }
  return "";
}

Layout layoutOf(GLint internalFormat) {
  switch (internalFormat) {
    // The bare 3 and 4 are the component counts that legacy GL accepts in place of a format name.
    case 3: case GL_RGB: case GL_RGB8: case GL_SRGB8: case GL_SRGB_EXT:
      return {3, GL_RGB, false};
    case 4: case GL_RGBA: case GL_RGBA8: case GL_SRGB8_ALPHA8: case GL_SRGB_ALPHA_EXT:
      return {4, GL_RGBA, false};
    case GL_RGB16: return {3, GL_RGB, true};
    case GL_RGBA16: return {4, GL_RGBA, true};
    case GL_LUMINANCE: case GL_SLUMINANCE8: return {1, GL_LUMINANCE, false};
    case GL_LUMINANCE_ALPHA: case GL_SLUMINANCE8_ALPHA8: return {2, GL_LUMINANCE_ALPHA, false};
    case GL_LUMINANCE16: return {1, GL_LUMINANCE, true};
    case GL_LUMINANCE16_ALPHA16: return {2, GL_LUMINANCE_ALPHA, true};
    case GL_R8: return {1, GL_RED, false};
    case GL_RG8: return {2, GL_RG, false};
    case GL_R16: return {1, GL_RED, true};
    case GL_RG16: return {2, GL_RG, true};
    // Zero channels marks a format without a layout, which readTexels tests for.
    default: return {};
  }
}

namespace {

template <typename T>
std::vector<unsigned> widen(const std::vector<T>& v) {
  return std::vector<unsigned>(v.begin(), v.end());
}

}  // namespace

// Reads the whole level as RGBA, then keeps the channels that layoutOf names. An unknown format is
// a test failure, but an empty read-back is returned quietly, so the caller has to decide whether
// emptiness is acceptable.
Texels readTexels(GLint level, GLint internalFormat) {
  const Layout layout = layoutOf(internalFormat);
  if (layout.channels == 0) {
    ADD_FAILURE() << "no read-back layout for internal format 0x" << std::hex << internalFormat;
    return Texels{};
  }
  const tavix_test::Level l = tavix_test::readImage({}, level, layout.sixteen ? 16 : 8);
  const std::vector<unsigned> rgba = layout.sixteen ? widen(l.rgba16) : widen(l.rgba);
  if (rgba.empty()) return Texels{};
  // Where the format's channels stand in RGBA: luminance and red in R,
  // luminance's alpha in A.
  static constexpr int kAt[5][4] = {{}, {0}, {0, 1}, {0, 1, 2}, {0, 1, 2, 3}};
  static constexpr int kLuminanceAlphaAt[2] = {0, 3};
  // Two channels are ambiguous: GL_RG keeps R and G, while luminance with alpha keeps R and A. For
  // the latter, the texel starting at rgba[4] yields rgba[4] and rgba[7].
  const int* at = layout.format == GL_LUMINANCE_ALPHA ? kLuminanceAlphaAt : kAt[layout.channels];
  Texels t{l.width, l.height, layout.channels, {}};
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    for (int k = 0; k < layout.channels; ++k) t.samples.push_back(rgba[i + at[k]]);
  return t;
}

namespace {

// The shader name is returned even when compilation fails, so the caller can run on to its
// cleanup; the failure is already recorded with the log.
GLuint compile(GLenum type, const std::string& source) {
  const GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    ADD_FAILURE() << "shader: " << log;
  }
  return shader;
}

}  // namespace

// Draws one pixel for each texel and reads the pixels back. The texture must be bound to unit 0,
// and state such as blending, scissor and culling is used as the caller left it. The viewport is
// changed and not restored, and program and framebuffer bindings end at 0.
Texels sampleLevel(const KindOffers& kind, GLint level, int width, int height) {
  if (!kind.sampling) return Texels{};
  // ES 2.0: GLSL ES 1.00, level 0 only, the quad from a client-side array.
  const bool es2 = kind.family == Family::Es2;
  // GLSL ES 1.00 has no texelFetch, and its core fragment stage cannot name a level explicitly.
  if (es2 && level != 0) return Texels{};
  const bool es3 = kind.family == Family::Es3;
  const std::string version = es2   ? "#version 100\nprecision highp float;\n"
                              : es3 ? "#version 300 es\nprecision highp float;\n"
                                    : "#version 150\n";
  // Both variants draw a single triangle, (-1,-1), (3,-1), (-1,3), whose long edge passes through
  // (1,1), so it covers the whole viewport. The newer one derives its corners from gl_VertexID and
  // needs no vertex data.
  const std::string vertex =
      es2 ? version + "attribute vec2 corner;\nvoid main() { gl_Position = vec4(corner, 0.0, 1.0); }\n"
          : version +
                "void main() {\n"
                "  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                "  gl_Position = vec4(p, 0.0, 1.0);\n"
                "}\n";
  // ES 2.0 samples at texel centres with the texture's nearest filters.
  const std::string fragment =
      es2 ? version +
                "uniform sampler2D tex;\nuniform vec2 size;\n"
                "void main() { gl_FragColor = texture2D(tex, gl_FragCoord.xy / size); }\n"
          : version +
                "uniform sampler2D tex;\nuniform int lod;\nout vec4 colour;\n"
                "void main() { colour = texelFetch(tex, ivec2(gl_FragCoord.xy), lod); }\n";
  const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
  const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  // An attribute binding takes effect only at link time, so it must come before glLinkProgram.
  // Location 0 is the one the array is set on below.
  if (es2) glBindAttribLocation(program, 0, "corner");
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_TRUE(linked) << kind.name() << ": the sampling program does not link";

  GLuint framebuffer = 0;
  GLuint renderbuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glGenRenderbuffers(1, &renderbuffer);
  glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
  // GL_RGBA8 is a linear format, so texels that the sampler decodes from sRGB are stored here as
  // linear values: 188 comes back as about 128. Samples of 16 bits are cut to 8.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glUseProgram(program);
  glUniform1i(glGetUniformLocation(program, "tex"), 0);
  // With the viewport equal to the level's size, gl_FragCoord falls on texel centres: at width 4,
  // pixel 1 has x = 1.5, which truncates to texel 1 for texelFetch and divides to 0.375, that
  // texel's centre. Framebuffer row 0 is therefore row t = 0, and no flip is needed.
  glViewport(0, 0, width, height);
  GLuint vertexArray = 0;
  if (es2) {
    glUniform2f(glGetUniformLocation(program, "size"), static_cast<float>(width),
                static_cast<float>(height));
    static const float corners[] = {-1, -1, 3, -1, -1, 3};
    // The last argument is a client memory address only while no buffer is bound to
    // GL_ARRAY_BUFFER.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, corners);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glDisableVertexAttribArray(0);
  } else {
    glUniform1i(glGetUniformLocation(program, "lod"), level);
    // A core profile refuses to draw without a bound vertex array object, even when the shader
    // reads no attributes.
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vertexArray);
  }

  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  GLint pack = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
  // The buffer has no row padding. With an alignment of 8, a row of 3 texels would take 16 bytes
  // instead of 12 and the rows would run past the buffer, so the alignment is set to 1 and then
  // put back.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glPixelStorei(GL_PACK_ALIGNMENT, pack);

  // A program in use is only flagged for deletion, so it is released first. Deleting it then
  // detaches the shaders, which lets their own deletion take effect.
  glUseProgram(0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(1, &renderbuffer);
  glDeleteProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << kind.name() << ": sampling";
  return Texels{width, height, 4, widen(rgba)};
}

// ---- The model ----

Picture blank(int width, int height, int channels, unsigned max) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.max = max;
  p.samples.assign(static_cast<std::size_t>(width) * height * channels, 0);
  return p;
}

Picture noise(int width, int height, int channels, unsigned max, unsigned seed) {
  Picture p = blank(width, height, channels, max);
  for (unsigned& s : p.samples) {
    // The generator relies on unsigned arithmetic wrapping, which makes a seed give the same
    // sequence everywhere.
    seed = seed * 1103515245u + 12345u;
    // The lowest 8 bits are dropped because they repeat with short periods in such a generator.
    // Seed 1 with max 255 gives 126 as its first sample. Values stop at 65535, whatever the max.
    s = ((seed >> 8) & 0xFFFFu) % (max + 1);
  }
  return p;
}

Bytes pngOf(const Picture& p, int depth) {
  static const int kColourType[] = {0, 0, 4, 2, 6};
  // An explicit depth wins; otherwise any max above 255 selects 16 bits.
  const int bitDepth = depth != 0 ? depth : p.max > 255 ? 16 : 8;
  return tavix_test::encodePng(tavix_test::sampledImage(
      static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height),
      kColourType[p.channels], bitDepth, [&p](std::uint32_t x, std::uint32_t y, int c) {
        return p.at(static_cast<int>(x), static_cast<int>(y), c);
      }));
}

Bytes palettePngOf(const Picture& indices, int depth, const Bytes& palette) {
  // Colour type 3 is PNG's palette type. Each pixel is one index, so the callback ignores its
  // component argument, and every index must fit in the given depth.
  tavix_test::PngImage image = tavix_test::sampledImage(
      static_cast<std::uint32_t>(indices.width), static_cast<std::uint32_t>(indices.height), 3,
      depth, [&indices](std::uint32_t x, std::uint32_t y, int) {
        return indices.at(static_cast<int>(x), static_cast<int>(y), 0);
      });
  image.palette = palette;
  return tavix_test::encodePng(image);
}

Picture withChannels(const Picture& p, int channels) {
  Picture out = blank(p.width, p.height, channels, p.max);
  const bool fromAlpha = p.channels == 2 || p.channels == 4;
  const bool toAlpha = channels == 2 || channels == 4;
  const int fromColours = fromAlpha ? p.channels - 1 : p.channels;
  const int toColours = toAlpha ? channels - 1 : channels;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // A single grey is repeated into each colour, so 2 to 4 channels gives grey, grey, grey,
      // alpha. Going from 3 to 1 keeps red alone, without any luminance weighting.
      for (int k = 0; k < toColours; ++k) out.at(x, y, k) = p.at(x, y, fromColours == 1 ? 0 : k);
      // Opaque means p.max, so an added alpha is 65535 in a 16-bit picture.
      if (toAlpha) out.at(x, y, channels - 1) = fromAlpha ? p.at(x, y, p.channels - 1) : p.max;
    }
  return out;
}

// With file gamma 1.0, screen gamma 2.2 and max 255, the exponent rounds to 0.45455 and 64 becomes
// 136. With file gamma 0.45455 the product is almost 1 and 64 stays 64. Both gammas must be above
// zero, since they are divisors.
unsigned gammaCorrected(unsigned v, unsigned max, double fileGamma, double screenGamma) {
  const double file = std::floor(fileGamma * 1e5 + 0.5);
  const double screen = std::floor(screenGamma * 1e5 + 0.5);
  if (std::fabs(file * screen / 1e10 - 1.0) <= 0.05) return v;
  const double exponent = std::floor(1e15 / file / screen + 0.5) * 1e-5;
  return static_cast<unsigned>(std::floor(max * std::pow(static_cast<double>(v) / max, exponent) + 0.5));
}

Picture to8Bit(const Picture& p) {
  Picture out = p;
  out.max = 255;
  // The input range is taken as 65535 whatever p.max says. One 8-bit step is 257, so 128 becomes 0
  // and 129 becomes 1.
  for (unsigned& s : out.samples) s = static_cast<unsigned>(std::floor(s * 255.0 / 65535.0 + 0.5));
  return out;
}

Picture picked(const Picture& p, int width, int height) {
  Picture out = blank(width, height, p.channels, p.max);
  // The division truncates: reducing 5 columns to 2 picks 0 and 2, and enlarging 3 to 4 picks 0,
  // 0, 1, 2.
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j)
      for (int k = 0; k < p.channels; ++k)
        out.at(j, i, k) = p.at(static_cast<int>(static_cast<long long>(j) * p.width / width),
                               static_cast<int>(static_cast<long long>(i) * p.height / height), k);
  return out;
}

Picture premultiplied(const Picture& p) {
  Picture out = p;
  const int a = p.channels - 1;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int k = 0; k < a; ++k) {
        // Adding half of max before dividing rounds to nearest: 200 with alpha 128 gives 25727 /
        // 255, so 100. Alpha itself is left as it was.
        const unsigned long long product =
            static_cast<unsigned long long>(p.at(x, y, k)) * p.at(x, y, a) + p.max / 2;
        out.at(x, y, k) = static_cast<unsigned>(product / p.max);
      }
  return out;
}

Picture flipped(const Picture& p) {
  Picture out = p;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int k = 0; k < p.channels; ++k) out.at(x, y, k) = p.at(x, p.height - 1 - y, k);
  return out;
}

// 5 gives 8, 8 gives 8, and anything up to 1 gives 1. An n above 2^30 would overflow int.
int powerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p *= 2;
  return p;
}

namespace {

int halfSide(int side, bool glRule) {
  if (side <= 1) return 1;
  return glRule ? side / 2 : (side + 1) / 2;
}

// The columns (or rows) of the block of output index x along a side of
// `side` pixels: a side of 1 pairs the pixel with itself; an odd side's
// last block reuses its last pixel (never reached under the GL's rule).
void blockOf(int x, int side, int& first, int& second) {
  first = side == 1 ? 0 : 2 * x;
  // For a side of 5 and x = 2, the pair is 4 and 4.
  second = side == 1 ? 0 : std::min(2 * x + 1, side - 1);
}

}  // namespace

// Element 0 is level 0 itself, so the index is the level number. A 5x3 picture goes 2x1, 1x1 under
// the GL's rule, and 3x2, 2x1, 1x1 otherwise.
std::vector<Picture> chainFrom(const Picture& level0, bool averaged, bool glRule) {
  std::vector<Picture> chain{level0};
  while (chain.back().width > 1 || chain.back().height > 1) {
    const Picture& p = chain.back();
    Picture next = blank(halfSide(p.width, glRule), halfSide(p.height, glRule), p.channels, p.max);
    for (int y = 0; y < next.height; ++y)
      for (int x = 0; x < next.width; ++x) {
        int x0, x1, y0, y1;
        blockOf(x, p.width, x0, x1);
        blockOf(y, p.height, y0, y1);
        // Four samples are always summed; where a side is 1 each appears twice, so 10 and 11 give
        // 42 / 4 = 10. Alpha is averaged like any colour, without weighting.
        for (int k = 0; k < p.channels; ++k)
          next.at(x, y, k) = averaged ? (p.at(x0, y0, k) + p.at(x1, y0, k) + p.at(x0, y1, k) +
                                         p.at(x1, y1, k)) / 4
                                      : p.at(x0, y0, k);
      }
    // This may reallocate the vector and leave p dangling, so it has to be the last use of the
    // step.
    chain.push_back(next);
  }
  return chain;
}

namespace {

// Takes v scaled to 0 .. 1. Without sRGB, a plain 2.2 power stands for the curve, and fromLinear
// undoes the same choice.
double toLinear(double v, bool srgb) {
  if (!srgb) return std::pow(v, 2.2);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double fromLinear(double v, bool srgb) {
  if (!srgb) return std::pow(v, 1.0 / 2.2);
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

}  // namespace

// Computes a single step, and from the stored level, so rounding in earlier levels does not count
// against the one under test.
RealPicture linearHalf(const Picture& p, bool srgb, bool glRule) {
  RealPicture out;
  out.width = halfSide(p.width, glRule);
  out.height = halfSide(p.height, glRule);
  out.channels = p.channels;
  const bool alpha = p.channels == 2 || p.channels == 4;
  const int colours = alpha ? p.channels - 1 : p.channels;
  const double max = p.max;
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int xs[2], ys[2];
      blockOf(x, p.width, xs[0], xs[1]);
      blockOf(y, p.height, ys[0], ys[1]);
      double weights[4] = {1, 1, 1, 1};
      double weightSum = 0;
      for (int i = 0; i < 4; ++i) {
        // Raw alpha values serve as weights, since their scale cancels in the division. One white
        // pixel of alpha 255 among three transparent black ones gives colour 255 and alpha 63.75.
        if (alpha) weights[i] = p.at(xs[i % 2], ys[i / 2], p.channels - 1);
        weightSum += weights[i];
      }
      // Dividing by a zero sum is avoided here: a fully transparent block takes the plain mean of
      // its colours.
      const bool weighted = alpha && weightSum > 0;
      for (int k = 0; k < colours; ++k) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) {
          const double l = toLinear(p.at(xs[i % 2], ys[i / 2], k) / max, srgb);
          sum += weighted ? l * weights[i] : l;
        }
        out.samples.push_back(fromLinear(sum / (weighted ? weightSum : 4.0), srgb) * max);
      }
      // Pushed after the colours, so alpha lands in the last channel, matching Picture's sample
      // order.
      if (alpha) out.samples.push_back(weightSum / 4.0);
    }
  return out;
}

std::string farFrom(const Picture& stored, const RealPicture& exact) {
  if (stored.width != exact.width || stored.height != exact.height ||
      stored.channels != exact.channels)
    return "sides " + std::to_string(stored.width) + "x" + std::to_string(stored.height) +
           ", expected " + std::to_string(exact.width) + "x" + std::to_string(exact.height);
  std::string out;
  int reported = 0;
  const bool alpha = stored.channels == 2 || stored.channels == 4;
  for (std::size_t i = 0; i < stored.samples.size(); ++i) {
    const bool isAlpha = alpha && static_cast<int>(i % stored.channels) == stored.channels - 1;
    const double want = exact.samples[i];
    const double got = stored.samples[i];
    // The extra 1e-9 keeps floating-point noise from rejecting a difference of exactly 1. Alpha
    // gets no such slack: a mean of 63.75 must be stored as 64.
    const bool bad = isAlpha ? got != std::floor(want + 0.5) : std::fabs(got - want) > 1.0 + 1e-9;
    // Only the first 8 bad samples are written out, which keeps the message short while still
    // leaving it non-empty for any breach.
    if (bad && reported++ < 8)
      out += " sample " + std::to_string(i) + ": " + std::to_string(stored.samples[i]) +
             (isAlpha ? " (alpha), mean " : ", exact ") + std::to_string(want) + ";";
  }
  return out;
}

}  // namespace options_test
