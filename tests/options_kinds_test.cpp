// The load options on every kind of context: the internal format, swizzle
// and texels each option gives there, what a shader samples, the GL's own
// mipmaps, and LOAD_ERROR_UNSUPPORTED (with nothing uploaded) where the
// context cannot hold the texture. The expected formats come from the
// rules applied to the tests' own table of what each kind offers
// (options_support.cpp), never from the loader.
//
// Without TAVIX_TEST_CONTEXT every case runs in a GL 4.5 compatibility, a
// GL 4.5 core and an ES 3.2 context side by side (kindsOfThisRun); the
// kinds that need a Mesa override (older GLs, ES 2.0 and 3.0, hidden
// extensions) run this program in processes of their own
// (tests/CMakeLists.txt, tavix_kind_runs).
#if defined(_WIN32)
#include <windows.h>
#else
#include <EGL/egl.h>
#endif
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gl_test.h"
#include "png_fixture.h"
#include "gl/caps.h"
#include "options_support.h"

using namespace options_test;

namespace {

enum class Swizzle { None, Grey, GreyAlpha };

// What a case gives in a kind of context, by the rules.
struct Expected {
  bool supported = true;
  GLint internalFormat = 0;
  Swizzle swizzle = Swizzle::None;
  std::vector<Picture> levels;  // from level 0; one level for MIP_GENERATE_GL (the GL makes the rest)
  int levelCount = 1;           // ImageInfo::levels
  int alpha = 0;                // ImageInfo::alpha
  bool levelZeroOnly = false;   // linear chains: levels past 0 are options_test's
};

struct Case {
  const char* name;
  Picture file;  // samples as stored (grey below 8 bits: 0 .. 2^depth - 1)
  int depth;     // grey below 8 bits; else 0
  tavix::LoadOptions options;
  std::vector<unsigned> transparent = {};  // a tRNS chunk's colour (grey or RGB), if any
};

Bytes fileOf(const Case& c) {
  const Bytes png = pngOf(c.file, c.depth);
  if (c.transparent.empty()) return png;
  Bytes chunk;
  for (unsigned v : c.transparent) {
    chunk.push_back(static_cast<unsigned char>(v >> 8));
    chunk.push_back(static_cast<unsigned char>(v));
  }
  return tavix_test::insertChunk(png, "tRNS", chunk, tavix_test::At::BeforeIdat);
}

bool hasAlpha(int channels) { return channels == 2 || channels == 4; }

// ALPHA_SUM (the one synthesised mode the table uses) on 8-bit RGB:
// s = r + g + b, 255 where s > 255.
Picture withSum(const Picture& rgb) {
  Picture out = withChannels(rgb, 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      out.at(x, y, 3) = std::min(255u, rgb.at(x, y, 0) + rgb.at(x, y, 1) + rgb.at(x, y, 2));
  return out;
}

Expected expectedFor(const Case& c, const KindOffers& kind) {
  const tavix::LoadOptions& o = c.options;
  Expected e;
  const bool grey = c.file.channels <= 2;
  const bool synthesized = o.alphaMode != tavix::ALPHA_NONE && o.alphaMode != tavix::ALPHA_FROM_FILE;
  const bool transparency = o.useTransparency && o.alphaMode == tavix::ALPHA_FROM_FILE &&
                            !c.transparent.empty() && !hasAlpha(c.file.channels);
  const bool keepAlpha =
      o.alphaMode == tavix::ALPHA_FROM_FILE && (hasAlpha(c.file.channels) || transparency);
  const bool sixteen = o.keep16Bit && c.file.max == 65535 && !synthesized && !o.srgb;
  const bool generate = o.mipmapMode == tavix::MIP_GENERATE_GL;

  // The pixels: grey widened, 16 bits reduced unless kept.
  Picture pixels = c.file;
  if (c.depth != 0) {
    for (unsigned& s : pixels.samples) s *= 255 / ((1u << c.depth) - 1);
    pixels.max = 255;
  }
  if (c.file.max == 65535 && !sixteen) pixels = to8Bit(pixels);

  // Channels the rules ask for, and the format the kind has for them.
  int channels = grey && o.keepChannels && !synthesized ? 1 : 3;
  if (keepAlpha || synthesized) ++channels;
  if ((o.srgb && !kind.srgb) || (sixteen && !kind.norm16) || (generate && !kind.generate)) {
    e.supported = false;
    return e;
  }
  if (channels <= 2) {
    const bool a = channels == 2;
    if (kind.family == Family::Legacy) {
      e.internalFormat = o.srgb      ? (a ? GL_SLUMINANCE8_ALPHA8 : GL_SLUMINANCE8)
                         : sixteen ? (a ? GL_LUMINANCE16_ALPHA16 : GL_LUMINANCE16)
                                   : (a ? GL_LUMINANCE_ALPHA : GL_LUMINANCE);
    } else if (kind.family == Family::Es2 && !o.srgb) {
      e.internalFormat = a ? GL_LUMINANCE_ALPHA : GL_LUMINANCE;
    } else if (!o.srgb && kind.swizzle) {
      e.internalFormat = sixteen ? (a ? GL_RG16 : GL_R16) : (a ? GL_RG8 : GL_R8);
      e.swizzle = a ? Swizzle::GreyAlpha : Swizzle::Grey;
    } else {
      channels += 2;  // no such format: RGB(A)
    }
  }
  if (channels >= 3) {
    const bool a = channels == 4;
    if (o.srgb)
      e.internalFormat = kind.family == Family::Es2 ? (a ? GL_SRGB_ALPHA_EXT : GL_SRGB_EXT)
                                                    : (a ? GL_SRGB8_ALPHA8 : GL_SRGB8);
    else if (sixteen)
      e.internalFormat = a ? GL_RGBA16 : GL_RGB16;
    else if (kind.family == Family::Legacy)
      e.internalFormat = channels;
    else if (kind.family == Family::Es2)
      e.internalFormat = a ? GL_RGBA : GL_RGB;
    else
      e.internalFormat = a ? GL_RGBA8 : GL_RGB8;
  }
  pixels = synthesized ? withSum(withChannels(pixels, 3)) : withChannels(pixels, channels);
  if (transparency) {
    const int a = pixels.channels - 1;
    for (int y = 0; y < pixels.height; ++y)
      for (int x = 0; x < pixels.width; ++x) {
        bool key = true;
        for (int k = 0; k < c.file.channels; ++k) key = key && c.file.at(x, y, k) == c.transparent[k];
        pixels.at(x, y, a) = key ? 0 : pixels.max;
      }
  }
  if (o.premultiplyAlpha && hasAlpha(pixels.channels)) pixels = premultiplied(pixels);

  // Sides, then the chain and the flip.
  const bool kept = o.keepSize && kind.anySize;
  const Picture level0 =
      kept ? pixels
           : picked(pixels, powerOfTwoAtLeast(pixels.width), powerOfTwoAtLeast(pixels.height));
  const bool chain = o.mipmapMode == tavix::MIP_BUILD_AVERAGED || o.mipmapMode == tavix::MIP_BUILD_SUBSAMPLED;
  e.levels = chain ? chainFrom(level0, o.mipmapMode == tavix::MIP_BUILD_AVERAGED, o.keepSize)
                   : std::vector<Picture>{level0};
  e.levelCount = static_cast<int>(e.levels.size());
  if (generate) e.levelCount = static_cast<int>(chainFrom(level0, false, true).size());
  if (o.flipVertically)
    for (Picture& p : e.levels) p = flipped(p);
  e.alpha = hasAlpha(level0.channels) ? (sixteen ? 16 : 8) : 0;
  e.levelZeroOnly = o.linearMipmaps && o.mipmapMode == tavix::MIP_BUILD_AVERAGED;
  return e;
}

tavix::LoadOptions opts(tavix::MipmapMode mip, tavix::AlphaMode alpha, bool keepChannels = false,
                        bool keep16 = false, bool srgb = false, bool keepSize = false) {
  tavix::LoadOptions o;
  o.mipmapMode = mip;
  o.alphaMode = alpha;
  o.keepChannels = keepChannels;
  o.keep16Bit = keep16;
  o.srgb = srgb;
  o.keepSize = keepSize;
  return o;
}

std::vector<Case> cases() {
  const Picture grey = noise(5, 3, 1, 255, 1);
  const Picture greyAlpha = noise(5, 3, 2, 255, 2);
  const Picture grey2 = noise(6, 2, 1, 3, 3);
  const Picture grey16 = noise(5, 3, 1, 65535, 4);
  const Picture greyAlpha16 = noise(4, 4, 2, 65535, 5);
  const Picture rgb = noise(5, 3, 3, 255, 6);
  const Picture rgba = noise(4, 4, 4, 255, 7);
  const Picture rgb16 = noise(5, 3, 3, 65535, 8);
  const Picture rgba16 = noise(4, 4, 4, 65535, 9);
  const auto N = tavix::ALPHA_NONE;
  const auto F = tavix::ALPHA_FROM_FILE;
  const auto A = tavix::MIP_BUILD_AVERAGED;
  const auto G = tavix::MIP_GENERATE_GL;
  tavix::LoadOptions flipKept = opts(A, N, true, false, false, true);
  flipKept.flipVertically = true;
  const auto with = [](tavix::LoadOptions o, void (*set)(tavix::LoadOptions&)) {
    set(o);
    return o;
  };
  const auto premultiply = [](tavix::LoadOptions& o) { o.premultiplyAlpha = true; };
  const auto transparency = [](tavix::LoadOptions& o) { o.useTransparency = true; };
  const auto linear = [](tavix::LoadOptions& o) { o.linearMipmaps = true; };
  const auto flip = [](tavix::LoadOptions& o) { o.flipVertically = true; };
  const std::vector<unsigned> rgbKey = {rgb.at(0, 0, 0), rgb.at(0, 0, 1), rgb.at(0, 0, 2)};
  const std::vector<unsigned> greyKey = {grey.at(2, 1, 0)};
  return {
      // keepChannels
      {"grey, one channel", grey, 0, opts(0, N, true)},
      {"grey with alpha, two channels", greyAlpha, 0, opts(0, F, true)},
      {"grey with alpha dropped, one channel", greyAlpha, 0, opts(0, N, true)},
      {"2-bit grey, one channel", grey2, 2, opts(0, N, true)},
      {"grey, synthesised alpha: RGBA", grey, 0, opts(0, tavix::ALPHA_SUM, true)},
      {"RGB unaffected", rgb, 0, opts(0, N, true)},
      {"grey one-channel chain", grey, 0, opts(A, N, true)},
      {"grey with alpha kept, flipped odd chain", greyAlpha, 0, flipKept},
      // keep16Bit
      {"16-bit grey, one channel", grey16, 0, opts(0, N, true, true)},
      {"16-bit grey with alpha, two channels", greyAlpha16, 0, opts(0, F, true, true)},
      {"16-bit grey expanded", grey16, 0, opts(0, N, false, true)},
      {"16-bit RGB", rgb16, 0, opts(0, N, false, true)},
      {"16-bit RGBA, chain", rgba16, 0, opts(A, F, false, true)},
      {"16-bit RGB, synthesised alpha: 8 bits", rgb16, 0, opts(0, tavix::ALPHA_SUM, false, true)},
      {"8-bit RGB with keep16Bit", rgb, 0, opts(0, N, false, true)},
      // srgb
      {"sRGB RGB", rgb, 0, opts(0, N, false, false, true)},
      {"sRGB RGBA", rgba, 0, opts(0, F, false, false, true)},
      {"sRGB grey, one channel", grey, 0, opts(0, N, true, false, true)},
      {"sRGB grey with alpha, two channels", greyAlpha, 0, opts(0, F, true, false, true)},
      {"sRGB 16-bit: 8 bits", rgb16, 0, opts(0, N, false, true, true)},
      // keepSize
      {"kept 5x3", rgb, 0, opts(0, N, false, false, false, true)},
      {"kept 5x3 chain", rgb, 0, opts(A, N, false, false, false, true)},
      // nothing asked: the classic formats of the kind
      {"no flags", rgb, 0, opts(A, N)},
      {"no flags, RGBA", rgba, 0, opts(0, F)},
      // the GL's own mipmaps
      {"generated", rgba, 0, opts(G, F)},
      {"generated, kept 5x3", rgb, 0, opts(G, N, false, false, false, true)},
      {"generated sRGB", rgba, 0, opts(G, F, false, false, true)},
      // options that name no format: the kind's classic formats
      {"premultiplied RGBA", rgba, 0, with(opts(0, F), premultiply)},
      {"premultiplied grey with alpha kept", greyAlpha, 0, with(opts(0, F, true), premultiply)},
      {"premultiplied 16-bit RGBA", rgba16, 0, with(opts(0, F, false, true), premultiply)},
      {"flipped RGB", rgb, 0, with(opts(0, N), flip)},
      {"tRNS RGB", rgb, 0, with(opts(0, F), transparency), rgbKey},
      {"tRNS grey kept", grey, 0, with(opts(0, F, true), transparency), greyKey},
      {"tRNS ignored without alpha from the file", rgb, 0, with(opts(0, N), transparency), rgbKey},
      {"linear RGBA chain", rgba, 0, with(opts(A, F), linear)},
      {"linear sRGB chain", rgba, 0, with(opts(A, F, false, false, true), linear)},
  };
}

// Loads all a tests needs through bindPngMemory (a new texture: the rows
// stream into it), the filters nearest so that level 0 is complete alone.
GLuint bindCase(const Case& c, tavix::ImageInfo* info) {
  const Bytes png = fileOf(c);
  return tavix::bindPngMemory(png.data(), png.size(), c.options, info, GL_CLAMP_TO_EDGE,
                              GL_NEAREST, GL_NEAREST);
}

const char* swizzleName(GLint v) {
  switch (v) {
    case GL_RED: return "RED";
    case GL_GREEN: return "GREEN";
    case GL_BLUE: return "BLUE";
    case GL_ALPHA: return "ALPHA";
    case GL_ONE: return "ONE";
    case GL_ZERO: return "ZERO";
    default: return "?";
  }
}

std::string swizzleOfBoundTexture() {
  std::string s;
  for (GLenum name : {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                      GL_TEXTURE_SWIZZLE_A}) {
    GLint v = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    s += std::string(s.empty() ? "" : " ") + swizzleName(v);
  }
  return s;
}

const char* swizzleText(Swizzle s) {
  switch (s) {
    case Swizzle::Grey: return "RED RED RED ONE";
    case Swizzle::GreyAlpha: return "RED RED RED GREEN";
    default: return "RED GREEN BLUE ALPHA";
  }
}

// The pixel format and type of an upload of `internalFormat`, for the
// tests' own uploads.
void uploadFormat(GLint internalFormat, GLenum& format, GLenum& type) {
  const Layout l = layoutOf(internalFormat);
  format = l.format;
  if (internalFormat == GL_SRGB_EXT || internalFormat == GL_SRGB_ALPHA_EXT)
    format = static_cast<GLenum>(internalFormat);
  type = l.sixteen ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
}

std::vector<unsigned char> bytesOf(const Picture& p, bool sixteen) {
  std::vector<unsigned char> out;
  for (unsigned s : p.samples) {
    if (!sixteen) {
      out.push_back(static_cast<unsigned char>(s));
      continue;
    }
    const std::uint16_t v = static_cast<std::uint16_t>(s);
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), b, b + 2);
  }
  return out;
}

