// Fitting any image to power-of-two sides within the GL's maximum, and the
// nearest-neighbour picks that go with it: the stage functions directly, then
// whole loads on the real GL read back pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "allocation_watch.h"
#include "gl_test.h"
#include "core/stages.h"
#include "gl/caps.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;
using tavix::detail::fitTextureSize;
using tavix::detail::largestPowerOfTwoAtMost;
using tavix::detail::maxTextureSize;
using tavix::detail::resampleNearest;

namespace {

constexpr std::int32_t kP23 = std::int32_t{1} << 23;
constexpr std::int32_t kP30 = std::int32_t{1} << 30;
constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kIntMin = std::numeric_limits<std::int32_t>::min();

// The nearest-neighbour pick in exact integer arithmetic: the expectation
// every resampled side is checked against.
std::int32_t pick(std::int32_t i, std::int32_t srcSide, std::int32_t dstSide) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(i) * srcSide / dstSide);
}

std::vector<unsigned char> nearest(const std::vector<unsigned char>& src, int bpp, int sw, int sh,
                                   int dw, int dh) {
  std::vector<unsigned char> out;
  out.reserve(static_cast<std::size_t>(dw) * dh * bpp);
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) {
      const std::size_t at = (static_cast<std::size_t>(pick(i, sh, dh)) * sw + pick(j, sw, dw)) * bpp;
      out.insert(out.end(), src.begin() + at, src.begin() + at + bpp);
    }
  return out;
}

// Destination indices j whose pick a product rounded to a 32-bit float would
// get wrong (it rounds j * step up to the next whole number).
std::vector<std::int32_t> floatMisses(std::int32_t srcSide, std::int32_t dstSide) {
  const float step = static_cast<float>(static_cast<double>(srcSide) / dstSide);
  std::vector<std::int32_t> misses;
  for (std::int32_t j = 0; j < dstSide; ++j) {
    volatile float product = static_cast<float>(j) * step;
    if (static_cast<std::int32_t>(product) != pick(j, srcSide, dstSide)) misses.push_back(j);
  }
  return misses;
}

// Restores the maximum a test set, so cases stay independent in one process.
class MaxTextureSize : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = maxTextureSize; }
  void TearDown() override { maxTextureSize = saved_; }
  std::int32_t saved_ = 0;
};

using FitTextureSize = MaxTextureSize;

TEST_F(FitTextureSize, RoundsUpToAPowerOfTwoAndCutsToTheMaximum) {
  struct Case {
    std::int32_t maximum, side, fitted;
  };
  const Case cases[] = {
      {1024, 0, 1},        {1024, 1, 1},          {1024, 2, 2},         {1024, 3, 4},
      {1024, 300, 512},    {1024, 512, 512},      {1024, 513, 1024},    {1024, 1024, 1024},
      {1024, 1025, 1024},  {1024, 1500, 1024},    {1024, -1, 1},        {1024, kIntMin, 1},
      {1024, kIntMax, 1024},
      // Powers are tried up to 2^23 only; a larger side becomes the maximum.
      {kP30, kP23 - 1, kP23}, {kP30, kP23, kP23},  {kP30, kP23 + 1, kP30}, {kP30, kP30, kP30},
      {kP30, kIntMax, kP30},
  };
  for (const Case& c : cases) {
    maxTextureSize = c.maximum;
    EXPECT_EQ(fitTextureSize(c.side), c.fitted) << "side " << c.side << ", maximum " << c.maximum;
  }
}

// A GL maximum that is not a power of two is rounded down before use, so no
// fitted side is ever above what the GL accepts, nor other than a power of two.
TEST_F(FitTextureSize, MaximumThatIsNoPowerOfTwoIsRoundedDown) {
  const std::pair<std::int32_t, std::int32_t> rounded[] = {
      {1, 1},       {2, 2},         {3, 2},         {1000, 512},  {1023, 512},
      {1024, 1024}, {16383, 8192},  {16384, 16384}, {kIntMax, kP30}, {0, 0},
      {-5, 0},      {kIntMin, 0}};
  for (const auto& r : rounded)
    EXPECT_EQ(largestPowerOfTwoAtMost(r.first), r.second) << r.first;

  for (std::int32_t glMaximum : {3, 1000, 3000, 4095, 16383, kIntMax}) {
    maxTextureSize = largestPowerOfTwoAtMost(glMaximum);
    std::vector<std::int32_t> sides = {0, 1, glMaximum - 1, glMaximum, kIntMax};
    for (std::int64_t n = 2; n <= glMaximum; n *= 2) {
      const auto side = static_cast<std::int32_t>(n);
      sides.insert(sides.end(), {side - 1, side, side + 1});
    }
    for (std::int32_t n : sides) {
      const std::int32_t fitted = fitTextureSize(n);
      EXPECT_LE(fitted, glMaximum) << "side " << n << ", GL maximum " << glMaximum;
      EXPECT_EQ(fitted & (fitted - 1), 0) << fitted << " is no power of two";
      EXPECT_GE(fitted, 1);
    }
  }
}

