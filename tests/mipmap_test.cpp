// The in-house mipmap chain on the real GL: every level of averaged and
// subsampled chains read back and compared with a halving written here from
// the rules (three cases by shape, truncating integer means), and halveImage
// alone on odd sides, in and out of place, with buffers of the exact size so
// the sanitizer run catches any read past the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_test.h"
#include "core/stages.h"
#include "gl/caps.h"
#include "gl/upload.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

// An image of c bytes per pixel, rows packed, top row first.
struct Pixels {
  int w = 0;
  int h = 0;
  int c = 0;
  std::vector<unsigned char> bytes;
  unsigned at(int x, int y, int k) const {
    return bytes[(static_cast<std::size_t>(y) * w + x) * c + k];
  }
};

Pixels noise(int w, int h, int c, unsigned seed) {
  Pixels p{w, h, c, std::vector<unsigned char>(static_cast<std::size_t>(w) * h * c)};
  for (unsigned char& b : p.bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  return p;
}

// The level below p, case by case: 2 x 2 blocks while both sides are at
// least 2, horizontal pairs in a single row, vertical pairs in a single
// column. The last block of an odd side takes its last pixel again.
Pixels nextLevel(const Pixels& p, bool averaged) {
  Pixels out{p.w > 1 ? (p.w + 1) / 2 : 1, p.h > 1 ? (p.h + 1) / 2 : 1, p.c, {}};
  for (int y = 0; y < out.h; ++y) {
    for (int x = 0; x < out.w; ++x) {
      const int x0 = 2 * x, x1 = std::min(2 * x + 1, p.w - 1);
      const int y0 = 2 * y, y1 = std::min(2 * y + 1, p.h - 1);
      for (int k = 0; k < p.c; ++k) {
        unsigned v;
        if (!averaged)
          v = p.at(x0, y0, k);
        else if (p.w >= 2 && p.h >= 2)
          v = (p.at(x0, y0, k) + p.at(x1, y0, k) + p.at(x0, y1, k) + p.at(x1, y1, k)) / 4;
        else if (p.h == 1)
          v = (p.at(x0, 0, k) + p.at(x1, 0, k)) / 2;
        else
          v = (p.at(0, y0, k) + p.at(0, y1, k)) / 2;
        out.bytes.push_back(static_cast<unsigned char>(v));
      }
    }
  }
  return out;
}

std::vector<Pixels> expectedChain(const Pixels& level0, bool averaged) {
  std::vector<Pixels> chain{level0};
  while (chain.back().w > 1 || chain.back().h > 1)
    chain.push_back(nextLevel(chain.back(), averaged));
  return chain;
}

// As glGetTexImage returns it: RGBA, alpha 255 for an RGB level.
std::vector<unsigned char> asRgba(const Pixels& p) {
  std::vector<unsigned char> rgba;
  for (std::size_t i = 0; i < p.bytes.size(); i += p.c) {
    rgba.insert(rgba.end(), p.bytes.begin() + i, p.bytes.begin() + i + 3);
    rgba.push_back(p.c == 4 ? p.bytes[i + 3] : 255);
  }
  return rgba;
}

std::string sides(const std::vector<Level>& levels) {
  std::string s;
  for (const Level& l : levels)
    s += (s.empty() ? "" : " ") + std::to_string(l.width) + "x" + std::to_string(l.height);
  return s;
}

// Compares every level the bound texture holds with the expected chain.
void expectTextureHolds(const std::vector<Pixels>& chain) {
  const std::vector<Level> levels = readAllLevels();
  ASSERT_EQ(levels.size(), chain.size()) << sides(levels);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    EXPECT_EQ(levels[i].width, chain[i].w);
    EXPECT_EQ(levels[i].height, chain[i].h);
    EXPECT_TRUE(hasClassicFormat(levels[i], chain[i].c));
    EXPECT_EQ(levels[i].rgba, asRgba(chain[i]));
  }
}


Bytes encode(const Pixels& p) {
  PngImage img;
  img.width = static_cast<std::uint32_t>(p.w);
  img.height = static_cast<std::uint32_t>(p.h);
  img.colorType = p.c == 4 ? 6 : 2;
  img.rows = p.bytes;
  return encodePng(img);
}

// Loads with the default gamma, which leaves samples as the file has them.
class MipmapTest : public GlTest {
 protected:

  // A new texture object for each chain, so no level of an earlier one stays.
  void freshTexture() {
    glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }

  // Loads p as a chain into a fresh texture (RGBA files with their own
  // alpha); the load must succeed without a GL error.
  void loadChain(const Pixels& p, tavix::MipmapMode mode) {
    freshTexture();
    tavix::ImageInfo info{};
    ASSERT_EQ(loadBytes(encode(p), mode, p.c == 4 ? tavix::ALPHA_FROM_FILE : tavix::ALPHA_NONE,
                        &info),
              1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(info.alpha, p.c == 4 ? 8 : 0);
  }
};

TEST_F(MipmapTest, ChainsHoldEveryLevelFromZeroDownToOneByOne) {
  struct Case {
    int w, h;
    const char* sides;  // level by level, from level 0
  };
  const Case cases[] = {
      {1, 1, "1x1"},
      {2, 1, "2x1 1x1"},
      {2, 2, "2x2 1x1"},
      {4, 1, "4x1 2x1 1x1"},
      {1, 8, "1x8 1x4 1x2 1x1"},
      {16, 2, "16x2 8x1 4x1 2x1 1x1"},
      {8, 8, "8x8 4x4 2x2 1x1"},
      {2, 32, "2x32 1x16 1x8 1x4 1x2 1x1"},
      {256, 64, "256x64 128x32 64x16 32x8 16x4 8x2 4x1 2x1 1x1"},
  };
  for (const Case& c : cases) {
    for (int components : {3, 4}) {
      for (tavix::MipmapMode mode : {tavix::MIP_BUILD_AVERAGED, tavix::MIP_BUILD_SUBSAMPLED}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " components " +
                     std::to_string(components) + " mode " + std::to_string(mode));
        const Pixels p = noise(c.w, c.h, components, static_cast<unsigned>(c.w * 31 + c.h));
        loadChain(p, mode);
        EXPECT_EQ(sides(readAllLevels()), c.sides);
        expectTextureHolds(expectedChain(p, mode == tavix::MIP_BUILD_AVERAGED));
      }
    }
  }
}

TEST_F(MipmapTest, TwoByTwoGivesTheTruncatedMeanOrTheTopLeftPixel) {
  struct Case {
    std::vector<unsigned char> rgb;  // four pixels: top-left, top-right, bottom-left, bottom-right
    tavix::MipmapMode mode;
    std::vector<unsigned char> level1;
  };
  const Case cases[] = {
      {{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255},
       tavix::MIP_BUILD_AVERAGED, {191, 191, 191, 255}},
      {{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255},
       tavix::MIP_BUILD_SUBSAMPLED, {0, 0, 0, 255}},
      // 1 + 2 + 2 + 2 = 7 and 254 + 255 * 3 = 1019: both quotients truncate.
      {{1, 254, 9, 2, 255, 9, 2, 255, 9, 2, 255, 10},
       tavix::MIP_BUILD_AVERAGED, {1, 254, 9, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    loadChain(Pixels{2, 2, 3, c.rgb}, c.mode);
    const std::vector<Level> levels = readAllLevels();
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].width, 1);
    EXPECT_EQ(levels[1].height, 1);
    EXPECT_EQ(levels[1].rgba, c.level1);
  }
}

TEST_F(MipmapTest, SingleRowsAndColumnsHalveByPairs) {
  // Four RGBA pixels in a row, then the same four in a column.
  const std::vector<unsigned char> four = {10, 0, 255, 1, 13, 1, 254, 2,
                                           200, 100, 0, 3, 255, 101, 1, 6};
  for (const bool column : {false, true}) {
    SCOPED_TRACE(column ? "1x4" : "4x1");
    const Pixels p{column ? 1 : 4, column ? 4 : 1, 4, four};
    loadChain(p, tavix::MIP_BUILD_AVERAGED);
    const std::vector<Level> levels = readAllLevels();
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1].rgba, (std::vector<unsigned char>{11, 0, 254, 1, 227, 100, 0, 4}));
    EXPECT_EQ(levels[2].rgba, (std::vector<unsigned char>{119, 50, 127, 2}));
    loadChain(p, tavix::MIP_BUILD_SUBSAMPLED);
    const std::vector<Level> picked = readAllLevels();
    ASSERT_EQ(picked.size(), 3u);
    EXPECT_EQ(picked[1].rgba, (std::vector<unsigned char>{10, 0, 255, 1, 200, 100, 0, 3}));
    EXPECT_EQ(picked[2].rgba, (std::vector<unsigned char>{10, 0, 255, 1}));
  }
}

TEST_F(MipmapTest, RgbaFileWithoutItsAlphaGivesAnRgbChain) {
  const Pixels rgba = noise(8, 4, 4, 99);
  Pixels rgb{8, 4, 3, {}};
  for (std::size_t i = 0; i < rgba.bytes.size(); i += 4)
    rgb.bytes.insert(rgb.bytes.end(), rgba.bytes.begin() + i, rgba.bytes.begin() + i + 3);
  tavix::ImageInfo info{};
  ASSERT_EQ(loadBytes(encode(rgba), tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, &info), 1);
  EXPECT_EQ(info.alpha, 0);
  expectTextureHolds(expectedChain(rgb, true));
}