// Each case in a context of its kind (the parameter): compat, core45 and
// es32 side by side, or the one kind of a process that needs an override.
class KindsTest : public tavix_test::GlTest, public ::testing::WithParamInterface<ContextKind> {
 protected:
  void SetUp() override { enterKind(GetParam()); }
  const KindOffers& kind() const { return offersOf(GetParam()); }
  // A new texture object in place of the fixture's.
  void freshTexture() {
    glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }
};

TEST_P(KindsTest, EachOptionGetsTheFormatAndTexelsTheContextHolds) {
  const KindOffers& kind = this->kind();
  const bool levelQuery = tavix_test::hasLevelQuery(kind.kind);
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Expected e = expectedFor(c, kind);
    tavix::ImageInfo info{};
    const GLuint name = bindCase(c, &info);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    if (!e.supported) {
      EXPECT_EQ(name, 0u);
      EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
      glDeleteTextures(1, &name);
      continue;
    }
    ASSERT_NE(name, 0u) << "reason " << tavix::lastLoadError();
    EXPECT_EQ(info.width, c.file.width);
    EXPECT_EQ(info.height, c.file.height);
    EXPECT_EQ(info.depth, c.depth ? c.depth : c.file.max == 65535 ? 16 : 8);
    EXPECT_EQ(info.internalFormat, e.internalFormat);
    EXPECT_EQ(info.alpha, e.alpha);
    EXPECT_EQ(info.textureWidth, e.levels[0].width);
    EXPECT_EQ(info.textureHeight, e.levels[0].height);
    EXPECT_EQ(info.levels, e.levelCount);
    if (kind.swizzle) {
      EXPECT_EQ(swizzleOfBoundTexture(), swizzleText(e.swizzle));
    }
    for (std::size_t k = 0; k < e.levels.size(); ++k) {
      SCOPED_TRACE("level " + std::to_string(k));
      const GLint level = static_cast<GLint>(k);
      if (levelQuery) {
        const tavix_test::Level l = tavix_test::describeLevel(level);
        EXPECT_EQ(l.internalFormat, e.internalFormat);
        EXPECT_EQ(l.width, e.levels[k].width);
        EXPECT_EQ(l.height, e.levels[k].height);
      }
      const Texels got = readTexels(level, e.internalFormat);
      if (got.channels != 0 && (k == 0 || !e.levelZeroOnly)) {
        EXPECT_EQ(got, e.levels[k].texels()) << firstDifference(got, e.levels[k].texels());
      }
      const GLenum format = layoutOf(e.internalFormat).format;
      if (k == 0 && kind.family == Family::Es2 &&
          (format == GL_LUMINANCE || format == GL_LUMINANCE_ALPHA)) {
        // Luminance sampled too, as (l, l, l, a).
        EXPECT_EQ(sampleLevel(kind, 0, e.levels[0].width, e.levels[0].height),
                  withChannels(e.levels[0], 4).texels());
      }
    }
    if (levelQuery) {
      EXPECT_EQ(tavix_test::describeLevel(e.levelCount).width, 0) << "a level past the chain";
    }
    glDeleteTextures(1, &name);
  }
}

