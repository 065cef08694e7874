// Synthesised alpha on the real GL: the arithmetic rules, the colour key, the
// callback, inputs that bring their own alpha, and chains built from the
// RGBA copy.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_test.h"
#include "core/stages.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

struct Rgb {
  unsigned char r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::string show(const Rgb& c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// An RGB file of `width` x (pixels / width) pixels, row by row.
Bytes rgbFile(const std::vector<Rgb>& pixels, std::uint32_t width) {
  PngImage img;
  img.width = width;
  img.height = static_cast<std::uint32_t>(pixels.size()) / width;
  img.colorType = 2;
  for (const Rgb& p : pixels) img.rows.insert(img.rows.end(), {p.r, p.g, p.b});
  return encodePng(img);
}


Rgb colourAt(const Level& level, std::size_t i) {
  return {level.rgba[i * 4], level.rgba[i * 4 + 1], level.rgba[i * 4 + 2]};
}

std::vector<unsigned> alphasOf(const Level& level) {
  std::vector<unsigned> out;
  for (std::size_t i = 3; i < level.rgba.size(); i += 4) out.push_back(level.rgba[i]);
  return out;
}

class AlphaTest : public GlTest {
 protected:
  // Loads `colours` with `mode` and returns the alpha each one gets, checking
  // on the way that the texture is RGBA, info.alpha is 8 and every colour
  // comes back unchanged. Each colour is loaded alone (a 1 x 1 image) and
  // all of them together (one image of 8 x n, padded with the last colour),
  // and must get the same alpha both ways.
  std::vector<unsigned> alphasFor(const std::vector<Rgb>& colours, tavix::AlphaMode mode) {
    std::vector<unsigned> alone;
    for (const Rgb& c : colours) {
      tavix::ImageInfo info{};
      EXPECT_EQ(loadBytes(rgbFile({c}, 1), 0, mode, &info), 1);
      EXPECT_EQ(info.alpha, 8);
      const Level level = readLevel(0);
      EXPECT_TRUE(hasClassicFormat(level, 4));
      EXPECT_EQ(colourAt(level, 0), c) << show(c);
      alone.push_back(level.rgba.at(3));
    }
    std::vector<Rgb> together = colours;
    while (together.size() % 8 != 0 || (together.size() / 8 & (together.size() / 8 - 1)) != 0)
      together.push_back(colours.back());
    tavix::ImageInfo info{};
    EXPECT_EQ(loadBytes(rgbFile(together, 8), 0, mode, &info), 1);
    EXPECT_EQ(info.alpha, 8);
    const Level level = readLevel(0);
    EXPECT_TRUE(hasClassicFormat(level, 4));
    EXPECT_EQ(level.width, 8);
    for (std::size_t i = 0; i < together.size(); ++i) {
      EXPECT_EQ(colourAt(level, i), together[i]) << "pixel " << i;
      const unsigned expected = alone[i < colours.size() ? i : colours.size() - 1];
      EXPECT_EQ(level.rgba[i * 4 + 3], expected) << show(together[i]) << " among others";
    }
    return alone;
  }
};

// The worked colours of each arithmetic rule, thresholds met exactly and
// just passed. Only the listed pairs are checked for each mode.
TEST_F(AlphaTest, ArithmeticModesGiveTheWorkedAlphas) {
  struct Case {
    tavix::AlphaMode mode;
    Rgb colour;
    unsigned alpha;
  };
  const Case cases[] = {
      {tavix::ALPHA_SUM, {100, 100, 55}, 255},  // s = 255, the threshold itself
      {tavix::ALPHA_SUM, {200, 100, 0}, 255},
      {tavix::ALPHA_SUM, {50, 50, 50}, 150},
      {tavix::ALPHA_SUM, {0, 0, 0}, 0},
      {tavix::ALPHA_SUM, {1, 2, 3}, 6},
      {tavix::ALPHA_SUM_HALF, {255, 255, 0}, 255},
      {tavix::ALPHA_SUM_HALF, {255, 254, 0}, 254},
      {tavix::ALPHA_SUM_HALF, {255, 255, 1}, 255},
      {tavix::ALPHA_SUM_HALF, {1, 2, 0}, 1},
      {tavix::ALPHA_SUM_THIRD, {255, 255, 255}, 255},
      {tavix::ALPHA_SUM_THIRD, {1, 1, 0}, 0},
      {tavix::ALPHA_SUM_THIRD, {100, 100, 55}, 85},
      {tavix::ALPHA_SUM_THIRD, {1, 2, 3}, 2},
      {tavix::ALPHA_SQUARES, {15, 5, 0}, 250},
      {tavix::ALPHA_SQUARES, {16, 0, 0}, 255},
      {tavix::ALPHA_SQUARES, {1, 2, 3}, 14},
      {tavix::ALPHA_SQUARES_HALF, {22, 5, 0}, 254},  // q = 509
      {tavix::ALPHA_SQUARES_HALF, {22, 6, 0}, 255},  // q = 520
      {tavix::ALPHA_SQUARES_HALF, {22, 5, 1}, 255},  // q = 510, the threshold
      {tavix::ALPHA_SQUARES_HALF, {1, 2, 3}, 7},
      {tavix::ALPHA_SQUARES_THIRD, {15, 15, 15}, 225},  // q = 675
      {tavix::ALPHA_SQUARES_THIRD, {16, 16, 16}, 255},  // q = 768
      {tavix::ALPHA_SQUARES_THIRD, {27, 6, 0}, 255},    // q = 765, the threshold
      {tavix::ALPHA_SQUARES_THIRD, {1, 2, 3}, 4},
      {tavix::ALPHA_MAGNITUDE, {3, 4, 0}, 5},
      {tavix::ALPHA_MAGNITUDE, {255, 0, 0}, 255},      // q = 65025
      {tavix::ALPHA_MAGNITUDE, {255, 1, 0}, 255},      // q = 65026
      {tavix::ALPHA_MAGNITUDE, {100, 100, 100}, 173},  // q = 30000
      {tavix::ALPHA_MAGNITUDE, {240, 80, 32}, 254},    // q = 65024
      {tavix::ALPHA_MAGNITUDE, {254, 0, 0}, 254},      // q = 64516
      {tavix::ALPHA_MAGNITUDE, {4, 2, 2}, 4},          // q = 24
      {tavix::ALPHA_MAGNITUDE, {255, 255, 255}, 255},
      {tavix::ALPHA_MAGNITUDE, {0, 0, 0}, 0},
  };
  for (tavix::AlphaMode mode = tavix::ALPHA_SUM; mode <= tavix::ALPHA_MAGNITUDE; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    std::vector<Rgb> colours;
    std::vector<unsigned> expected;
    for (const Case& c : cases) {
      if (c.mode != mode) continue;
      colours.push_back(c.colour);
      expected.push_back(c.alpha);
    }
    ASSERT_FALSE(colours.empty());
    EXPECT_EQ(alphasFor(colours, mode), expected);
  }
}

// The integer formula each arithmetic mode stands for, written out plainly.
unsigned formula(tavix::AlphaMode mode, unsigned r, unsigned g, unsigned b) {
  const unsigned s = r + g + b;
  const unsigned q = r * r + g * g + b * b;
  switch (mode) {
    case tavix::ALPHA_SUM: return s > 255 ? 255 : s;
    case tavix::ALPHA_SUM_HALF: return s > 510 ? 255 : s / 2;
    case tavix::ALPHA_SUM_THIRD: return s / 3;
    case tavix::ALPHA_SQUARES: return q > 255 ? 255 : q;
    case tavix::ALPHA_SQUARES_HALF: return q > 510 ? 255 : q / 2;
    case tavix::ALPHA_SQUARES_THIRD: return q > 765 ? 255 : q / 3;
    case tavix::ALPHA_MAGNITUDE: {
      if (q > 65025) return 255;
      unsigned n = 0;
      while ((n + 1) * (n + 1) <= q) ++n;
      return n;
    }
    default: return 1000;
  }
}

// One pixel for every value of s (0..765) and for every value of q up to
// 65025 that a colour can have, padded to 256 x 256 with white: every mode
// must give exactly its formula, loaded as one image and pixel by pixel.
TEST_F(AlphaTest, EveryReachableSumAndSumOfSquaresFollowsTheFormula) {
  std::vector<Rgb> pixels;
  for (unsigned s = 0; s <= 765; ++s) {
    const unsigned r = s < 255 ? s : 255;
    const unsigned g = s - r < 255 ? s - r : 255;
    pixels.push_back({static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                      static_cast<unsigned char>(s - r - g)});
  }
  std::vector<bool> seen(65026, false);
  for (unsigned r = 0; r < 256; ++r)
    for (unsigned g = 0; g <= r; ++g)
      for (unsigned b = 0; b <= g; ++b) {
        const unsigned q = r * r + g * g + b * b;
        if (q > 65025 || seen[q]) continue;
        seen[q] = true;
        pixels.push_back({static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                          static_cast<unsigned char>(b)});
      }
  ASSERT_LE(pixels.size(), 65536u);
  pixels.resize(65536, Rgb{255, 255, 255});
  const Bytes file = rgbFile(pixels, 256);
  std::vector<unsigned char> rgb;
  for (const Rgb& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});

  for (tavix::AlphaMode mode = tavix::ALPHA_SUM; mode <= tavix::ALPHA_MAGNITUDE; ++mode) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    ASSERT_EQ(loadBytes(file, 0, mode), 1);
    const Level level = readLevel(0);
    ASSERT_EQ(level.rgba.size(), pixels.size() * 4);
    int wrong = 0;
    for (std::size_t i = 0; i < pixels.size() && wrong < 5; ++i) {
      const Rgb& p = pixels[i];
      const unsigned want = formula(mode, p.r, p.g, p.b);
      const tavix::detail::Buffer lone = tavix::detail::synthesizeAlpha(&rgb[i * 3], 1, mode);
      ASSERT_TRUE(lone);
      if (colourAt(level, i) == p && level.rgba[i * 4 + 3] == want && lone.get()[3] == want)
        continue;
      ++wrong;
      ADD_FAILURE() << show(p) << ": want " << want << ", in the image "
                    << unsigned{level.rgba[i * 4 + 3]} << ", alone " << unsigned{lone.get()[3]};
    }
  }
}

