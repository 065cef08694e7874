// Loads that stream: rows go to the texture band by band as they are
// decoded. The texture must be the one the whole-image route makes, band
// edges anywhere; a file found damaged part-way must leave no image behind;
// a texture that already holds an image is never streamed into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "allocation_watch.h"
#include "gl_test.h"
#include "core/pipeline.h"
#include "gl/caps.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

class StreamTest : public GlTest {
 protected:
  void TearDown() override {
    tavix::detail::streamBandBytes = savedBand_;
    tavix::detail::overlapBytes = savedOverlap_;
    tavix::detail::maxTextureSize = 0;
    GlTest::TearDown();
  }
  // Every streamed load decodes on a worker thread of its own, or none does.
  static void overlapAll(bool on) { tavix::detail::overlapBytes = on ? 1 : 0; }
  std::size_t savedBand_ = tavix::detail::streamBandBytes;
  std::size_t savedOverlap_ = tavix::detail::overlapBytes;
};

std::string overlapName(bool overlap) { return overlap ? "Overlapped" : "Inline"; }

struct Loaded {
  int result = 0;
  tavix::ImageInfo info{};
  std::vector<Level> levels;
};

// Through bindPngMemory: a texture object of its own, so the load streams.
Loaded streamed(const Bytes& png, const tavix::LoadOptions& options) {
  Loaded out;
  const GLuint name =
      tavix::bindPngMemory(png.data(), png.size(), options, &out.info, GL_REPEAT, GL_NEAREST,
                           GL_NEAREST);
  out.result = name != 0;
  out.levels = readAllLevels();
  GLuint bound = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
  glDeleteTextures(1, &bound);
  return out;
}

