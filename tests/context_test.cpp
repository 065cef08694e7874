// The loader in every kind of context (TAVIX_TEST_CONTEXT, see
// tests/support/gl_context.h): the read-back the other tests rely on, the
// internal formats each kind gets, uploads the GL refuses, errors the
// program left queued, no error left behind by any load, and contexts of
// several kinds made one after another in one process.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gl_test.h"
#include "internal.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed) {
  std::vector<unsigned char> out(bytes);
  for (unsigned char& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return out;
}

// ---- The read-back itself, on textures the test makes with glTexImage2D.

enum Kinds : unsigned {
  kCompat = 1u << static_cast<int>(ContextKind::Compat),
  kGl21 = 1u << static_cast<int>(ContextKind::Gl21),
  kCore33 = 1u << static_cast<int>(ContextKind::Core33),
  kCore45 = 1u << static_cast<int>(ContextKind::Core45),
  kEs20 = 1u << static_cast<int>(ContextKind::Es20),
  kEs30 = 1u << static_cast<int>(ContextKind::Es30),
  kEs32 = 1u << static_cast<int>(ContextKind::Es32),
  kLegacy = kCompat | kGl21,
  kCore = kCore33 | kCore45,
  kEs3 = kEs30 | kEs32,
  kEvery = kLegacy | kCore | kEs20 | kEs3,
};

bool inKinds(unsigned kinds) { return (kinds & (1u << static_cast<int>(testContextKind()))) != 0; }

struct ReadCase {
  const char* name;
  unsigned kinds;        // where the format exists
  GLint internalFormat;  // as given to glTexImage2D
  GLenum format;
  int channels;
  // What glGetTexImage(GL_RGBA) gives for a texel's channels c[0..]: colour
  // and alpha taken from these channel indices, -1 for 0 (colour) or 255
  // (alpha).
  int red, green, blue, alpha;
};

const ReadCase kReadCases[] = {
    {"rgb", kEvery, GL_RGB, GL_RGB, 3, 0, 1, 2, -1},
    {"rgba", kEvery, GL_RGBA, GL_RGBA, 4, 0, 1, 2, 3},
    {"rgb8", kLegacy | kCore | kEs3, GL_RGB8, GL_RGB, 3, 0, 1, 2, -1},
    {"rgba8", kLegacy | kCore | kEs3, GL_RGBA8, GL_RGBA, 4, 0, 1, 2, 3},
    {"luminance", kLegacy | kEs20 | kEs3, GL_LUMINANCE, GL_LUMINANCE, 1, 0, -1, -1, -1},
    {"luminance_alpha", kLegacy | kEs20 | kEs3, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2, 0, -1,
     -1, 1},
    {"r8", kCompat | kCore | kEs3, GL_R8, GL_RED, 1, 0, -1, -1, -1},
    {"rg8", kCompat | kCore | kEs3, GL_RG8, GL_RG, 2, 0, 1, -1, -1},
    {"srgb8", kLegacy | kCore | kEs3, GL_SRGB8, GL_RGB, 3, 0, 1, 2, -1},
    {"srgb8_alpha8", kLegacy | kCore | kEs3, GL_SRGB8_ALPHA8, GL_RGBA, 4, 0, 1, 2, 3},
};

std::vector<unsigned char> asRead(const ReadCase& c, const std::vector<unsigned char>& texels) {
  std::vector<unsigned char> out;
  for (std::size_t i = 0; i < texels.size(); i += static_cast<std::size_t>(c.channels)) {
    for (int from : {c.red, c.green, c.blue})
      out.push_back(from < 0 ? 0 : texels[i + static_cast<std::size_t>(from)]);
    out.push_back(c.alpha < 0 ? 255 : texels[i + static_cast<std::size_t>(c.alpha)]);
  }
  return out;
}

