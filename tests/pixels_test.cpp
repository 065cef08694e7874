// The program's own pixels (bindPixelsTexture, loadPixels, decodePixels):
// the texture, level for level and texel for texel, and the ImageInfo are
// those of the PNG file holding the same samples, for a table of options,
// channel counts and depths; gamma as for a file without gAMA only when
// asked for, matching libpng's own tables sample for sample; the
// arguments refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <tavix/async.h>

#include "core/pipeline.h"
#include "gl_test.h"
#include "image_info.h"
#include "load_source.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

// ---- The same samples as pixels and as a PNG ----

struct Picture {
  int width;
  int height;
  int channels;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  int bytes;     // per sample
};

int colorTypeOf(int channels) {
  static const int kTypes[4] = {0, 4, 2, 6};
  return kTypes[channels - 1];
}

// Every sample different from its neighbours, the low byte of 16-bit ones
// too, and alpha taking every value from 0 up, so that premultiplication
// and alpha synthesis show.
unsigned sampleAt(const Picture& p, unsigned x, unsigned y, int c) {
  const unsigned v = (x * 37 + y * 101 + static_cast<unsigned>(c) * 59 + x * y) & 0xFF;
  if (p.bytes == 1) return v;
  return v * 257u ^ ((x * 13 + y * 7 + static_cast<unsigned>(c) * 3) & 0xFF);
}

// The program's pixels: machine byte order, rows `pad` bytes apart past
// their samples, the padding bytes filled with noise that must not be read.
struct Pixels {
  std::vector<unsigned char> bytes;
  std::size_t rowBytes = 0;
};

Pixels pixelsOf(const Picture& p, std::size_t pad) {
  Pixels out;
  const std::size_t row = static_cast<std::size_t>(p.width) * p.channels * p.bytes;
  out.rowBytes = row + pad;
  out.bytes.assign(out.rowBytes * p.height, 0xA5);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < p.channels; ++c) {
        unsigned char* at = out.bytes.data() + y * out.rowBytes +
                            (static_cast<std::size_t>(x) * p.channels + c) * p.bytes;
        const unsigned v = sampleAt(p, x, y, c);
        if (p.bytes == 1) {
          *at = static_cast<unsigned char>(v);
        } else {
          const std::uint16_t s = static_cast<std::uint16_t>(v);
          std::memcpy(at, &s, 2);
        }
      }
  return out;
}

Bytes pngOf(const Picture& p) {
  return encodePng(sampledImage(p.width, p.height, colorTypeOf(p.channels), 8 * p.bytes,
                                [&p](std::uint32_t x, std::uint32_t y, int c) {
                                  return sampleAt(p, x, y, c);
                                }));
}

// ---- Reading textures back ----

// Levels 0 to 12 of the bound 2D texture (empty ones too: an image at the
// wrong level shows), 16-bit samples where the context can read them.
std::vector<Level> readLevels() {
  const int bits = isEsKind(testContextKind()) ? 8 : 16;
  std::vector<Level> levels;
  for (GLint level = 0; level < 13; ++level)
    levels.push_back(readImage(TextureImage{}, level, bits));
  return levels;
}

void expectSameLevels(const std::vector<Level>& got, const std::vector<Level>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t l = 0; l < want.size(); ++l) {
    SCOPED_TRACE("level " + std::to_string(l));
    EXPECT_EQ(got[l].width, want[l].width);
    EXPECT_EQ(got[l].height, want[l].height);
    EXPECT_EQ(got[l].internalFormat, want[l].internalFormat);
    EXPECT_TRUE(got[l].rgba == want[l].rgba && got[l].rgba16 == want[l].rgba16)
        << "the texels differ";
  }
}

class PixelsTest : public GlTest {
 protected:
  void TearDown() override {
    tavix::detail::streamBandBytes = kBand;
    GlTest::TearDown();
  }
  static const std::size_t kBand;
};
const std::size_t PixelsTest::kBand = tavix::detail::streamBandBytes;

// ---- Pixels against the PNG, option by option ----