// The level the load writes first gets an image beforehand: the load must
// then prepare the whole image before anything goes up.
GLuint textureWithImage(GLint level) {
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const unsigned char pixel[4] = {1, 2, 3, 4};
  glTexImage2D(GL_TEXTURE_2D, level, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return name;
}

Loaded wholeImage(const Bytes& png, const tavix::LoadOptions& options) {
  Loaded out;
  GLuint name = textureWithImage(options.mipmapMode > 0 ? options.mipmapMode : 0);
  out.result = tavix::loadPngMemory(png.data(), png.size(), options, &out.info);
  out.levels = readAllLevels();
  glDeleteTextures(1, &name);
  return out;
}

void expectSameTexture(const Loaded& a, const Loaded& b) {
  EXPECT_EQ(a.result, b.result);
  EXPECT_EQ(a.info.textureWidth, b.info.textureWidth);
  EXPECT_EQ(a.info.textureHeight, b.info.textureHeight);
  EXPECT_EQ(a.info.levels, b.info.levels);
  EXPECT_EQ(a.info.alpha, b.info.alpha);
  ASSERT_EQ(a.levels.size(), b.levels.size());
  for (std::size_t k = 0; k < a.levels.size(); ++k) {
    SCOPED_TRACE("level " + std::to_string(k));
    EXPECT_EQ(a.levels[k].width, b.levels[k].width);
    EXPECT_EQ(a.levels[k].height, b.levels[k].height);
    EXPECT_EQ(a.levels[k].internalFormat, b.levels[k].internalFormat);
    EXPECT_EQ(a.levels[k].rgba, b.levels[k].rgba);
  }
}

tavix::LoadOptions modes(tavix::MipmapMode mip, tavix::AlphaMode alpha) {
  tavix::LoadOptions o;
  o.mipmapMode = mip;
  o.alphaMode = alpha;
  return o;
}

struct BandCase {
  const char* name;
  std::uint32_t width, height;
  int colorType;
  bool interlaced;
  tavix::LoadOptions options;
  std::size_t bandBytes;     // small: band edges fall inside the image
  std::int32_t maxSize = 0;  // 0: the GL's own
};

tavix::LoadOptions with(tavix::LoadOptions o, bool keepSize, bool flip, bool premultiply = false,
                        bool linear = false) {
  o.keepSize = keepSize;
  o.flipVertically = flip;
  o.premultiplyAlpha = premultiply;
  o.linearMipmaps = linear;
  return o;
}

constexpr tavix::MipmapMode kAvg = tavix::MIP_BUILD_AVERAGED;
constexpr tavix::MipmapMode kSub = tavix::MIP_BUILD_SUBSAMPLED;

class BandEdgeTest : public StreamTest,
                     public ::testing::WithParamInterface<std::tuple<BandCase, bool>> {};

TEST_P(BandEdgeTest, StreamedTextureIsTheWholeImagesTexture) {
  const BandCase& c = std::get<0>(GetParam());
  overlapAll(std::get<1>(GetParam()));
  tavix::detail::streamBandBytes = c.bandBytes;
  if (c.maxSize != 0) tavix::detail::maxTextureSize = c.maxSize;
  const Bytes png = distinctPicture(c.width, c.height, c.colorType, c.interlaced);
  const Loaded whole = wholeImage(png, c.options);
  ASSERT_EQ(whole.result, 1);
  expectSameTexture(streamed(png, c.options), whole);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// RGB rows of 8 pixels are 24 bytes: 96 band bytes hold 4 of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandEdgeTest,
    ::testing::Combine(::testing::Values(
        BandCase{"OneRow", 8, 1, 2, false, modes(0, tavix::ALPHA_NONE), 96},
        BandCase{"ExactlyOneBand", 8, 4, 2, false, modes(0, tavix::ALPHA_NONE), 96},
        BandCase{"OneBandAndARow", 8, 5, 2, false, with(modes(0, tavix::ALPHA_NONE), true, false),
                 96},
        BandCase{"ManyBandsFlipped", 8, 64, 2, false,
                 with(modes(0, tavix::ALPHA_NONE), false, true), 96},
        BandCase{"AtLevelThree", 16, 16, 6, false, modes(3, tavix::ALPHA_FROM_FILE), 64},
        // 6 x 3 fitted to 8 x 4 repeats source row 0 across the first band edge.
        BandCase{"FittingRepeatsRows", 6, 3, 2, false, modes(0, tavix::ALPHA_NONE), 48},
        // 9 rows cut to 4 skip source rows between bands.
        BandCase{"FittingSkipsRows", 6, 9, 2, false, modes(0, tavix::ALPHA_NONE), 24, 4},
        BandCase{"FittedWithSynthesisedAlpha", 5, 7, 2, false, modes(kAvg, tavix::ALPHA_SUM), 64},
        BandCase{"AveragedChain", 16, 16, 2, false, modes(kAvg, tavix::ALPHA_NONE), 48},
        BandCase{"SubsampledChainRgba", 32, 8, 6, false, modes(kSub, tavix::ALPHA_FROM_FILE), 64},
        BandCase{"OddChainKeptAndFlipped", 13, 11, 2, false,
                 with(modes(kAvg, tavix::ALPHA_NONE), true, true), 48},
        BandCase{"OddSubsampledChainKept", 7, 9, 0, false,
                 with(modes(kSub, tavix::ALPHA_NONE), true, false), 24},
        BandCase{"PremultipliedLinearChain", 9, 13, 6, false,
                 with(modes(kAvg, tavix::ALPHA_FROM_FILE), true, true, true, true), 64},
        BandCase{"Interlaced", 19, 23, 6, true, modes(kAvg, tavix::ALPHA_FROM_FILE), 128},
        BandCase{"GenerateMipmaps", 12, 20, 2, false, modes(tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE),
                 48}), ::testing::Bool()),
    [](const ::testing::TestParamInfo<BandEdgeTest::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + overlapName(std::get<1>(info.param));
    });

// The callback is asked once per texel of level 0, in order, also for rows
// that repeat a source row and wherever the band edges fall.
TEST_F(StreamTest, CallbackSeesEveryTexelOnce) {
  static int calls = 0;
  calls = 0;
  tavix::setAlphaCallback([](std::uint8_t r, std::uint8_t, std::uint8_t) -> std::uint8_t {
    ++calls;
    return r;
  });
  tavix::detail::streamBandBytes = 40;
  const Bytes png = distinctPicture(5, 3, 2);  // fitted to 8 x 4
  const Loaded out = streamed(png, modes(0, tavix::ALPHA_FROM_CALLBACK));
  ASSERT_EQ(out.result, 1);
  EXPECT_EQ(calls, 8 * 4);
  ASSERT_EQ(out.levels.size(), 1u);
  for (std::size_t i = 0; i < 8 * 4; ++i) EXPECT_EQ(out.levels[0].rgba[i * 4 + 3], out.levels[0].rgba[i * 4]);
}

// ---- Damaged files found out part-way ----

struct Damage {
  const char* name;
  Bytes (*apply)(const Bytes&);
};

class DamagedTest
    : public StreamTest,
      public ::testing::WithParamInterface<std::tuple<Damage, tavix::MipmapMode, bool>> {};

TEST_P(DamagedTest, FailureAfterManyBandsLeavesNoImage) {
  const Damage& damage = std::get<0>(GetParam());
  const tavix::MipmapMode mip = std::get<1>(GetParam());
  overlapAll(std::get<2>(GetParam()));
  tavix::detail::streamBandBytes = 384;  // two rows of 64 RGB pixels: 32 bands
  const Bytes png = damage.apply(inSmallIdats(distinctPicture(64, 64, 2)));
  const tavix::LoadOptions options = modes(mip, tavix::ALPHA_NONE);
  QuietStderr quiet;

  // What the whole-image route says about this file.
  const Loaded reference = wholeImage(png, options);
  ASSERT_EQ(reference.result, 0);
  const tavix::LoadError reason = tavix::lastLoadError();
  const std::string message = tavix::lastLoadErrorMessage();
  EXPECT_EQ(reason, tavix::LOAD_ERROR_DAMAGED);

  // A new texture object, and an empty bound one: both stream, both end
  // with no image at any level.
  const Loaded bound = streamed(png, options);
  EXPECT_EQ(bound.result, 0);
  EXPECT_EQ(tavix::lastLoadError(), reason);
  EXPECT_EQ(tavix::lastLoadErrorMessage(), message);
  EXPECT_TRUE(bound.levels.empty()) << bound.levels.size() << " levels left";

  ASSERT_EQ(readLevel(0).width, 0) << "the fixture's texture starts empty";
  EXPECT_EQ(tavix::loadPngMemory(png.data(), png.size(), options, nullptr), 0);
  EXPECT_EQ(tavix::lastLoadError(), reason);
  for (GLint level = 0; level < 8; ++level) EXPECT_EQ(readLevel(level).width, 0) << level;

  // The same from the file, through the file entries.
  const std::string path = writeTempFile(png);
  const GLuint name = tavix::bindPngTexture(path.c_str(), options, nullptr, GL_REPEAT, GL_NEAREST,
                                            GL_NEAREST);
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(tavix::lastLoadError(), reason);
  EXPECT_TRUE(readAllLevels().empty()) << "the new texture object holds no image";
  GLuint made = static_cast<GLuint>(integerState(GL_TEXTURE_BINDING_2D));
  glDeleteTextures(1, &made);
  glBindTexture(GL_TEXTURE_2D, texture_);
  EXPECT_EQ(tavix::loadPngFile(path.c_str(), options, nullptr), 0);
  EXPECT_EQ(tavix::lastLoadError(), reason);
  for (GLint level = 0; level < 8; ++level) EXPECT_EQ(readLevel(level).width, 0) << level;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 4);
}