// A refused load uploads nothing: the bound texture keeps its image.
TEST_P(KindsTest, UnsupportedLoadsLeaveTheBoundTextureAsItWas) {
  const KindOffers& kind = this->kind();
  const bool levelQuery = tavix_test::hasLevelQuery(kind.kind);
  int refused = 0;
  for (const Case& c : cases()) {
    const Expected e = expectedFor(c, kind);
    if (e.supported) continue;
    ++refused;
    SCOPED_TRACE(c.name);
    freshTexture();
    Picture before = noise(2, 2, 4, 255, 99);
    const std::vector<unsigned char> bytes = bytesOf(before, false);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, kind.family == Family::Es2 ? GL_RGBA : GL_RGBA8, 2, 2, 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    const Bytes png = fileOf(c);
    tavix::ImageInfo info{};
    EXPECT_EQ(tavix::loadPngMemory(png.data(), png.size(), c.options, &info), 0);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
    EXPECT_STREQ(tavix::loadErrorText(tavix::lastLoadError()),
                 "this GL cannot hold such a texture");
    EXPECT_EQ(info.width, c.file.width);  // the header was read
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(readTexels(0, GL_RGBA8), before.texels());
    if (levelQuery) {
      EXPECT_EQ(tavix_test::describeLevel(1).width, 0);
    }

    // Through bindPngTexture and a batch: the new texture objects stay
    // without an image.
    const std::string path = tavix_test::writeTempFile(png);
    EXPECT_EQ(tavix::bindPngTexture(path.c_str(), c.options, &info, GL_CLAMP_TO_EDGE, GL_NEAREST,
                                    GL_NEAREST),
              0u);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
    if (levelQuery) {
      EXPECT_EQ(tavix_test::describeLevel(0).width, 0);
    }
    GLint made = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &made);
    const GLuint madeName = static_cast<GLuint>(made);
    glDeleteTextures(1, &madeName);
    const char* paths[] = {path.c_str(), path.c_str()};
    GLuint names[2] = {};
    EXPECT_EQ(tavix::bindPngTextures(paths, 2, c.options, nullptr, names, GL_CLAMP_TO_EDGE,
                                     GL_NEAREST, GL_NEAREST, 2),
              0);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_UNSUPPORTED);
    EXPECT_EQ(names[0], 0u);
    EXPECT_EQ(names[1], 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // A kind that lacks a format or feature the table asks for refuses something.
  if (!kind.srgb || !kind.norm16 || !kind.generate) {
    EXPECT_GT(refused, 0);
  }
  if (refused == 0) GTEST_SKIP() << kind.name() << " holds every case";
}