struct SameCase {
  const char* name;
  Picture picture;
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
  unsigned flags;
  double viewingGamma;  // 0: the default screen gamma
  bool correctGamma;
  bool smallBands;  // bands of two rows: streamed band by band
  bool desktopOnly;  // 16-bit samples read back, luminance
};

const SameCase kSameCases[] = {
    {"Rgb8Level0", {37, 23, 3, 1}, 0, tavix::ALPHA_NONE, 0, 0, false, false, false},
    {"Rgba8FileAlphaAveragedChainPremultiplied", {20, 13, 4, 1}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_FROM_FILE, kPremultiply, 0, false, false, false},
    {"Rgba8AlphaDroppedSubsampledKeptSizeFlipped", {29, 17, 4, 1}, tavix::MIP_BUILD_SUBSAMPLED,
     tavix::ALPHA_NONE, kKeepSize | kFlip, 0, false, true, false},
    {"Grey8AsRgbSynthesisedAlpha", {16, 16, 1, 1}, 0, tavix::ALPHA_SUM_THIRD, 0, 0, false, false,
     false},
    {"GreyAlpha8KeepChannelsLinearChain", {16, 10, 2, 1}, tavix::MIP_BUILD_AVERAGED,
     tavix::ALPHA_FROM_FILE, kKeepChannels | kLinear, 0, false, false, true},
    {"Grey8KeepChannelsGlMipmaps", {32, 32, 1, 1}, tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE,
     kKeepChannels, 0, false, false, true},
    {"Rgb8SrgbKeptSizeChain", {19, 11, 3, 1}, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE,
     kSrgb | kKeepSize, 0, false, false, false},
    {"Rgba16ScaledTo8Chain", {12, 7, 4, 2}, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 0,
     0, false, false, false},
    {"Rgb16KeptChainBands", {40, 30, 3, 2}, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE,
     kKeep16, 0, false, true, true},
    {"GreyAlpha16KeptChannelsKept16Premultiplied", {9, 9, 2, 2}, 0, tavix::ALPHA_FROM_FILE,
     kKeepChannels | kKeep16 | kPremultiply | kKeepSize, 0, false, false, true},
    {"Grey16KeptCallbackAlphaReducesTo8", {10, 6, 1, 2}, 1, tavix::ALPHA_FROM_CALLBACK, kKeep16,
     0, false, false, false},
    // Gamma: the pixels corrected as a file without gAMA is.
    {"Rgb8Gamma", {23, 17, 3, 1}, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, 0, 1.6, true,
     false, false},
    {"Rgba8GammaFileAlpha", {16, 9, 4, 1}, 0, tavix::ALPHA_FROM_FILE, kFlip, 0.8, true, true,
     false},
    {"Grey16ScaledGamma", {33, 8, 1, 2}, 0, tavix::ALPHA_NONE, 0, 2.2, true, false, false},
    {"GreyAlpha16KeptGamma", {14, 5, 2, 2}, 0, tavix::ALPHA_FROM_FILE, kKeep16, 0.5, true, false,
     true},
    {"Rgb8SrgbIgnoresGamma", {8, 8, 3, 1}, 0, tavix::ALPHA_NONE, kSrgb, 1.6, true, false, false},
};

void PrintTo(const SameCase& c, std::ostream* out) { *out << c.name; }

class SameAsPng : public PixelsTest, public ::testing::WithParamInterface<SameCase> {};