// ---- resampleNearest on its own.

// Every pixel says where it came from: x in bytes 0 and 1, y in 2 and 3.
std::vector<unsigned char> coordinateImage(std::int32_t w, std::int32_t h) {
  std::vector<unsigned char> img;
  img.reserve(static_cast<std::size_t>(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      img.insert(img.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(x >> 8),
                             static_cast<unsigned char>(y), static_cast<unsigned char>(y >> 8)});
  return img;
}

TEST(ResampleNearest, PicksTheSourceIndicesOfEachSide) {
  struct Case {
    std::int32_t sw, sh, dw, dh;
    std::vector<std::int32_t> columns, rows;
  };
  const Case cases[] = {
      {3, 1, 4, 1, {0, 0, 1, 2}, {0}},
      {5, 5, 8, 8, {0, 0, 1, 1, 2, 3, 3, 4}, {0, 0, 1, 1, 2, 3, 3, 4}},
      {1, 3, 1, 4, {0}, {0, 0, 1, 2}},
      {2048, 2, 1024, 2, {}, {0, 1}},  // columns: every second, from 0
      {4, 4, 1, 1, {0}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    std::vector<std::int32_t> columns = c.columns;
    if (columns.empty())
      for (std::int32_t j = 0; j < c.dw; ++j) columns.push_back(2 * j);
    const std::vector<unsigned char> src = coordinateImage(c.sw, c.sh);
    std::vector<unsigned char> dst(static_cast<std::size_t>(c.dw) * c.dh * 4, 0xEE);
    ASSERT_EQ(resampleNearest(4, src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh), 1);
    for (std::int32_t i = 0; i < c.dh; ++i)
      for (std::int32_t j = 0; j < c.dw; ++j) {
        const unsigned char* p = &dst[(static_cast<std::size_t>(i) * c.dw + j) * 4];
        ASSERT_EQ(p[0] | p[1] << 8, columns[j]) << "column " << j;
        ASSERT_EQ(p[2] | p[3] << 8, c.rows[i]) << "row " << i;
      }
  }
}

// Sides above 2^14 shrunk to 1024: each pick is (j * side) / 1024, also where
// j * side / 1024 lies just below a whole number, which a product rounded to a
// float would carry over to the next source pixel.
TEST(ResampleNearest, WideAndTallSourcesKeepTheExactIntegerPick) {
  for (std::int32_t side : {24577, 32769, 40961, 99999}) {
    SCOPED_TRACE(side);
    const std::vector<std::int32_t> misses = floatMisses(side, 1024);
    ASSERT_FALSE(misses.empty()) << "the case must tell double from float products";
    const std::vector<unsigned char> wide = coordinateImage(side, 1);
    std::vector<unsigned char> dst(1024 * 4);
    ASSERT_EQ(resampleNearest(4, wide.data(), side, 1, dst.data(), 1024, 1), 1);
    for (std::int32_t j = 0; j < 1024; ++j)
      ASSERT_EQ(dst[j * 4] | dst[j * 4 + 1] << 8, pick(j, side, 1024) & 0xFFFF) << "column " << j;

    const std::vector<unsigned char> tall = coordinateImage(1, side);
    ASSERT_EQ(resampleNearest(4, tall.data(), 1, side, dst.data(), 1, 1024), 1);
    for (std::int32_t i = 0; i < 1024; ++i)
      ASSERT_EQ(dst[i * 4 + 2] | dst[i * 4 + 3] << 8, pick(i, side, 1024) & 0xFFFF) << "row " << i;
  }
}

// Every pixel width (the common ones and any other), upscaled and downscaled,
// with long runs of consecutive source pixels and with repeats and skips:
// byte for byte the exact nearest-neighbour image, and nothing written past
// the destination.
TEST(ResampleNearest, MatchesTheIntegerPicksForEveryPixelWidth) {
  const std::pair<std::int32_t, std::int32_t> sides[] = {
      {1, 1}, {1, 16}, {3, 4}, {5, 8}, {7, 16}, {16, 16}, {17, 16}, {31, 16}, {100, 64},
      {513, 1024}, {1000, 1024}, {1023, 1024}, {2048, 1024}, {3000, 1024}, {20, 512}};
  unsigned seed = 7;
  for (int bpp : {1, 2, 3, 4, 5}) {
    for (const auto& x : sides) {
      for (const auto& y : {std::pair<std::int32_t, std::int32_t>{3, 4}, {9, 2}, {1, 2}}) {
        SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(x.first) + "x" +
                     std::to_string(y.first) + " -> " + std::to_string(x.second) + "x" +
                     std::to_string(y.second));
        std::vector<unsigned char> src(static_cast<std::size_t>(x.first) * y.first * bpp);
        for (auto& b : src) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
        const std::size_t size = static_cast<std::size_t>(x.second) * y.second * bpp;
        std::vector<unsigned char> dst(size + 16, 0xA5);
        ASSERT_EQ(resampleNearest(bpp, src.data(), x.first, y.first, dst.data(), x.second, y.second),
                  1);
        EXPECT_EQ(std::vector<unsigned char>(dst.begin(), dst.begin() + size),
                  nearest(src, bpp, x.first, y.first, x.second, y.second));
        EXPECT_EQ(std::vector<unsigned char>(dst.begin() + size, dst.end()),
                  std::vector<unsigned char>(16, 0xA5));
      }
    }
  }
}

// Beyond 2^24 source pixels the float step is no longer exact, and j * step
// for the last destination pixel can land one past the last source pixel;
// the pick stays on the last one instead of reading past the source.
TEST(ResampleNearest, PickNeverLeavesTheSource) {
  const std::int32_t side = (std::int32_t{1} << 25) + 6;
  const std::int32_t fitted = std::int32_t{1} << 25;
  const float step = static_cast<float>(static_cast<double>(side) / fitted);
  ASSERT_GE(static_cast<double>(fitted - 1) * step, static_cast<double>(side))
      << "the case must overshoot";

  std::vector<unsigned char> src(static_cast<std::size_t>(side) + 1);
  for (std::size_t k = 0; k < src.size(); ++k) src[k] = static_cast<unsigned char>(k % 251);
  src[side - 1] = 0x11;
  src[side] = 0x99;  // one past the source: never to be picked
  std::vector<unsigned char> dst(static_cast<std::size_t>(fitted));
  ASSERT_EQ(resampleNearest(1, src.data(), side, 1, dst.data(), fitted, 1), 1);
  EXPECT_EQ(dst[0], src[0]);
  EXPECT_EQ(dst[fitted - 1], 0x11) << "last column";
  ASSERT_EQ(resampleNearest(1, src.data(), 1, side, dst.data(), 1, fitted), 1);
  EXPECT_EQ(dst[fitted - 1], 0x11) << "last row";
}

TEST(ResampleNearest, EmptyDestinationOrSourceWritesNothing) {
  const unsigned char src[4] = {1, 2, 3, 4};
  unsigned char dst[4] = {9, 9, 9, 9};
  EXPECT_EQ(resampleNearest(4, src, 1, 1, dst, 0, 1), 1);
  EXPECT_EQ(resampleNearest(4, src, 1, 1, dst, 1, -3), 1);
  EXPECT_EQ(resampleNearest(4, src, 0, 1, dst, 1, 1), 0);
  EXPECT_EQ(resampleNearest(4, src, 1, -1, dst, 1, 1), 0);
  EXPECT_EQ(dst[0], 9);
  EXPECT_EQ(dst[3], 9);
}

// ---- Whole loads on the real GL.

// A PNG file whose samples encode their coordinates (neighbours always
// differ), and the RGBA bytes it decodes to.
struct File {
  PngImage png;
  std::vector<unsigned char> rgba;
};

File makeFile(int colorType, std::uint32_t w, std::uint32_t h) {
  File f;
  f.png.width = w;
  f.png.height = h;
  f.png.colorType = colorType;
  f.png.bitDepth = colorType == 3 ? 4 : 8;
  if (colorType == 3)
    for (unsigned i = 0; i < 16; ++i)
      f.png.palette.insert(f.png.palette.end(), {static_cast<unsigned char>(i * 16 + 3),
                                                 static_cast<unsigned char>(250 - i * 15),
                                                 static_cast<unsigned char>(i * 37 % 256)});
  for (std::uint32_t y = 0; y < h; ++y) {
    std::vector<unsigned> row;
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto r = static_cast<unsigned char>(x), g = static_cast<unsigned char>(x >> 8),
                 b = static_cast<unsigned char>(y * 3 + (y >> 8));
      const auto grey = static_cast<unsigned char>(x * 7 + y * 13);
      const auto a = static_cast<unsigned char>(x * 5 + y * 11 + 1);
      const unsigned index = (x + 3 * y) % 16;
      switch (colorType) {
        case 0: row.push_back(grey); f.rgba.insert(f.rgba.end(), {grey, grey, grey, 255}); break;
        case 2: row.insert(row.end(), {r, g, b}); f.rgba.insert(f.rgba.end(), {r, g, b, 255}); break;
        case 3:
          row.push_back(index);
          f.rgba.insert(f.rgba.end(), {f.png.palette[index * 3], f.png.palette[index * 3 + 1],
                                       f.png.palette[index * 3 + 2], 255});
          break;
        case 4: row.insert(row.end(), {grey, a}); f.rgba.insert(f.rgba.end(), {grey, grey, grey, a}); break;
        default: row.insert(row.end(), {r, g, b, a}); f.rgba.insert(f.rgba.end(), {r, g, b, a}); break;
      }
    }
    const Bytes packed = packSamples(row, f.png.bitDepth);
    f.png.rows.insert(f.png.rows.end(), packed.begin(), packed.end());
  }
  return f;
}