// A texture that holds an image keeps it, byte for byte.
TEST_P(DamagedTest, TextureWithAnImageKeepsIt) {
  const Damage& damage = std::get<0>(GetParam());
  const tavix::MipmapMode mip = std::get<1>(GetParam());
  overlapAll(std::get<2>(GetParam()));
  tavix::detail::streamBandBytes = 384;
  const Bytes png = damage.apply(inSmallIdats(distinctPicture(64, 64, 2)));
  const unsigned char before[2 * 2 * 4] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, before);
  QuietStderr quiet;
  EXPECT_EQ(tavix::loadPngMemory(png.data(), png.size(), modes(mip, tavix::ALPHA_NONE), nullptr), 0);
  const Level level = readLevel(0);
  EXPECT_EQ(level.width, 2);
  EXPECT_EQ(level.rgba, std::vector<unsigned char>(before, before + sizeof before));
  EXPECT_EQ(readLevel(1).width, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedTest,
    ::testing::Combine(::testing::Values(Damage{"CutInTheLastIdat", cutInTheLastIdat},
                                         Damage{"BadCrcOfTheLastIdat", badCrcOfTheLastIdat},
                                         Damage{"NoIend", noIend}),
                       ::testing::Values(0, kAvg), ::testing::Bool()),
    [](const ::testing::TestParamInfo<DamagedTest::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == 0 ? "Level0" : "Chain") +
             overlapName(std::get<2>(info.param));
    });

