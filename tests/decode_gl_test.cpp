// The decode-only entries against the GL path: for every PngSuite file and
// a table of options, each level decodePngFile gives equals, byte for byte,
// the level bindPngTexture uploads for the same options, read back with the
// level's own format and type (glGetTexImage, pack alignment 1), rows at
// the asked alignment. In a compatibility context every level must agree
// (sRGB grey kept as one channel, as GL_SLUMINANCE8 keeps it); in a core
// profile (the core45 run) the levels whose formats agree. The same
// files must fail alike, for the same reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gl_test.h"
#include "png_fixture.h"

using namespace tavix_test;

namespace {

struct OptionsCase {
  const char* name;
  tavix::LoadOptions options;
  int rowAlignment;
};

tavix::LoadOptions modes(tavix::MipmapMode mipmap, tavix::AlphaMode alpha) {
  tavix::LoadOptions o;
  o.mipmapMode = mipmap;
  o.alphaMode = alpha;
  return o;
}

std::vector<OptionsCase> optionCases() {
  std::vector<OptionsCase> cases;
  auto add = [&](const char* name, tavix::LoadOptions o, int alignment) {
    cases.push_back({name, o, alignment});
  };
  add("Classic", modes(0, tavix::ALPHA_NONE), 1);
  add("LevelThree", modes(3, tavix::ALPHA_FROM_FILE), 4);
  add("Averaged", modes(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE), 1);
  add("Subsampled", modes(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM_THIRD), 8);
  tavix::LoadOptions o = modes(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  o.keepSize = true;
  o.flipVertically = true;
  add("KeptFlipped", o, 2);
  o = modes(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  o.useTransparency = true;
  o.premultiplyAlpha = true;
  add("TransparencyPremultiplied", o, 1);
  o = modes(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  o.srgb = true;
  o.linearMipmaps = true;
  o.keepChannels = true;
  add("SrgbLinearGrey", o, 256);
  o = modes(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
  o.keepChannels = true;
  o.keep16Bit = true;
  o.linearMipmaps = true;
  o.premultiplyAlpha = true;
  o.keepSize = true;
  add("Kept16BitGreyLinear", o, 4);
  o = modes(0, tavix::ALPHA_COLOR_KEY);
  o.keep16Bit = true;
  add("ColourKey", o, 1);
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<OptionsCase>& info) { return info.param.name; }

// Samples a pixel of a level the GL holds as `internalFormat`, and whether
// it is of the luminance family (read as GL_LUMINANCE(_ALPHA)), else red and
// red-green (GL_RED, GL_RG).
int storedChannels(GLint internalFormat, bool* luminance) {
  *luminance = false;
  switch (internalFormat) {
    case 3: case GL_RGB8: case 0x8C41 /* GL_SRGB8 */: case 0x8054 /* GL_RGB16 */: return 3;
    case 4: case GL_RGBA8: case 0x8C43 /* GL_SRGB8_ALPHA8 */: case 0x805B /* GL_RGBA16 */: return 4;
    case 0x1909 /* GL_LUMINANCE */: case 0x8C47 /* GL_SLUMINANCE8 */: case 0x8042 /* GL_LUMINANCE16 */:
      *luminance = true;
      return 1;
    case 0x190A /* GL_LUMINANCE_ALPHA */: case 0x8C45 /* GL_SLUMINANCE8_ALPHA8 */:
    case 0x8048 /* GL_LUMINANCE16_ALPHA16 */:
      *luminance = true;
      return 2;
    case 0x8229 /* GL_R8 */: case 0x822A /* GL_R16 */: return 1;
    case 0x822B /* GL_RG8 */: case 0x822C /* GL_RG16 */: return 2;
    default: return 0;
  }
}

GLenum readFormat(int channels, bool luminance) {
  switch (channels) {
    case 1: return luminance ? 0x1909 : 0x1903;  // GL_LUMINANCE, GL_RED
    case 2: return luminance ? 0x190A : 0x8227;  // GL_LUMINANCE_ALPHA, GL_RG
    case 3: return GL_RGB;
    default: return GL_RGBA;
  }
}

class DecodeAgainstGl : public GlTest, public ::testing::WithParamInterface<OptionsCase> {};

TEST_P(DecodeAgainstGl, EveryLevelEqualsTheLevelTheGlEntriesUpload) {
  const OptionsCase& c = GetParam();
  const bool legacy = isLegacyKind(testContextKind());
  tavix::DecodeOptions options;
  options.load = c.options;
  options.rowAlignment = c.rowAlignment;
  int compared = 0;
  for (const std::string& path : pngSuitePaths()) {
    SCOPED_TRACE(path);
    tavix::DecodedImage image;
    const int decoded = tavix::decodePngFile(path.c_str(), options, &image);
    const tavix::LoadError decodeReason = tavix::lastLoadError();
    tavix::ImageInfo info{};
    const GLuint name = tavix::bindPngTexture(path.c_str(), c.options, &info, GL_REPEAT,
                                              GL_NEAREST, GL_NEAREST);
    ASSERT_EQ(decoded != 0, name != 0);
    if (!decoded) {
      EXPECT_EQ(decodeReason, tavix::lastLoadError());
      glDeleteTextures(1, &name);
      continue;
    }
    EXPECT_EQ(image.info.width, info.width);
    EXPECT_EQ(image.info.height, info.height);
    EXPECT_EQ(image.info.depth, info.depth);
    EXPECT_EQ(image.info.alpha, info.alpha);
    EXPECT_EQ(image.info.textureWidth, info.textureWidth);
    EXPECT_EQ(image.info.textureHeight, info.textureHeight);
    EXPECT_EQ(image.info.levels, info.levels);
    EXPECT_EQ(image.info.internalFormat, 0);
    ASSERT_EQ(image.levelCount, info.levels);
    bool luminance = false;
    const int stored = storedChannels(info.internalFormat, &luminance);
    const int sampleBytes = image.bytesPerSample;
    if (stored != image.channels) {
      // Only where the context has no such format (sRGB grey in a core
      // profile goes up as RGB).
      EXPECT_FALSE(legacy) << "internal format " << info.internalFormat << " against "
                           << image.channels << " channels";
      tavix::freeDecodedImage(&image);
      glDeleteTextures(1, &name);
      continue;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const GLint first = c.options.mipmapMode > 0 ? c.options.mipmapMode : 0;
    for (int k = 0; k < image.levelCount; ++k) {
      const tavix::ImageLevel& l = image.levels[k];
      ASSERT_EQ(l.offset % static_cast<std::size_t>(c.rowAlignment), 0u);
      ASSERT_EQ(l.rowBytes % static_cast<std::size_t>(c.rowAlignment), 0u);
      const std::size_t row = static_cast<std::size_t>(l.width) * image.channels * sampleBytes;
      std::vector<unsigned char> gl(row * static_cast<std::size_t>(l.height));
      glGetTexImage(GL_TEXTURE_2D, first + k, readFormat(stored, luminance),
                    sampleBytes == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, gl.data());
      ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
      for (int y = 0; y < l.height; ++y)
        ASSERT_EQ(0, std::memcmp(gl.data() + row * y, image.pixels + l.offset + l.rowBytes * y, row))
            << "level " << k << " row " << y;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    ++compared;
    tavix::freeDecodedImage(&image);
    glDeleteTextures(1, &name);
  }
  EXPECT_GT(compared, legacy ? 140 : 60) << "most of the suite decodes and agrees";
}

INSTANTIATE_TEST_SUITE_P(Options, DecodeAgainstGl, ::testing::ValuesIn(optionCases()), caseName);

}  // namespace