TEST_F(AlphaTest, ColourKeyClearsExactlyTheKeyByItsLowEightBits) {
  EXPECT_EQ(alphasFor({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {255, 255, 255}, {1, 2, 3}},
                      tavix::ALPHA_COLOR_KEY),
            (std::vector<unsigned>{0, 255, 255, 255, 255, 255}))
      << "default key: black";

  tavix::setColorKey(257, 258, 259);
  EXPECT_EQ(alphasFor({{1, 2, 3}, {1, 2, 4}, {0, 0, 0}, {2, 2, 3}, {1, 3, 3}},
                      tavix::ALPHA_COLOR_KEY),
            (std::vector<unsigned>{0, 255, 255, 255, 255}))
      << "(257, 258, 259) keys (1, 2, 3), and black is no longer the key";

  tavix::setColorKey(255, 255, 255);
  EXPECT_EQ(alphasFor({{255, 255, 255}, {255, 255, 254}, {0, 0, 0}}, tavix::ALPHA_COLOR_KEY),
            (std::vector<unsigned>{0, 255, 255}));
}

TEST_F(AlphaTest, DefaultCallbackMakesAnOpaqueRgbaTexture) {
  EXPECT_EQ(alphasFor({{0, 0, 0}, {10, 20, 30}, {255, 255, 255}, {128, 0, 64}},
                      tavix::ALPHA_FROM_CALLBACK),
            (std::vector<unsigned>{255, 255, 255, 255}));
}