// The decoding worker is used only for loads that stream, and never for
// the alpha callback, which runs on the thread that asked for the load.
TEST_F(StreamTest, CallbackRunsOnTheCallingThreadEvenForLargeLoads) {
  static std::thread::id seen;
  seen = std::thread::id();
  overlapAll(true);
  tavix::setAlphaCallback([](std::uint8_t, std::uint8_t, std::uint8_t) -> std::uint8_t {
    seen = std::this_thread::get_id();
    return 7;
  });
  tavix::detail::streamBandBytes = 256;
  ASSERT_EQ(streamed(distinctPicture(64, 64, 2), modes(0, tavix::ALPHA_FROM_CALLBACK)).result, 1);
  EXPECT_EQ(seen, std::this_thread::get_id());
}

// ---- Memory ----

// A streamed load never holds the whole image; the whole-image route does,
// every level in one block. (Blocks of that exact size are counted: the
// sanitizers' hooks also see the GL's own storage, which differs, RGB going
// up as RGBX.)
TEST_F(StreamTest, StreamedLoadHoldsNoWholeImage) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an interposed malloc");
  ASSERT_NE(allocationHooksInstalled, 0) << "allocation hook";
  tavix::detail::streamBandBytes = 64 << 10;
  const Bytes png = distinctPicture(1024, 1024, 2);
  for (const tavix::MipmapMode mip : {0, kAvg}) {
    SCOPED_TRACE(mip);
    std::size_t imageBytes = 0;
    for (std::size_t side = 1024; side >= 1; side /= 2) {
      imageBytes += side * side * 3;
      if (mip == 0) break;
    }
    const tavix::LoadOptions options = modes(mip, tavix::ALPHA_NONE);
    allocations.reset(imageBytes);
    GLuint name = tavix::bindPngMemory(png.data(), png.size(), options, nullptr, GL_REPEAT,
                                       GL_NEAREST, GL_NEAREST);
    const int streamedWholes = allocations.watchedCount;
    ASSERT_NE(name, 0u);
    glDeleteTextures(1, &name);
    EXPECT_EQ(streamedWholes, 0);

    name = textureWithImage(0);
    allocations.reset(imageBytes);
    ASSERT_EQ(tavix::loadPngMemory(png.data(), png.size(), options, nullptr), 1);
    EXPECT_EQ(allocations.watchedCount.load(), 1);
    allocations.reset();
    glDeleteTextures(1, &name);
  }
}

}  // namespace