// keepChannels textures sample as the RGB(A) texture the same file gives
// without the flag: (l, l, l, 1) and (l, l, l, a), by the swizzle where
// the context has one.
TEST_P(KindsTest, KeptChannelsSampleAsTheExpandedTexture) {
  const KindOffers& kind = this->kind();
  if (!kind.sampling) GTEST_SKIP() << "no GLSL 3 in " << kind.name();
  int compared = 0;
  for (const Case& c : cases()) {
    if (!c.options.keepChannels || c.options.mipmapMode != 0) continue;
    const Expected e = expectedFor(c, kind);
    if (!e.supported) continue;
    SCOPED_TRACE(c.name);
    tavix::ImageInfo info{};
    const GLuint kept = bindCase(c, &info);
    ASSERT_NE(kept, 0u);
    const Texels sampledKept = sampleLevel(kind, 0, info.textureWidth, info.textureHeight);
    Case expanded = c;
    expanded.options.keepChannels = false;
    const GLuint wide = bindCase(expanded, &info);
    ASSERT_NE(wide, 0u);
    const Texels sampledWide = sampleLevel(kind, 0, info.textureWidth, info.textureHeight);
    EXPECT_EQ(sampledKept, sampledWide);
    EXPECT_EQ(sampledKept.width, info.textureWidth);
    glDeleteTextures(1, &kept);
    glDeleteTextures(1, &wide);
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

// MIP_GENERATE_GL: level 0 as the loader makes it, every other level what
// the GL's own glGenerateMipmap makes of that level 0.
TEST_P(KindsTest, GeneratedLevelsAreTheGlsOwn) {
  const KindOffers& kind = this->kind();
  if (!kind.generate) GTEST_SKIP() << kind.name() << " refuses them: see UnsupportedLoads...";
  const bool legacyExt = kind.family == Family::Legacy && kind.kind != ContextKind::Compat;
  const char* name = legacyExt ? "glGenerateMipmapEXT" : "glGenerateMipmap";
#if defined(_WIN32)
  const auto generateMipmap = reinterpret_cast<void(APIENTRY*)(GLenum)>(
      reinterpret_cast<void*>(wglGetProcAddress(name)));
#else
  const auto generateMipmap = reinterpret_cast<void (*)(GLenum)>(eglGetProcAddress(name));
#endif
  ASSERT_NE(generateMipmap, nullptr);
  for (const Case& c : cases()) {
    if (c.options.mipmapMode != tavix::MIP_GENERATE_GL) continue;
    const Expected e = expectedFor(c, kind);
    if (!e.supported) continue;
    SCOPED_TRACE(c.name);
    tavix::ImageInfo info{};
    const GLuint loaded = bindCase(c, &info);
    ASSERT_NE(loaded, 0u);
    std::vector<Texels> got;
    const Picture& level0 = e.levels[0];
    std::vector<Picture> sides = chainFrom(level0, false, true);
    for (std::size_t k = 0; k < sides.size(); ++k)
      got.push_back(readTexels(static_cast<GLint>(k), e.internalFormat));

    // The test's own texture: the expected level 0, then the GL's mipmaps.
    GLuint own = 0;
    glGenTextures(1, &own);
    glBindTexture(GL_TEXTURE_2D, own);
    GLenum format = 0, type = 0;
    uploadFormat(e.internalFormat, format, type);
    const std::vector<unsigned char> bytes = bytesOf(level0, type == GL_UNSIGNED_SHORT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, e.internalFormat, level0.width, level0.height, 0, format, type,
                 bytes.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    generateMipmap(GL_TEXTURE_2D);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(info.levels, static_cast<int>(sides.size()));
    for (std::size_t k = 0; k < sides.size(); ++k) {
      SCOPED_TRACE("level " + std::to_string(k));
      const Texels want = readTexels(static_cast<GLint>(k), e.internalFormat);
      EXPECT_EQ(got[k], want) << firstDifference(got[k], want);
      if (k == 0 && want.channels != 0) {
        EXPECT_EQ(want, level0.texels());
      }
      if (want.channels != 0) {
        EXPECT_EQ(want.width, sides[k].width);
        EXPECT_EQ(want.height, sides[k].height);
      }
    }
    glDeleteTextures(1, &own);
    glDeleteTextures(1, &loaded);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindsTest, ::testing::ValuesIn(tavix_test::kindsOfThisRun()),
                         tavix_test::kindCaseName);

}  // namespace