TEST_P(SameAsPng, EveryLevelAndTheInfoAreThePngs) {
  const SameCase& c = GetParam();
  if (c.desktopOnly && isEsKind(testContextKind())) GTEST_SKIP() << "read back in desktop GL only";
  if (c.viewingGamma != 0) {
    ASSERT_EQ(tavix::setViewingGamma(c.viewingGamma), 1);
  }
  if (c.smallBands) tavix::detail::streamBandBytes = 1;
  tavix::LoadOptions options = makeOptions(c.mip, c.alpha, c.flags);
  options.correctPixelGamma = c.correctGamma;

  const Bytes png = pngOf(c.picture);
  tavix::ImageInfo fileInfo = kUntouched;
  const GLuint file = tavix::bindPngMemory(png.data(), png.size(), options, &fileInfo,
                                           GL_REPEAT, GL_NEAREST, GL_NEAREST);
  const tavix::LoadError fileError = tavix::lastLoadError();
  const std::vector<Level> want = readLevels();

  const Pixels pixels = pixelsOf(c.picture, 5);
  tavix::ImageInfo info = kUntouched;
  const GLuint name = tavix::bindPixelsTexture(pixels.bytes.data(), c.picture.width,
                                               c.picture.height, c.picture.channels,
                                               c.picture.bytes, pixels.rowBytes, options, &info,
                                               GL_REPEAT, GL_NEAREST, GL_NEAREST);
  if (file == 0) {  // a context that cannot hold it (sRGB in ES 2.0): the same failure
    ASSERT_EQ(fileError, tavix::LOAD_ERROR_UNSUPPORTED);
    EXPECT_EQ(name, 0u);
    EXPECT_EQ(tavix::lastLoadError(), fileError);
    EXPECT_TRUE(sameInfo(info, fileInfo));
    return;
  }
  ASSERT_NE(name, 0u) << tavix::loadErrorText(tavix::lastLoadError());
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(name));
  EXPECT_TRUE(sameInfo(info, fileInfo)) << infoText(info) << " against " << infoText(fileInfo);
  expectSameLevels(readLevels(), want);

  // loadPixels into a texture that already holds an image (prepared whole,
  // then uploaded) gives the same texture again.
  if (!isEs2Kind(testContextKind())) {
    ASSERT_EQ(tavix::loadPixels(pixels.bytes.data(), c.picture.width, c.picture.height,
                                c.picture.channels, c.picture.bytes, pixels.rowBytes, options,
                                nullptr),
              1);
    expectSameLevels(readLevels(), want);
  }

  // And the decode-only form gives the bytes of the PNG's decode.
  tavix::DecodeOptions decode;
  decode.load = options;
  if (decode.load.mipmapMode == tavix::MIP_GENERATE_GL) decode.load.mipmapMode = 0;
  decode.rowAlignment = 4;
  tavix::DecodedImage fromFile{};
  tavix::DecodedImage fromPixels{};
  ASSERT_EQ(tavix::decodePngMemory(png.data(), png.size(), decode, &fromFile), 1);
  ASSERT_EQ(tavix::decodePixels(pixels.bytes.data(), c.picture.width, c.picture.height,
                                c.picture.channels, c.picture.bytes, pixels.rowBytes, decode,
                                &fromPixels),
            1);
  EXPECT_TRUE(sameInfo(fromPixels.info, fromFile.info));
  EXPECT_EQ(fromPixels.levelCount, fromFile.levelCount);
  EXPECT_EQ(fromPixels.channels, fromFile.channels);
  EXPECT_EQ(fromPixels.bytesPerSample, fromFile.bytesPerSample);
  ASSERT_EQ(fromPixels.size, fromFile.size);
  EXPECT_EQ(std::memcmp(fromPixels.pixels, fromFile.pixels, fromFile.size), 0);
  tavix::freeDecodedImage(&fromFile);
  tavix::freeDecodedImage(&fromPixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, SameAsPng, ::testing::ValuesIn(kSameCases),
                         [](const ::testing::TestParamInfo<SameCase>& info) {
                           return std::string(info.param.name);
                         });

// Without correctPixelGamma the samples go up as given, whatever the
// screen gamma: what a PNG of them gives at screen gamma 2.2, not what it
// gives at this one.
TEST_F(PixelsTest, WithoutTheGammaOptionSamplesGoUpAsGiven) {
  const Picture p{16, 4, 3, 1};
  const Bytes png = pngOf(p);
  const Pixels pixels = pixelsOf(p, 0);
  tavix::LoadOptions options;
  ASSERT_NE(tavix::bindPngMemory(png.data(), png.size(), options, nullptr, GL_REPEAT,
                                 GL_NEAREST, GL_NEAREST),
            0u);
  const Level plain = readLevel(0);
  ASSERT_EQ(tavix::setViewingGamma(1.6), 1);
  ASSERT_NE(tavix::bindPngMemory(png.data(), png.size(), options, nullptr, GL_REPEAT,
                                 GL_NEAREST, GL_NEAREST),
            0u);
  const Level corrected = readLevel(0);
  ASSERT_NE(plain.rgba, corrected.rgba) << "the screen gamma must change the file's texels";

  ASSERT_NE(tavix::bindPixelsTexture(pixels.bytes.data(), p.width, p.height, p.channels,
                                     p.bytes, pixels.rowBytes, options, nullptr, GL_REPEAT,
                                     GL_NEAREST, GL_NEAREST),
            0u);
  EXPECT_EQ(readLevel(0).rgba, plain.rgba);
}