class ReadBack : public GlTest, public ::testing::WithParamInterface<ReadCase> {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    if (!inKinds(GetParam().kinds))
      GTEST_SKIP() << "no " << GetParam().name << " textures in " << contextKindName(testContextKind());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  }
  std::vector<unsigned char> upload(GLint level, GLint width, GLint height, unsigned seed) {
    const ReadCase& c = GetParam();
    const std::vector<unsigned char> texels =
        pattern(static_cast<std::size_t>(width) * height * c.channels, seed);
    glTexImage2D(GL_TEXTURE_2D, level, c.internalFormat, width, height, 0, c.format,
                 GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "level " << level;
    return asRead(c, texels);
  }
  void expectLevel(GLint level, GLint width, GLint height, const std::vector<unsigned char>& rgba) {
    SCOPED_TRACE("level " + std::to_string(level));
    const ReadCase& c = GetParam();
    const Level got = readLevel(level);
    EXPECT_EQ(got.width, width);
    EXPECT_EQ(got.height, height);
    if (testContextKind() == ContextKind::Es30) {
      EXPECT_EQ(got.internalFormat, kUnknownFormat);
      EXPECT_EQ(got.pixelFormat, c.format);
    } else {
      EXPECT_EQ(got.internalFormat, c.internalFormat);
    }
    EXPECT_EQ(got.rgba, rgba);
    const Level described = describeLevel(level);
    EXPECT_EQ(described.width, width);
    EXPECT_EQ(described.height, height);
    EXPECT_TRUE(described.rgba.empty());
  }
};

// Every level of a chain, sides that are no powers of two, and the level
// past the last one empty.
TEST_P(ReadBack, EveryLevelOfAChain) {
  const GLint sides[][2] = {{5, 3}, {2, 1}, {1, 1}};
  std::vector<std::vector<unsigned char>> levels;
  for (GLint level = 0; level < 3; ++level)
    levels.push_back(upload(level, sides[level][0], sides[level][1], 17u + level));
  for (GLint level = 0; level < 3; ++level)
    expectLevel(level, sides[level][0], sides[level][1], levels[level]);
  EXPECT_EQ(readLevel(3).width, 0);
  EXPECT_EQ(readAllLevels().size(), 3u);
}

// A level above 0 alone (ES 2.0 can read it only inside a whole chain,
// which the read makes and takes away again).
TEST_P(ReadBack, ALevelOfItsOwn) {
  const std::vector<unsigned char> two = upload(2, 8, 3, 5);
  expectLevel(2, 8, 3, two);
  EXPECT_EQ(readLevel(0).width, 0) << "level 0 still holds no image";
  EXPECT_EQ(readLevel(1).width, 0);
  EXPECT_EQ(readLevel(3).width, 0);
  EXPECT_TRUE(readAllLevels().empty());
  expectLevel(2, 8, 3, two);
}

// The read leaves the test's context as it was: bindings, alignment, the
// texture's parameters, and an error the test had queued. A swizzle does
// not change what is read.
TEST_P(ReadBack, LeavesTheContextAsItWas) {
  const std::vector<unsigned char> level0 = upload(0, 4, 4, 9);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  const bool baseLevel = !inKinds(kEs20);
  if (baseLevel) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 7);
  const bool swizzle = inKinds(kCompat | kCore | kEs3);
  const GLint swizzled[] = {GL_BLUE, GL_ZERO, GL_RED, GL_ONE};
  if (swizzle) glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzled);
  glPixelStorei(GL_PACK_ALIGNMENT, 8);
  glEnable(0xFFFF);  // GL_INVALID_ENUM, queued
  expectLevel(0, 4, 4, level0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_ENUM)) << "the test's error, kept";
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "and no error of the read's";
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
  EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 8);
  EXPECT_EQ(texParameter(GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_LINEAR);
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  if (baseLevel) {
    EXPECT_EQ(texParameter(GL_TEXTURE_MAX_LEVEL), 7);
    EXPECT_EQ(texParameter(GL_TEXTURE_BASE_LEVEL), 0);
  }
  if (swizzle) {
    EXPECT_EQ(texParameter(GL_TEXTURE_SWIZZLE_R), GL_BLUE);
    EXPECT_EQ(texParameter(GL_TEXTURE_SWIZZLE_G), GL_ZERO);
    EXPECT_EQ(texParameter(GL_TEXTURE_SWIZZLE_A), GL_ONE);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadBack, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