// Every call the recording callback sees, in order; it answers with red.
std::vector<Rgb> calls;
std::uint8_t recordAndReturnRed(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  calls.push_back({red, green, blue});
  return red;
}

// A 3 x 2 image fitted to 4 x 2 and darkened by VIEWING_GAMMA=2.2: the
// callback is called once per fitted pixel, in pixel order, with red, green
// and blue as the texture holds them, and its result is the alpha.
TEST_F(AlphaTest, CallbackSeesRedGreenBlueAfterGammaAndFitting) {
  const Bytes file = rgbFile({{128, 64, 192}, {255, 0, 128}, {64, 192, 0},
                              {192, 128, 64}, {0, 255, 64}, {128, 128, 255}},
                             3);
  setenv("VIEWING_GAMMA", "2.2", 1);
  tavix::setAlphaCallback(recordAndReturnRed);
  calls.clear();
  tavix::ImageInfo info{};
  ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_CALLBACK, &info), 1);
  EXPECT_EQ(info.width, 3);
  EXPECT_EQ(info.alpha, 8);
  const Level level = readLevel(0);
  ASSERT_EQ(level.width, 4);
  ASSERT_EQ(level.height, 2);
  EXPECT_TRUE(hasClassicFormat(level, 4));
  ASSERT_EQ(calls.size(), 8u) << "once per fitted pixel";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i], colourAt(level, i)) << "call " << i;
    EXPECT_EQ(level.rgba[i * 4 + 3], calls[i].r) << "pixel " << i;
  }
  // Gamma corrected (128 -> 56, 64 -> 12, 192 -> 137), columns 0, 0, 1, 2.
  EXPECT_EQ(calls[0], (Rgb{56, 12, 137}));
  EXPECT_EQ(calls[1], (Rgb{56, 12, 137}));
  EXPECT_EQ(calls[2], (Rgb{255, 0, 56}));
  EXPECT_EQ(calls[3], (Rgb{12, 137, 0}));

  tavix::setAlphaCallback(nullptr);
  calls.clear();
  ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_CALLBACK), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(alphasOf(readLevel(0)), std::vector<unsigned>(8, 255)) << "null restores the default";
}