// ---- libpng's gamma tables, every sample ----

// Every 8-bit value, or every 16-bit one, as one grey picture.
struct GammaCase {
  double viewingGamma;
  int bytes;
  bool keep16;
};

void PrintTo(const GammaCase& c, std::ostream* out) {
  *out << "viewing gamma " << c.viewingGamma << ", " << 8 * c.bytes << "-bit"
       << (c.keep16 ? " kept" : "");
}

class GammaTables : public ::testing::TestWithParam<GammaCase> {
 protected:
  void TearDown() override { resetLoaderSettings(); }
};

TEST_P(GammaTables, EverySampleAsLibpngCorrectsIt) {
  const GammaCase& c = GetParam();
  resetLoaderSettings();
  ASSERT_EQ(tavix::setViewingGamma(c.viewingGamma), 1);
  // 256 x 1 holds every 8-bit value; 256 x 256 every 16-bit one (row y,
  // column x: y * 256 + x), each value once as grey and once as alpha.
  Picture p{256, c.bytes == 1 ? 1 : 256, 2, c.bytes};
  PngImage image = sampledImage(p.width, p.height, 4, 8 * c.bytes,
                                [](std::uint32_t x, std::uint32_t y, int) { return y * 256 + x; });
  const Bytes png = encodePng(image);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(p.width) * p.height * 2 * c.bytes);
  for (std::size_t i = 0; i < static_cast<std::size_t>(p.width) * p.height; ++i) {
    if (c.bytes == 1) {
      pixels[2 * i] = pixels[2 * i + 1] = static_cast<unsigned char>(i);
    } else {
      const std::uint16_t v = static_cast<std::uint16_t>(i);
      std::memcpy(&pixels[4 * i], &v, 2);
      std::memcpy(&pixels[4 * i + 2], &v, 2);
    }
  }
  tavix::DecodeOptions options;
  options.load.alphaMode = tavix::ALPHA_FROM_FILE;
  options.load.keepSize = true;
  options.load.keepChannels = true;
  options.load.keep16Bit = c.keep16;
  options.load.correctPixelGamma = true;
  tavix::DecodedImage fromFile{};
  tavix::DecodedImage fromPixels{};
  ASSERT_EQ(tavix::decodePngMemory(png.data(), png.size(), options, &fromFile), 1);
  ASSERT_EQ(tavix::decodePixels(pixels.data(), p.width, p.height, 2, c.bytes,
                                static_cast<std::size_t>(p.width) * 2 * c.bytes, options,
                                &fromPixels),
            1);
  ASSERT_EQ(fromPixels.size, fromFile.size);
  const int out = c.keep16 ? 2 : 1;
  int differing = 0;
  for (std::size_t i = 0; i < fromFile.size; i += out)
    if (std::memcmp(fromFile.pixels + i, fromPixels.pixels + i, out) != 0 && differing++ < 5)
      ADD_FAILURE() << "sample " << i / (2 * out) << (i / out % 2 ? " (alpha)" : " (grey)")
                    << " differs";
  EXPECT_EQ(differing, 0);
  // The picture was corrected at all (unless the gamma is within libpng's
  // threshold of 1): the grey samples are not those given.
  bool changed = false;
  for (std::size_t i = 0; i < fromFile.size; i += 2 * out)
    changed = changed || std::memcmp(fromFile.pixels + i, fromFile.pixels + i + out, out) != 0;
  const double exponent = c.viewingGamma;  // the file's 1/2.2 times 2.2 / viewing, inverted
  EXPECT_EQ(changed, exponent < 0.95 || exponent > 1.05);
  tavix::freeDecodedImage(&fromFile);
  tavix::freeDecodedImage(&fromPixels);
}