TEST_F(MipmapTest, OddSidesUploadTheSidesTheHalvingWrote) {
  // Reached only with a maximum texture size that is not a power of two;
  // the chain builder must stay exact and in bounds there too.
  if (testContextKind() == ContextKind::Es20)
    GTEST_SKIP() << "ES 2.0 lets levels above 0 be read only in a chain that halves as its own "
                    "rule has it (rounded down); these halve rounded up";
  struct Case {
    int w, h, c;
    bool averaged;
    const char* sides;
  };
  const Case cases[] = {
      {3, 5, 3, true, "3x5 2x3 1x2 1x1"},
      {5, 3, 4, false, "5x3 3x2 2x1 1x1"},
      {7, 1, 3, true, "7x1 4x1 2x1 1x1"},
      {1, 3, 4, true, "1x3 1x2 1x1"},
      {37, 13, 3, true, "37x13 19x7 10x4 5x2 3x1 2x1 1x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sides);
    const Pixels p = noise(c.w, c.h, c.c, 7u + static_cast<unsigned>(c.w));
    freshTexture();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const GLenum format = c.c == 4 ? GL_RGBA : GL_RGB;
    if (isLegacyKind(testContextKind())) {
      EXPECT_EQ(tavix::detail::uploadMipmapChain(c.c, c.w, c.h, format, p.bytes.data(), c.averaged),
                1);
    } else {
      // The classic component count is no internal format here: the
      // kind's own, from the tests' table.
      tavix::detail::TextureFormat f;
      f.channels = c.c;
      f.internalFormat = classicInternalFormat(c.c);
      f.format = format;
      f.type = GL_UNSIGNED_BYTE;
      EXPECT_EQ(tavix::detail::uploadChain(f, c.w, c.h, p.bytes.data(), c.averaged), 1);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(sides(readAllLevels()), c.sides);
    expectTextureHolds(expectedChain(p, c.averaged));
  }
}

// halveImage alone. Buffers are allocated at their exact sizes, so a read
// past the image or a write past the level shows under the sanitizers, and
// a read past a row shows in the bytes.
TEST(HalveImage, OddSidesReuseTheLastPixelInAndOutOfPlace) {
  // Wide rows too, so the vectorised steps, their tails and the odd last
  // block meet in one row.
  const int shapes[][2] = {{3, 3},  {5, 1},  {1, 7},  {3, 2},  {2, 3},  {7, 5},  {5, 4},
                           {4, 5},  {3, 1},  {1, 3},  {9, 2},  {6, 6},  {11, 3}, {13, 1},
                           {10, 2}, {21, 5}, {24, 3}, {33, 1}, {1, 33}, {40, 9}};
  for (const auto& s : shapes) {
    for (int c : {3, 4}) {
      for (bool averaged : {true, false}) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " components " +
                     std::to_string(c) + (averaged ? " averaged" : " subsampled"));
        const Pixels p = noise(s[0], s[1], c, static_cast<unsigned>(s[0] * 7 + s[1] + c));
        const Pixels want = nextLevel(p, averaged);

        std::vector<unsigned char> dst(want.bytes.size(), 0xEE);
        EXPECT_EQ(tavix::detail::halveImage(c, p.w, p.h, p.bytes.data(), dst.data(), averaged), 1);
        EXPECT_EQ(dst, want.bytes);

        std::vector<unsigned char> inPlace = p.bytes;
        EXPECT_EQ(tavix::detail::halveImage(c, p.w, p.h, inPlace.data(), inPlace.data(), averaged),
                  1);
        inPlace.resize(want.bytes.size());
        EXPECT_EQ(inPlace, want.bytes);
      }
    }
  }
}

TEST(HalveImage, LastBlockOfAnOddSideIsAveragedWithItself) {
  // A 3 x 3 grey image as RGB: the right column and the bottom row have no
  // partners, so they pair with themselves.
  const unsigned char grey[9] = {0, 4, 8, 12, 16, 20, 24, 28, 33};
  std::vector<unsigned char> src;
  for (unsigned char g : grey) src.insert(src.end(), {g, g, g});
  std::vector<unsigned char> dst(2 * 2 * 3);
  ASSERT_EQ(tavix::detail::halveImage(3, 3, 3, src.data(), dst.data(), true), 1);
  EXPECT_EQ(dst, (std::vector<unsigned char>{8, 8, 8, 14, 14, 14, 26, 26, 26, 33, 33, 33}));

  // A row of 5: the last output pixel is the last input pixel.
  const std::vector<unsigned char> row = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 200, 201, 202};
  std::vector<unsigned char> out(3 * 3);
  ASSERT_EQ(tavix::detail::halveImage(3, 5, 1, row.data(), out.data(), true), 1);
  EXPECT_EQ(out, (std::vector<unsigned char>{2, 3, 4, 8, 9, 10, 200, 201, 202}));
}

TEST(HalveImage, WritesNothingForOneByOneOrAnEmptySide) {
  const std::vector<unsigned char> src(4, 77);
  const int shapes[][2] = {{1, 1}, {0, 4}, {4, 0}, {-2, 2}, {2, -2}, {0, 0}};
  for (const auto& s : shapes) {
    for (bool averaged : {true, false}) {
      std::vector<unsigned char> dst(4, 0xEE);
      EXPECT_EQ(tavix::detail::halveImage(4, s[0], s[1], src.data(), dst.data(), averaged), 0)
          << s[0] << "x" << s[1];
      EXPECT_EQ(dst, std::vector<unsigned char>(4, 0xEE));
    }
  }
}

}  // namespace