// Files with their own alpha channel, grey files and palette files: the
// file's alpha is dropped and the synthesised one takes its place.
TEST_F(AlphaTest, OtherColourTypesGetOnlyTheSynthesisedAlpha) {
  struct Case {
    const char* what;
    PngImage png;
    tavix::AlphaMode mode;
    std::vector<unsigned char> rgba;
  };
  auto image = [](int colorType, Bytes rows, Bytes palette = {}) {
    PngImage img;
    img.width = 2;
    img.height = 2;
    img.colorType = colorType;
    img.rows = std::move(rows);
    img.palette = std::move(palette);
    return img;
  };
  const Case cases[] = {
      {"grey", image(0, {0, 90, 200, 255}), tavix::ALPHA_SUM_THIRD,
       {0, 0, 0, 0, 90, 90, 90, 90, 200, 200, 200, 200, 255, 255, 255, 255}},
      {"grey with alpha", image(4, {0, 255, 90, 7, 200, 0, 255, 128}), tavix::ALPHA_SUM_THIRD,
       {0, 0, 0, 0, 90, 90, 90, 90, 200, 200, 200, 200, 255, 255, 255, 255}},
      {"grey with alpha", image(4, {0, 255, 90, 0, 200, 0, 255, 128}), tavix::ALPHA_COLOR_KEY,
       {0, 0, 0, 0, 90, 90, 90, 255, 200, 200, 200, 255, 255, 255, 255, 255}},
      {"RGBA", image(6, {1, 2, 3, 9, 0, 0, 0, 200, 200, 100, 0, 0, 50, 50, 50, 1}),
       tavix::ALPHA_SUM, {1, 2, 3, 6, 0, 0, 0, 0, 200, 100, 0, 255, 50, 50, 50, 150}},
      {"RGBA", image(6, {1, 2, 3, 9, 0, 0, 0, 200, 200, 100, 0, 0, 50, 50, 50, 1}),
       tavix::ALPHA_COLOR_KEY, {1, 2, 3, 255, 0, 0, 0, 0, 200, 100, 0, 255, 50, 50, 50, 255}},
      {"RGBA", image(6, {3, 4, 0, 0, 0, 0, 0, 255, 255, 0, 0, 17, 100, 100, 100, 255}),
       tavix::ALPHA_MAGNITUDE, {3, 4, 0, 5, 0, 0, 0, 0, 255, 0, 0, 255, 100, 100, 100, 173}},
      {"palette", image(3, {0, 1, 1, 2}, {0, 0, 0, 100, 100, 55, 50, 50, 50}), tavix::ALPHA_SUM,
       {0, 0, 0, 0, 100, 100, 55, 255, 100, 100, 55, 255, 50, 50, 50, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(c.mode));
    tavix::ImageInfo info{};
    ASSERT_EQ(loadBytes(encodePng(c.png), 0, c.mode, &info), 1);
    EXPECT_EQ(info.alpha, 8);
    const Level level = readLevel(0);
    EXPECT_TRUE(hasClassicFormat(level, 4));
    EXPECT_EQ(level.rgba, c.rgba);
  }
}

// Both builder modes hand the RGBA copy to the chain: level 0 carries the
// synthesised alpha and every later level halves colour and alpha alike (the
// alpha is averaged or picked, not synthesised again: the first block's mean
// colour (63, 63, 63) would have a sum of 189, its mean alpha is 63).
TEST_F(AlphaTest, BuilderModesChainTheRgbaCopy) {
  const Bytes file = rgbFile({{255, 255, 255}, {0, 0, 0}, {200, 0, 0}, {0, 100, 0},
                              {0, 0, 0}, {0, 0, 0}, {40, 0, 0}, {10, 0, 0}},
                             4);
  const std::vector<unsigned char> level0 = {255, 255, 255, 255, 0, 0, 0, 0, 200, 0, 0, 200,
                                             0, 100, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0,
                                             40, 0, 0, 40, 10, 0, 0, 10};
  struct Case {
    tavix::MipmapMode mip;
    std::vector<std::vector<unsigned char>> levels;
  };
  const Case cases[] = {
      {tavix::MIP_BUILD_AVERAGED,
       {level0, {63, 63, 63, 63, 62, 25, 0, 87}, {62, 44, 31, 75}}},
      {tavix::MIP_BUILD_SUBSAMPLED,
       {level0, {255, 255, 255, 255, 200, 0, 0, 200}, {255, 255, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mipmap mode " + std::to_string(c.mip));
    tavix::ImageInfo info{};
    ASSERT_EQ(loadBytes(file, c.mip, tavix::ALPHA_SUM, &info), 1);
    EXPECT_EQ(info.alpha, 8);
    const std::vector<Level> levels = readAllLevels();
    ASSERT_EQ(levels.size(), 3u);
    const GLint sides[3][2] = {{4, 2}, {2, 1}, {1, 1}};
    for (std::size_t i = 0; i < levels.size(); ++i) {
      EXPECT_EQ(levels[i].width, sides[i][0]) << "level " << i;
      EXPECT_EQ(levels[i].height, sides[i][1]) << "level " << i;
      EXPECT_TRUE(hasClassicFormat(levels[i], 4)) << "level " << i;
      EXPECT_EQ(levels[i].rgba, c.levels[i]) << "level " << i;
    }
    glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }

  // A level of its own: only that level, RGBA.
  ASSERT_EQ(loadBytes(file, 2, tavix::ALPHA_SUM), 1);
  EXPECT_EQ(readLevel(0).width, 0);
  const Level two = readLevel(2);
  EXPECT_TRUE(hasClassicFormat(two, 4));
  EXPECT_EQ(two.rgba, level0);
}

}  // namespace