INSTANTIATE_TEST_SUITE_P(
    Gammas, GammaTables,
    ::testing::Values(GammaCase{1.6, 1, false}, GammaCase{0.45, 1, false},
                      GammaCase{1.04, 1, false}, GammaCase{2.2, 1, false},
                      GammaCase{1.6, 2, false}, GammaCase{0.7, 2, false},
                      GammaCase{1.6, 2, true}, GammaCase{0.3, 2, true},
                      GammaCase{1.04, 2, true}),
    [](const ::testing::TestParamInfo<GammaCase>& info) {
      const GammaCase& c = info.param;
      std::string name = "Viewing" + std::to_string(static_cast<int>(c.viewingGamma * 100));
      name += c.bytes == 1 ? "Bits8" : c.keep16 ? "Bits16" : "Bits16To8";
      return name;
    });

// ---- Refused arguments ----

struct BadCase {
  const char* name;
  bool nullPixels;
  int width;
  int height;
  int channels;
  int bytes;
  long rowDelta;  // rowBytes against width * channels * bytes
};

const BadCase kBadCases[] = {
    {"NullPixels", true, 4, 4, 3, 1, 0},   {"ZeroWidth", false, 0, 4, 3, 1, 0},
    {"NegativeWidth", false, -4, 4, 3, 1, 0}, {"ZeroHeight", false, 4, 0, 3, 1, 0},
    {"NegativeHeight", false, 4, -1, 3, 1, 0}, {"NoChannels", false, 4, 4, 0, 1, 0},
    {"FiveChannels", false, 4, 4, 5, 1, 0}, {"ZeroBytesASample", false, 4, 4, 3, 0, 0},
    {"ThreeBytesASample", false, 4, 4, 3, 3, 0}, {"RowBytesShortByOne", false, 4, 4, 3, 2, -1},
    {"RowBytesZero", false, 4, 4, 1, 1, -4},
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.name; }

class BadArguments : public PixelsTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadArguments, AreAnInvalidModeAndUploadNothing) {
  const BadCase& c = GetParam();
  std::vector<unsigned char> bytes(4096, 200);
  const void* pixels = c.nullPixels ? nullptr : bytes.data();
  const long row = static_cast<long>(c.width) * c.channels * c.bytes;
  const std::size_t rowBytes =
      static_cast<std::size_t>(row + c.rowDelta > 0 ? row + c.rowDelta : 0);
  tavix::LoadOptions options;