class FitLoad : public GlTest {
 protected:
  void SetUp() override {
    GlTest::SetUp();
    saved_ = maxTextureSize;
  }
  void TearDown() override {
    maxTextureSize = saved_;
    GlTest::TearDown();
  }
  void freshTexture() {
    glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }
  std::int32_t saved_ = 0;
};

TEST_F(FitLoad, FirstLoadTakesTheGlMaximum) {
  GLint glMaximum = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &glMaximum);
  maxTextureSize = 0;
  ASSERT_EQ(loadBytes(encodePng(makeFile(2, 3, 3).png), 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(maxTextureSize, 16384) << "Mesa's llvmpipe";
  EXPECT_EQ(maxTextureSize, largestPowerOfTwoAtMost(glMaximum));
}

struct LoadCase {
  const char* name;
  int colorType;
  std::uint32_t width, height;
  std::int32_t maximum;  // 0: the GL's own
  GLint fittedWidth, fittedHeight;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class FitLoadTable : public FitLoad, public ::testing::WithParamInterface<LoadCase> {};

// Any size loads as the nearest-neighbour picks at power-of-two sides, on
// every upload path: one level (0 and 2), a built chain, synthesised alpha;
// ImageInfo keeps the file's sides.
TEST_P(FitLoadTable, TextureHoldsTheNearestNeighbourPicks) {
  const LoadCase c = GetParam();
  if (c.maximum != 0) maxTextureSize = c.maximum;
  const File file = makeFile(c.colorType, c.width, c.height);
  const Bytes bytes = encodePng(file.png);
  const std::vector<unsigned char> fitted =
      nearest(file.rgba, 4, static_cast<int>(c.width), static_cast<int>(c.height), c.fittedWidth,
              c.fittedHeight);
  const bool fileAlpha = (c.colorType & 4) != 0;

  struct Path {
    const char* name;
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
  };
  const Path paths[] = {{"level 0, no alpha", 0, tavix::ALPHA_NONE},
                        {"level 0, file alpha", 0, tavix::ALPHA_FROM_FILE},
                        {"level 2, file alpha", 2, tavix::ALPHA_FROM_FILE},
                        {"averaged chain", tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE},
                        {"alpha sum / 3", 0, tavix::ALPHA_SUM_THIRD}};
  for (const Path& p : paths) {
    SCOPED_TRACE(p.name);
    freshTexture();
    tavix::ImageInfo info{-1, -1, -1, -1};
    ASSERT_EQ(loadBytes(bytes, p.mip, p.alpha, &info), 1);
#if !TAVIX_GLES2  // the ES build has no paletted path
    if (c.colorType == 3 && p.alpha == tavix::ALPHA_NONE && tavix::detail::palettedTextures != 0)
      continue;  // the colour-index route instead
#endif
    EXPECT_EQ(info.width, static_cast<std::int32_t>(c.width)) << "the file's sides";
    EXPECT_EQ(info.height, static_cast<std::int32_t>(c.height));

    std::vector<unsigned char> expected = fitted;
    const bool keepsAlpha = fileAlpha && p.alpha == tavix::ALPHA_FROM_FILE;
    for (std::size_t k = 0; k < expected.size(); k += 4) {
      if (p.alpha == tavix::ALPHA_SUM_THIRD)
        expected[k + 3] = static_cast<unsigned char>((expected[k] + expected[k + 1] + expected[k + 2]) / 3);
      else if (!keepsAlpha)
        expected[k + 3] = 255;
    }
    const GLint level = p.mip > 0 ? p.mip : 0;
    const Level got = readLevel(level);
    EXPECT_EQ(got.width, c.fittedWidth);
    EXPECT_EQ(got.height, c.fittedHeight);
    EXPECT_TRUE(hasClassicFormat(got, keepsAlpha || p.alpha == tavix::ALPHA_SUM_THIRD ? 4 : 3));
    EXPECT_EQ(got.rgba, expected);
    if (p.mip == tavix::MIP_BUILD_AVERAGED) {
      int levels = 1;
      for (GLint side = std::max(c.fittedWidth, c.fittedHeight); side > 1; side /= 2) ++levels;
      EXPECT_EQ(static_cast<int>(readAllLevels().size()), levels);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AnySize, FitLoadTable,
    ::testing::Values(
        LoadCase{"rgb_5x3", 2, 5, 3, 0, 8, 4}, LoadCase{"rgb_33x17", 2, 33, 17, 0, 64, 32},
        LoadCase{"rgb_1000x3", 2, 1000, 3, 0, 1024, 4},
        LoadCase{"rgba_7x5", 6, 7, 5, 0, 8, 8}, LoadCase{"grey_3x6", 0, 3, 6, 0, 4, 8},
        LoadCase{"greyalpha_9x2", 4, 9, 2, 0, 16, 2},
        LoadCase{"palette_11x7", 3, 11, 7, 0, 16, 8},
        LoadCase{"palette_1x1", 3, 1, 1, 0, 1, 1},
        // At the maximum: wider or taller than it, the image is shrunk.
        LoadCase{"rgb_2048x2_max1024", 2, 2048, 2, 1024, 1024, 2},
        LoadCase{"rgb_32769x1_max1024", 2, 32769, 1, 1024, 1024, 1},
        LoadCase{"grey_3x1500_max1024", 0, 3, 1500, 1024, 4, 1024},
        LoadCase{"rgba_40x10_max16", 6, 40, 10, 16, 16, 16}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// A 256 x 256 image needs no fitting: the load takes one buffer of its size,
// the decoded one, and uploads it as it is (a copy would take a second). The
// 255 x 256 image beside it shows that the count does see the fitted buffer.
TEST_F(FitLoad, PowerOfTwoImageIsNotCopied) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an interposed malloc");
  ASSERT_NE(allocationHooksInstalled, 0) << "allocation hook";
  const std::size_t imageBytes = 256 * 256 * 3;
  for (std::uint32_t width : {256u, 255u}) {
    SCOPED_TRACE(width);
    const File file = makeFile(2, width, 256);
    const Bytes bytes = encodePng(file.png);
    allocations.reset(imageBytes);
    const int result = loadBytes(bytes, 0, tavix::ALPHA_NONE, nullptr);
    allocations.watchedSize = 0;
    ASSERT_EQ(result, 1);
    EXPECT_EQ(allocations.watchedCount.load(), 1) << "buffers of 256 x 256 x 3 bytes";
    EXPECT_EQ(readLevel(0).rgba, nearest(file.rgba, 4, static_cast<int>(width), 256, 256, 256));
  }
}

}  // namespace