  // Into the bound texture, which holds an image: it stays.
  const Bytes png = distinctPicture(4, 4, 2);
  ASSERT_EQ(loadBytes(png, 0, tavix::ALPHA_NONE), 1);
  const Level before = readLevel(0);
  tavix::ImageInfo info = kUntouched;
  EXPECT_EQ(tavix::loadPixels(pixels, c.width, c.height, c.channels, c.bytes, rowBytes, options,
                              &info),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_TRUE(sameInfo(info, kUntouched));
  const Level after = readLevel(0);
  EXPECT_EQ(after.width, before.width);
  EXPECT_EQ(after.rgba, before.rgba);

  // A texture object of its own: made, bound, left with no image.
  const GLuint name = tavix::bindPixelsTexture(pixels, c.width, c.height, c.channels, c.bytes,
                                               rowBytes, options, &info, GL_CLAMP_TO_EDGE,
                                               GL_NEAREST, GL_LINEAR);
  EXPECT_EQ(name, 0u);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_NE(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
  EXPECT_EQ(texParameter(GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(describeLevel(0).width, 0);
  EXPECT_TRUE(sameInfo(info, kUntouched));

  // And no decoded image.
  tavix::DecodedImage image{};
  image.levelCount = 3;
  EXPECT_EQ(tavix::decodePixels(pixels, c.width, c.height, c.channels, c.bytes, rowBytes,
                                tavix::DecodeOptions(), &image),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.levelCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadArguments, ::testing::ValuesIn(kBadCases),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Many images at once ----

// The images of a batch or a queue: of every channel count and both
// depths, each with its own padding.
struct ImageSet {
  std::vector<Picture> pictures;
  std::vector<Pixels> pixels;
  std::vector<tavix::PixelImage> images;
};

ImageSet imageSet() {
  ImageSet set;
  set.pictures = {{19, 11, 3, 1}, {16, 16, 4, 1}, {9, 13, 1, 2}, {21, 4, 2, 1}, {12, 12, 4, 2}};
  for (std::size_t i = 0; i < set.pictures.size(); ++i) {
    const Picture& p = set.pictures[i];
    set.pixels.push_back(pixelsOf(p, i));
    set.images.push_back(tavix::PixelImage{set.pixels.back().bytes.data(), p.width, p.height,
                                           p.channels, p.bytes, set.pixels.back().rowBytes});
  }
  return set;
}

// What bindPixelsTexture gives for each image, and its record.
void singleLoads(const ImageSet& set, const tavix::LoadOptions& options,
                 std::vector<std::vector<Level>>& want, std::vector<tavix::ImageInfo>& infos) {
  for (const tavix::PixelImage& p : set.images) {
    tavix::ImageInfo info = kUntouched;
    const GLuint name = tavix::bindPixelsTexture(p.pixels, p.width, p.height, p.channels,
                                                 p.bytesPerSample, p.rowBytes, options, &info,
                                                 GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR,
                                                 GL_NEAREST);
    ASSERT_NE(name, 0u);
    want.push_back(readLevels());
    infos.push_back(info);
    glDeleteTextures(1, &name);
  }
}

// Each image of a batch is its single load's texture; an image the single
// load refuses fails alone, and the reason and index are the last failed
// image's.
TEST_F(PixelsTest, BatchTexturesAreTheSingleLoads) {
  ImageSet set = imageSet();
  const tavix::LoadOptions options =
      makeOptions(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, kPremultiply | kKeepSize);
  std::vector<std::vector<Level>> want;
  std::vector<tavix::ImageInfo> wantInfos;
  singleLoads(set, options, want, wantInfos);
  // Image 1 refused (rowBytes short by one), image 3 too (no pixels).
  set.images[1].rowBytes = static_cast<std::size_t>(set.images[1].width) * 4 - 1;
  set.images[3].pixels = nullptr;
  for (int threads : {0, 1, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<GLuint> names(set.images.size(), 77);
    std::vector<tavix::ImageInfo> infos(set.images.size(), kUntouched);
    const int loaded = tavix::bindPixelsTextures(set.images.data(), static_cast<int>(names.size()),
                                                 options, infos.data(), names.data(),
                                                 GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR,
                                                 GL_NEAREST, threads);
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
    EXPECT_EQ(tavix::lastLoadErrorIndex(), 3);
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE("image " + std::to_string(i));
      if (i == 1 || i == 3) {
        EXPECT_EQ(names[i], 0u);
        EXPECT_TRUE(sameInfo(infos[i], kUntouched));
        continue;
      }
      ASSERT_NE(names[i], 0u);
      EXPECT_TRUE(sameInfo(infos[i], wantInfos[i]));
      glBindTexture(GL_TEXTURE_2D, names[i]);
      expectSameLevels(readLevels(), want[i]);
      glDeleteTextures(1, &names[i]);
    }
  }
  // Nothing to load, and no images or names.
  GLuint name = 0;
  EXPECT_EQ(tavix::bindPixelsTextures(set.images.data(), 0, options, nullptr, &name, GL_REPEAT,
                                      GL_LINEAR, GL_LINEAR, 0),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_NONE);
  EXPECT_EQ(tavix::bindPixelsTextures(nullptr, 2, options, nullptr, &name, GL_REPEAT, GL_LINEAR,
                                      GL_LINEAR, 0),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_EQ(tavix::bindPixelsTextures(set.images.data(), 2, options, nullptr, nullptr, GL_REPEAT,
                                      GL_LINEAR, GL_LINEAR, 0),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_EQ(name, 0u);
}

// A queued image is copied at the submit: the program may overwrite its
// pixels at once, and the ticket's texture is the single load's of the
// pixels as they were. Pixels the single load refuses are refused at the
// submit; a ticket cancelled before it is done leaves nothing.
TEST_F(PixelsTest, AsyncTicketsAreTheSingleLoads) {
  ImageSet set = imageSet();
  const tavix::LoadOptions options =
      makeOptions(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM, kFlip);
  std::vector<std::vector<Level>> want;
  std::vector<tavix::ImageInfo> wantInfos;
  singleLoads(set, options, want, wantInfos);
  glBindTexture(GL_TEXTURE_2D, texture_);
  {
    tavix::AsyncLoader loader(2);
    std::vector<int> tickets;
    for (std::size_t i = 0; i < set.images.size(); ++i) {
      const tavix::PixelImage& p = set.images[i];
      tickets.push_back(loader.submitPixels(p.pixels, p.width, p.height, p.channels,
                                            p.bytesPerSample, p.rowBytes, options,
                                            GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR,
                                            GL_NEAREST));
      ASSERT_GT(tickets.back(), 0);
      std::fill(set.pixels[i].bytes.begin(), set.pixels[i].bytes.end(), 0x3C);
    }
    const tavix::PixelImage& p = set.images[0];
    EXPECT_EQ(loader.submitPixels(nullptr, p.width, p.height, 3, 1, p.rowBytes, options,
                                  GL_REPEAT, GL_LINEAR, GL_LINEAR),
              0);
    EXPECT_EQ(loader.submitPixels(p.pixels, p.width, 0, 3, 1, p.rowBytes, options, GL_REPEAT,
                                  GL_LINEAR, GL_LINEAR),
              0);
    EXPECT_EQ(loader.submitPixels(p.pixels, p.width, p.height, 3, 1, p.rowBytes - 1, options,
                                  GL_REPEAT, GL_LINEAR, GL_LINEAR),
              0);
    const int cancelled = loader.submitPixels(p.pixels, p.width, p.height, 3, 1, p.rowBytes,
                                              options, GL_REPEAT, GL_LINEAR, GL_LINEAR);
    ASSERT_GT(cancelled, 0);
    EXPECT_TRUE(loader.cancel(cancelled));
    loader.finish();
    EXPECT_EQ(loader.state(cancelled, nullptr, nullptr, nullptr), tavix::ASYNC_CANCELLED);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture_));
    for (std::size_t i = 0; i < tickets.size(); ++i) {
      SCOPED_TRACE("ticket " + std::to_string(tickets[i]));
      GLuint name = 0;
      tavix::ImageInfo info = kUntouched;
      ASSERT_EQ(loader.state(tickets[i], &name, &info, nullptr), tavix::ASYNC_DONE);
      EXPECT_TRUE(sameInfo(info, wantInfos[i]));
      glBindTexture(GL_TEXTURE_2D, name);
      expectSameLevels(readLevels(), want[i]);
      glDeleteTextures(1, &name);
    }
  }
}

// Modes are checked as for a load, and a fitted image too large is refused
// as a file's would be.
TEST_F(PixelsTest, InvalidModesAndTooLargeImagesFailAsForAFile) {
  std::vector<unsigned char> bytes(64, 7);
  tavix::LoadOptions options;
  options.alphaMode = 8;
  tavix::ImageInfo info = kUntouched;
  EXPECT_EQ(tavix::loadPixels(bytes.data(), 4, 4, 3, 1, 12, options, &info), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  EXPECT_TRUE(sameInfo(info, kUntouched));

  // 40000 x 40000 grey: more than 1 GiB once decoded as RGB. Refused from
  // the sides alone: one row of memory is all there is, and no row is read.
  std::vector<unsigned char> row(40000, 9);
  tavix::DecodeOptions decode;
  decode.load.keepSize = true;
  decode.maxSide = 65536;
  tavix::DecodedImage image{};
  EXPECT_EQ(tavix::decodePixels(row.data(), 40000, 40000, 1, 1, 40000, decode, &image), 0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_TOO_LARGE);
  EXPECT_EQ(image.pixels, nullptr);
}

}  // namespace
