// The load options, rule by rule, on the real GL (the compatibility
// context, and in runs of their own core 4.5 and ES 3.2, where the formats
// are those kinds' own): every level of every case read back and compared texel by
// texel with values the test computes from the rules itself, on fixtures
// small enough to show the fault (a 2 x 2 block of black and white, a
// transparent texel next to a red one, odd sides). What differs between
// kinds of context (formats, refusals) is in options_kinds_test.cpp; the
// calls made, and the paletted route, in options_recording_test.cpp.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_test.h"
#include "image_info.h"
#include "core/pipeline.h"
#include "core/settings.h"
#include "core/stages.h"
#include "gl/caps.h"
#include "options_support.h"
#include "png_fixture.h"

using namespace options_test;
using tavix_test::At;
using tavix_test::infoText;
using tavix_test::insertChunk;
using tavix_test::kUntouched;
using tavix_test::sameInfo;

namespace {

// Levels 0 .. 14: all a texture has with GL_MAX_TEXTURE_SIZE 16384 (asking past
// them is an error).
constexpr int kLevels = 15;

// What one load left: its result and reason, ImageInfo, and every level of
// the texture (empty where a level holds no image).
struct Loaded {
  // The starting -1 is neither of the results the tests expect, 0 for a failed load and 1 for a
  // good one, so a Loaded whose result was not filled in can't pass for either.
  int result = -1;
  tavix::LoadError error = -1;
  tavix::ImageInfo info{};
  // Both vectors are indexed by mipmap level and get kLevels entries from readInto. A level
  // without an image keeps a default Texels, width 0, and format 0, so two loads can be compared
  // whole with one == on the vectors, gaps included.
  std::vector<Texels> levels;
  std::vector<GLint> formats;
};

// Texels read back from the GL carry no full-scale value, so the caller supplies it: 255, or 65535
// for textures kept at 16 bits. The samples are copied as they are; max only tells later
// arithmetic such as premultiplied() what counts as 1.0.
Picture pictureOf(const Texels& t, unsigned max) {
  Picture p;
  p.width = t.width;
  p.height = t.height;
  p.channels = t.channels;
  p.max = max;
  p.samples = t.samples;
  return p;
}

// High byte first, the order PNG uses for its integers: 0x1234 gives 0x12, 0x34, and an 8-bit key
// of 56 gives 0, 56. Bits above the lowest sixteen are dropped by the casts.
Bytes be16(unsigned v) { return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)}; }

// PNG wants tRNS after the palette and before the image data. Placing it directly in front of IDAT
// meets both rules, so the same helper serves grey, RGB and palette files.
Bytes withTrns(const Bytes& png, const Bytes& data) {
  return insertChunk(png, "tRNS", data, At::BeforeIdat);
}

// gAMA holds the gamma times 100000, so 45000 stands for 0.45. It has to precede both palette and
// image data, hence its place right after the header.
Bytes withGama(const Bytes& png, std::uint32_t gamma) {
  return insertChunk(png, "gAMA", tavix_test::be32(gamma), At::AfterIhdr);
}

// Sets the two modes and leaves every flag at the LoadOptions default; a test switches on what it
// needs afterwards. The comparison with the classic entries uses the result unchanged, so it
// depends on those defaults being false.
tavix::LoadOptions opts(tavix::MipmapMode mip, tavix::AlphaMode alpha) {
  tavix::LoadOptions o;
  o.mipmapMode = mip;
  o.alphaMode = alpha;
  return o;
}

// Text for SCOPED_TRACE and failure messages. Only flags that are set are named, so a case with
// mode 0, alpha 0 and keepSize reads "mip 0 alpha 0 keepSize".
std::string optionsText(const tavix::LoadOptions& o) {
  std::string s = "mip " + std::to_string(o.mipmapMode) + " alpha " + std::to_string(o.alphaMode);
  const std::pair<bool, const char*> flags[] = {
      {o.keepSize, "keepSize"},           {o.flipVertically, "flip"},
      {o.useTransparency, "transparency"}, {o.premultiplyAlpha, "premultiply"},
      {o.srgb, "srgb"},                   {o.linearMipmaps, "linear"},
      {o.keepChannels, "keepChannels"},   {o.keep16Bit, "keep16"}};
  for (const auto& f : flags)
    if (f.first) s += std::string(" ") + f.second;
  return s;
}

// Base for the option tests. Each load goes into the texture object texture_, which stays bound to
// GL_TEXTURE_2D, since readInto looks at whatever is bound. Some tests also change process-wide
// settings of the loader, which TearDown puts back.
class OptionsTest : public tavix_test::GlTest {
 protected:
  // These three settings outlive a single test. The two maxima return to 0, which the size cases
  // use for "take this GL's own", and the band size returns to what it was when the fixture was
  // built; otherwise a test with a maximum of 4 would shrink the textures of those after it.
  void TearDown() override {
    tavix::detail::maxTextureSize = 0;
    tavix::detail::glMaxTextureSize = 0;
    tavix::detail::streamBandBytes = savedBand_;
    GlTest::TearDown();
  }

  // A new object holds no image at any level, so whatever readInto finds later came from the load
  // under test and not from an earlier one. Deleting the bound texture resets the binding to 0,
  // which is why the new name must be bound again.
  void freshTexture() {
    glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
  }

  // Every level of the bound texture.
  static void readInto(Loaded& out) {
    // Both vectors are refilled from scratch, so reading into the same Loaded twice can't mix
    // levels of two textures.
    out.levels.assign(kLevels, Texels{});
    out.formats.assign(kLevels, 0);
    for (GLint level = 0; level < kLevels; ++level) {
      const tavix_test::Level l = tavix_test::describeLevel(level);
      // Width 0 is how a level without an image shows itself. It is skipped before readTexels, and
      // its entries stay empty. The loop goes on instead of stopping, because a load at an
      // explicit level such as 3 leaves levels 0 to 2 empty.
      if (l.width == 0) continue;
      out.formats[level] = l.internalFormat;
      out.levels[level] = readTexels(level, l.internalFormat);
    }
  }

  // A load through loadPngMemory into a fresh texture object.
  Loaded load(const Bytes& png, const tavix::LoadOptions& o) {
    // The order matters. info is filled with kUntouched before the call, so fields the load did
    // not write can be recognised. The reason is fetched straight after the load, and glGetError
    // is asked before the levels are read, so an error found there belongs to the load and not to
    // the reading.
    freshTexture();
    Loaded out;
    out.info = kUntouched;
    out.result = tavix::loadPngMemory(png.data(), png.size(), o, &out.info);
    out.error = tavix::lastLoadError();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << optionsText(o);
    readInto(out);
    return out;
  }

  // The chain `expected` at levels first.. and no image at any other level.
  static void expectLevels(const Loaded& got, const std::vector<Picture>& expected,
                           GLint first = 0) {
    for (GLint level = 0; level < kLevels; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      // Shifts the level number to an index into the chain. With first = 3 and one picture, level
      // 3 gives k = 0 and is compared, while level 2 gives -1 and level 4 gives 1, and both must
      // be empty.
      const int k = level - first;
      if (k >= 0 && k < static_cast<int>(expected.size())) {
        EXPECT_EQ(got.levels[level], expected[k].texels())
            << firstDifference(got.levels[level], expected[k].texels());
      } else {
        EXPECT_EQ(got.levels[level].width, 0) << "an image where none belongs";
      }
    }
  }

  // The format this run's kind of context gives where a legacy one gives
  // `legacy` (the kinds' table: sized formats in core and ES 3, swizzled
  // one- and two-channel ones; unsized ones in ES 2.0).
  static GLint inThisKind(GLint legacy) {
    // Lets the tests state one format per case, in legacy terms. The numbers 3 and 4 are component
    // counts, which only a legacy context accepts as an internal format, so the other kinds need a
    // named one.
    switch (offersOf(tavix_test::testContextKind()).family) {
      case Family::Legacy: return legacy;
      case Family::Es2: return legacy == 3 ? GL_RGB : legacy == 4 ? GL_RGBA : legacy;
      default:
        switch (legacy) {
          case 3: return GL_RGB8;
          case 4: return GL_RGBA8;
          case GL_LUMINANCE: return GL_R8;
          case GL_LUMINANCE_ALPHA: return GL_RG8;
          case GL_LUMINANCE16: return GL_R16;
          case GL_LUMINANCE16_ALPHA16: return GL_RG16;
          // Formats that are sized already, such as GL_RGB16, GL_RGBA16 or GL_SRGB8, are the same
          // in these kinds and pass through.
          default: return legacy;
        }
    }
  }

  // ImageInfo's texture fields and alpha; `internalFormat` as a legacy
  // context has it.
  static void expectTexture(const Loaded& got, int width, int height, int levels,
                            GLint internalFormat, int alpha) {
    // These checks are non-fatal on purpose of reporting: after a failed load the remaining fields
    // are still compared and shown, and the caller goes on to its next case.
    EXPECT_EQ(got.result, 1) << "reason " << got.error;
    EXPECT_EQ(got.info.textureWidth, width);
    EXPECT_EQ(got.info.textureHeight, height);
    EXPECT_EQ(got.info.levels, levels);
    EXPECT_EQ(got.info.internalFormat, inThisKind(internalFormat));
    EXPECT_EQ(got.info.alpha, alpha);
  }

  // GoogleTest builds a new fixture object for each test, so this initialiser reads the band size
  // before the test body can change it.
  std::size_t savedBand_ = tavix::detail::streamBandBytes;
};

// ---- keepSize ----

TEST_F(OptionsTest, KeepSizeKeepsTheFilesSidesAndChainsFollowTheGlsHalving) {
  // The sides, channels and mode of one file, with the GL limit it is loaded under. Sides are
  // deliberately not powers of two in most rows, because only those show whether a side is kept,
  // fitted or cut.
  struct Case {
    int width, height, channels;
    tavix::MipmapMode mip;
    std::int32_t glMaximum;  // GL_MAX_TEXTURE_SIZE as a GL would report it; 0: this GL's (16384)
  };
  const Case cases[] = {
      {5, 3, 3, 0, 0},
      {5, 3, 3, tavix::MIP_BUILD_AVERAGED, 0},   // 5x3, 2x1, 1x1: odd last row and column unused
      {5, 3, 4, tavix::MIP_BUILD_SUBSAMPLED, 0},
      {7, 1, 3, tavix::MIP_BUILD_AVERAGED, 0},   // pairs, the 7th pixel unused
      {1, 7, 4, tavix::MIP_BUILD_AVERAGED, 0},
      {3, 5, 4, tavix::MIP_BUILD_AVERAGED, 0},
      {6, 6, 3, tavix::MIP_BUILD_AVERAGED, 0},   // 6, 3, 1
      {9, 2, 3, tavix::MIP_BUILD_SUBSAMPLED, 0},
      {8, 4, 3, tavix::MIP_BUILD_AVERAGED, 0},   // powers of two: as the classic chain
      {1, 1, 4, tavix::MIP_BUILD_AVERAGED, 0},
      {300, 200, 3, 2, 0},                       // a single level, whatever its number
      {5, 3, 3, tavix::MIP_BUILD_AVERAGED, 4},   // cut to the maximum: 4x3 by nearest picks
      {7, 1, 4, 0, 4},
      {2, 9, 3, tavix::MIP_BUILD_AVERAGED, 4},   // 2x4
      {9, 9, 3, tavix::MIP_BUILD_SUBSAMPLED, 8},
      // A maximum that is no power of two: sides up to it are kept, larger
      // ones cut to it (the fitting's power of two, 4, is not the limit here).
      {5, 3, 3, tavix::MIP_BUILD_AVERAGED, 6},
      {7, 6, 4, tavix::MIP_BUILD_AVERAGED, 6},   // 6x6
      {13, 2, 3, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                 std::to_string(c.channels) + " mip " + std::to_string(c.mip) + " GL maximum " +
                 std::to_string(c.glMaximum));
    // As the first load in a process would settle them for such a GL.
    tavix::detail::glMaxTextureSize = c.glMaximum;
    // Two limits are settled, as the loader keeps both: the GL's real maximum and the largest
    // power of two within it. For 6 these are 6 and 4; a kept 5x3 file must stay 5x3, which it
    // would not if the 4 were applied. A 0 leaves both unsettled.
    tavix::detail::maxTextureSize =
        c.glMaximum ? tavix::detail::largestPowerOfTwoAtMost(c.glMaximum) : 0;
    // The seed comes from the sides, so each size gets its own contents and a failing case repeats
    // exactly: 5x3 uses 17 * 5 + 3 = 88.
    const Picture file = noise(c.width, c.height, c.channels, 255, 17u * c.width + c.height);
    tavix::LoadOptions o = opts(c.mip, c.channels == 4 ? tavix::ALPHA_FROM_FILE : tavix::ALPHA_NONE);
    o.keepSize = true;
    const Loaded got = load(pngOf(file), o);
    const int max = c.glMaximum ? c.glMaximum : 16384;
    // Each side is cut by itself, so proportions are not kept: 2x9 under a maximum of 4 becomes
    // 2x4, and 13x2 under 6 becomes 6x2. A side within the limit is left alone.
    const Picture level0 = picked(file, std::min(c.width, max), std::min(c.height, max));
    // The modes that make a chain are negative. Zero or a positive number means one image at that
    // level, so mode 2 expects a single full-size picture at level 2 and nothing at 0 or 1.
    const std::vector<Picture> chain =
        c.mip < 0 ? chainFrom(level0, c.mip == tavix::MIP_BUILD_AVERAGED, true)
                  : std::vector<Picture>{level0};
    expectLevels(got, chain, c.mip > 0 ? c.mip : 0);
    expectTexture(got, level0.width, level0.height, static_cast<int>(chain.size()), c.channels,
                  c.channels == 4 ? 8 : 0);
    // width and height keep describing the file even where the texture was cut: 9x9 under a
    // maximum of 8 reports 9x9 here and 8x8 in the texture fields.
    EXPECT_EQ(got.info.width, c.width);
    EXPECT_EQ(got.info.height, c.height);
  }
}

// ---- flipVertically ----

TEST_F(OptionsTest, FlipHoldsEveryLevelOfTheUnflippedLoadInReverseRowOrder) {
  struct Case {
    Picture file;
    tavix::LoadOptions options;
  };
  // Builds one row's options in a single expression: the two modes first, then whatever flags the
  // given lambda sets. The auto parameter lets each row pass its own lambda.
  const auto with = [](tavix::MipmapMode mip, tavix::AlphaMode alpha, auto set) {
    tavix::LoadOptions o = opts(mip, alpha);
    set(o);
    return o;
  };
  const auto none = [](tavix::LoadOptions&) {};
  const auto keep = [](tavix::LoadOptions& o) { o.keepSize = true; };
  const Case cases[] = {
      {noise(5, 3, 3, 255, 1), with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, keep)},
      {noise(7, 1, 4, 255, 2), with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, keep)},
      {noise(1, 7, 3, 255, 3), with(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_NONE, keep)},
      {noise(3, 5, 4, 255, 4), with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, none)},
      {noise(300, 200, 3, 255, 5), with(0, tavix::ALPHA_NONE, none)},
      {noise(30, 20, 3, 255, 6), with(3, tavix::ALPHA_SUM, none)},
      {noise(13, 11, 3, 255, 7), with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_MAGNITUDE, keep)},
      {noise(5, 3, 4, 255, 8), with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE,
                                    [](tavix::LoadOptions& o) {
                                      o.keepSize = true;
                                      o.premultiplyAlpha = true;
                                      o.linearMipmaps = true;
                                    })},
      {noise(6, 5, 3, 65535, 9), with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE,
                                      [](tavix::LoadOptions& o) { o.keep16Bit = true; })},
      {noise(16, 8, 3, 255, 10), with(tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE, none)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file.width) + "x" + std::to_string(c.file.height) + " " +
                 optionsText(c.options));
    const Bytes png = pngOf(c.file);
    // The unflipped load is the reference here, so this test states only how the two loads relate.
    // That the unflipped texels are right in themselves is for the other tests.
    const Loaded plain = load(png, c.options);
    tavix::LoadOptions o = c.options;
    o.flipVertically = true;
    const Loaded flip = load(png, o);
    ASSERT_EQ(plain.result, 1);
    ASSERT_EQ(flip.result, 1);
    EXPECT_TRUE(sameInfo(plain.info, flip.info)) << infoText(flip.info);
    int levels = 0;
    for (int level = 0; level < kLevels; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      const Texels& p = plain.levels[level];
      // Levels without an image take part too, as pictures with no rows, so an extra level in the
      // flipped load fails. The 255 is passed for the 16-bit case as well, since reversing rows
      // moves samples and does no arithmetic on them.
      EXPECT_EQ(flip.levels[level], flipped(pictureOf(p, 255)).texels());
      levels += p.width > 0;
    }
    EXPECT_EQ(levels, plain.info.levels);
  }
}

// Reversing the rows before fitting or halving gives other texels: the
// flip is made on the finished levels.
TEST_F(OptionsTest, FlipComesAfterFittingAndHalving) {
  struct Case {
    Picture file;
    bool keepSize;
    tavix::MipmapMode mip;
  };
  // Three distinct rows make the order of steps visible. Halving 1x3 uses rows 0 and 1, giving (0
  // + 100) / 2 = 50; flipped first it would use white and grey and give 177. Fitted to four rows
  // the picks are 0, 0, 100, 255, flipped 255, 100, 0, 0; flipping first would double the white
  // row instead.
  Picture column = blank(1, 3, 3);  // three rows: black, grey, white
  for (int k = 0; k < 3; ++k) {
    column.at(0, 1, k) = 100;
    column.at(0, 2, k) = 255;
  }
  const Case cases[] = {
      {column, true, tavix::MIP_BUILD_AVERAGED},   // 1x3 -> 1x1 from rows 0 and 1
      {column, false, 0},                          // 1x3 -> 1x4 from rows 0, 0, 1, 2
      {column, false, tavix::MIP_BUILD_AVERAGED},
      {noise(5, 3, 3, 255, 21), true, tavix::MIP_BUILD_AVERAGED},
      {noise(3, 3, 4, 255, 22), false, tavix::MIP_BUILD_SUBSAMPLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file.width) + "x" + std::to_string(c.file.height) +
                 (c.keepSize ? " kept" : " fitted") + " mip " + std::to_string(c.mip));
    tavix::LoadOptions o =
        opts(c.mip, c.file.channels == 4 ? tavix::ALPHA_FROM_FILE : tavix::ALPHA_NONE);
    o.keepSize = c.keepSize;
    o.flipVertically = true;
    const Loaded got = load(pngOf(c.file), o);
    // Without keepSize each side grows to the next power of two by nearest picks, so 5x3 would
    // become 8x4 and 3x3 becomes 4x4. The chain is halved from that fitted picture.
    const Picture level0 =
        c.keepSize ? c.file
                   : picked(c.file, powerOfTwoAtLeast(c.file.width), powerOfTwoAtLeast(c.file.height));
    std::vector<Picture> chain = c.mip < 0 ? chainFrom(level0, c.mip == tavix::MIP_BUILD_AVERAGED,
                                                       c.keepSize)
                                           : std::vector<Picture>{level0};
    // The expected chain is finished before any row is reversed, so each level is flipped on its
    // own.
    for (Picture& p : chain) p = flipped(p);
    expectLevels(got, chain);
  }
}

// ---- useTransparency ----

struct TrnsFile {
  // A file with a tRNS chunk and what it should load as. Colours and alpha are kept apart because
  // the same fixture is used both with the transparency applied and with the chunk ignored. All
  // the pictures are a single row.
  const char* name;
  Bytes png;
  Picture colours;         // the texture's colours, RGB, as loaded without the chunk
  std::vector<unsigned> alpha;  // one per pixel, top row first
};

// Grey of `depth` bits: samples as stored, tRNS grey `key`.
TrnsFile greyFile(const char* name, int depth, const std::vector<unsigned>& samples, unsigned key) {
  // One pixel per sample in a single row. For depths below 8 the samples stay small numbers, such
  // as 0 to 3 at two bits, although the picture's full scale is 255; they are widened further
  // down.
  Picture file = blank(static_cast<int>(samples.size()), 1, 1, depth == 16 ? 65535 : 255);
  file.samples = samples;
  // The key is written as two bytes at every depth, because tRNS stores grey that way even for a
  // 1-bit file. It is in the file's own scale, not widened.
  TrnsFile f{name, withTrns(pngOf(file, depth == 16 ? 0 : depth), be16(key)), {}, {}};
  // The factor that stretches the largest stored sample to 255: 255 at one bit, 85 at two, 17 at
  // four and 1 at eight. A 4-bit 9 therefore becomes 153.
  const unsigned widen = depth == 16 ? 1 : 255 / ((1u << depth) - 1);
  Picture grey = file;
  for (unsigned& s : grey.samples) s *= widen;
  f.colours = withChannels(depth == 16 ? to8Bit(grey) : grey, 3);
  // The comparison is made on the samples as stored, before widening or reduction. At 16 bits that
  // keeps 0x1235 opaque beside a key of 0x1234.
  for (unsigned s : samples) f.alpha.push_back(s == key ? 0 : 255);
  return f;
}

TrnsFile rgbFile(const char* name, bool sixteen, const std::vector<unsigned>& samples,
                 const unsigned key[3]) {
  Picture file = blank(static_cast<int>(samples.size() / 3), 1, 3, sixteen ? 65535 : 255);
  file.samples = samples;
  Bytes chunk;
  // An RGB key is six bytes, two per channel, for 8-bit files as well: 10, 20, 30 is stored as 0,
  // 10, 0, 20, 0, 30.
  for (int k = 0; k < 3; ++k) {
    const Bytes b = be16(key[k]);
    chunk.insert(chunk.end(), b.begin(), b.end());
  }
  TrnsFile f{name, withTrns(pngOf(file), chunk), sixteen ? to8Bit(file) : file, {}};
  // A pixel is transparent only if all three channels equal the key. Of the 8-bit samples, 10, 20,
  // 31 misses by one in blue and 30, 20, 10 has the right values in the wrong order; both stay
  // opaque.
  for (std::size_t i = 0; i < samples.size(); i += 3)
    f.alpha.push_back(samples[i] == key[0] && samples[i + 1] == key[1] && samples[i + 2] == key[2]
                          ? 0
                          : 255);
  return f;
}

// A palette of `entries` colours, every index once, a tRNS chunk of `trns`.
TrnsFile paletteFile(const char* name, int depth, int entries, const Bytes& trns) {
  Bytes palette;
  Picture indices = blank(entries, 1, 1);
  Picture colours = blank(entries, 1, 3);
  for (int i = 0; i < entries; ++i) {
    // The casts wrap at 256, which spreads the colours: entry 3 has blue 3 * 101 + 7 = 310, stored
    // as 54. Green falls by 13 an entry and reaches 60 at entry 15, so it doesn't wrap for the
    // sizes used here.
    const unsigned char rgb[3] = {static_cast<unsigned char>(i * 37 + 11),
                                  static_cast<unsigned char>(255 - i * 13),
                                  static_cast<unsigned char>(i * 101 + 7)};
    palette.insert(palette.end(), rgb, rgb + 3);
    indices.at(i, 0, 0) = static_cast<unsigned>(i);
    for (int k = 0; k < 3; ++k) colours.at(i, 0, k) = rgb[k];
  }
  TrnsFile f{name, withTrns(palettePngOf(indices, depth, palette), trns), colours, {}};
  // Palette entries beyond the end of the chunk are opaque. Six colours with the chunk 0, 128, 77
  // get the alphas 0, 128, 77, 255, 255, 255.
  for (int i = 0; i < entries; ++i)
    f.alpha.push_back(i < static_cast<int>(trns.size()) ? trns[i] : 255);
  return f;
}

// The files cover the three colour types that may carry tRNS (palette, grey and RGB) at each bit
// depth PNG allows for them. Every keyed file has pixels that match the key and pixels that don't,
// so neither a key ignored nor one applied everywhere can pass.
std::vector<TrnsFile> trnsFiles() {
  const unsigned key8[3] = {10, 20, 30};
  const unsigned key16[3] = {0x1234, 0x5678, 0x9ABC};
  return {
      paletteFile("palette 8-bit, chunk shorter than the palette", 8, 6, {0, 128, 77}),
      paletteFile("palette 4-bit", 4, 16, {255, 0, 1, 2, 3}),
      paletteFile("palette 2-bit", 2, 4, {9}),
      paletteFile("palette 1-bit", 1, 2, {0, 200}),
      greyFile("grey 1-bit", 1, {0, 1, 1, 0}, 1),
      greyFile("grey 2-bit", 2, {0, 1, 2, 3, 2}, 2),
      greyFile("grey 4-bit", 4, {0, 9, 15, 9, 8}, 9),
      greyFile("grey 8-bit", 8, {0, 128, 127, 255, 128}, 128),
      // 0x1235 reduces to the same 8 bits as 0x1234: compared at 16 bits it is opaque.
      greyFile("grey 16-bit", 16, {0x1234, 0x1235, 0x0000, 0xFFFF, 0x1234}, 0x1234),
      rgbFile("RGB 8-bit", false, {10, 20, 30, 10, 20, 31, 30, 20, 10, 10, 20, 30}, key8),
      rgbFile("RGB 16-bit", true,
              {0x1234, 0x5678, 0x9ABC, 0x1234, 0x5678, 0x9ABD, 0x1235, 0x5678, 0x9ABC}, key16),
  };
}

// Puts the fixture's alphas into a fourth channel. Only row 0 is written, which is enough as the
// fixtures are one row high.
Picture rgbaOf(const TrnsFile& f) {
  Picture out = withChannels(f.colours, 4);
  for (int x = 0; x < out.width; ++x) out.at(x, 0, 3) = f.alpha[x];
  return out;
}

TEST_F(OptionsTest, TransparencyBecomesAlphaAsLibpngExpandsIt) {
  for (const TrnsFile& f : trnsFiles()) {
    SCOPED_TRACE(f.name);
    // A single level and kept sides make the texture the file's pixels one to one, so a difference
    // can come only from the expansion.
    tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
    o.useTransparency = true;
    o.keepSize = true;
    const Loaded got = load(f.png, o);
    const Picture expected = rgbaOf(f);
    expectLevels(got, {expected});
    expectTexture(got, expected.width, 1, 1, 4, 8);

    // Without the flag the chunk is ignored, as by the classic entries.
    o.useTransparency = false;
    // The same bytes again with only the flag changed. The expectation drops to three channels and
    // alpha 0, although the mode still asks for alpha from the file: an ignored chunk leaves an
    // RGB file with none to take.
    const Loaded ignored = load(f.png, o);
    expectLevels(ignored, {f.colours});
    expectTexture(ignored, expected.width, 1, 1, 3, 0);
  }
}

TEST_F(OptionsTest, TransparencyChangesNothingWithoutAlphaFromTheFile) {
  for (const TrnsFile& f : trnsFiles()) {
    // In these modes the alpha is absent or made by other means, so the chunk has nothing to
    // contribute. Formats are compared along with levels, since turning an RGB texture into RGBA
    // would be a change even with equal colours.
    for (const tavix::AlphaMode alpha : {tavix::ALPHA_NONE, tavix::ALPHA_SUM, tavix::ALPHA_COLOR_KEY,
                                         tavix::ALPHA_FROM_CALLBACK}) {
      SCOPED_TRACE(std::string(f.name) + ", alpha mode " + std::to_string(alpha));
      tavix::LoadOptions o = opts(tavix::MIP_BUILD_AVERAGED, alpha);
      const Loaded plain = load(f.png, o);
      o.useTransparency = true;
      const Loaded flagged = load(f.png, o);
      ASSERT_EQ(flagged.result, 1);
      EXPECT_TRUE(sameInfo(plain.info, flagged.info)) << infoText(flagged.info);
      EXPECT_EQ(plain.levels, flagged.levels);
      EXPECT_EQ(plain.formats, flagged.formats);
    }
  }
}

TEST_F(OptionsTest, TransparencyOfGreyWithKeepChannelsIsGreyWithAlpha) {
  for (const TrnsFile& f : trnsFiles()) {
    // rfind with position 0 can match only at the start, so this is a prefix test: it lets the
    // grey fixtures through and skips the palette and RGB ones.
    if (std::string(f.name).rfind("grey", 0) != 0) continue;
    SCOPED_TRACE(f.name);
    tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
    o.useTransparency = true;
    o.keepChannels = true;
    const Loaded got = load(f.png, o);
    // Two channels: the grey value, taken from the first of the three equal colour channels, and
    // the fixture's alpha.
    Picture expected = blank(f.colours.width, 1, 2);
    for (int x = 0; x < expected.width; ++x) {
      expected.at(x, 0, 0) = f.colours.at(x, 0, 0);
      expected.at(x, 0, 1) = f.alpha[x];
    }
    // 8 + 1 bits: the texture is a power of two wide, picked from the file.
    const Picture fitted = picked(expected, powerOfTwoAtLeast(expected.width), 1);
    expectLevels(got, {fitted});
    expectTexture(got, fitted.width, 1, 1, GL_LUMINANCE_ALPHA, 8);
  }
}

TEST_F(OptionsTest, SixteenBitTransparencyKeptAtSixteenBits) {
  Picture file = blank(3, 1, 3, 65535);
  // The second pixel differs from the key only in the lowest bit of blue, 0x9ABD against 0x9ABC,
  // so a comparison after reduction to 8 bits would risk making it transparent too. Only pixel 0
  // may lose its alpha.
  file.samples = {0x1234, 0x5678, 0x9ABC, 0x1234, 0x5678, 0x9ABD, 0xFFFF, 0, 0x8000};
  const Bytes png = withTrns(pngOf(file), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
  tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
  o.useTransparency = true;
  o.keep16Bit = true;
  o.keepSize = true;
  const Loaded got = load(png, o);
  Picture expected = withChannels(file, 4);
  expected.at(0, 0, 3) = 0;
  expectLevels(got, {expected});
  expectTexture(got, 3, 1, 1, GL_RGBA16, 16);
}

// The colours are compared as stored, before gamma: with VIEWING_GAMMA=2.2
// (screen gamma 1.0) the stored 128 becomes 56, and a tRNS grey of 56
// matches only the pixel stored as 56.
TEST_F(OptionsTest, TransparencyComparesBeforeGammaCorrection) {
  setenv("VIEWING_GAMMA", "2.2", 1);
  const auto corrected = [](unsigned v) {
    // The exponent is 1 / (file gamma * screen gamma), with the file at 1 / 2.2 and the screen at
    // 1.0. The stored 56 becomes 9 in the same way that 128 becomes 56, so a key of 56 applied
    // after correction would clear the first pixel instead of the second.
    return static_cast<unsigned>(std::floor(255.0 * std::pow(v / 255.0, 2.2) + 0.5));
  };
  struct Case {
    const char* name;
    Bytes png;
    Picture stored;  // RGBA: the colours as stored, the alpha the chunk gives
  };
  Picture grey = blank(4, 1, 1);
  grey.samples = {128, 56, 0, 255};
  Picture rgb = blank(2, 1, 3);
  rgb.samples = {128, 128, 128, 56, 56, 56};
  Picture greyRgba = withChannels(grey, 4);
  Picture rgbRgba = withChannels(rgb, 4);
  greyRgba.at(1, 0, 3) = rgbRgba.at(1, 0, 3) = 0;  // the stored 56s
  // A palette's alpha is its tRNS entry; its colours are corrected as ever.
  Picture indices = blank(3, 1, 1);
  indices.samples = {0, 1, 2};
  Picture paletteRgba = blank(3, 1, 4);
  // Four numbers a pixel. The alphas 100 and 0 come from the chunk's two entries and the 255 from
  // the missing third.
  paletteRgba.samples = {128, 56, 0, 100, 56, 128, 255, 0, 192, 64, 30, 255};
  const Case cases[] = {
      {"grey", withTrns(pngOf(grey), be16(56)), greyRgba},
      {"RGB", withTrns(pngOf(rgb), {0, 56, 0, 56, 0, 56}), rgbRgba},
      {"palette", withTrns(palettePngOf(indices, 8, {128, 56, 0, 56, 128, 255, 192, 64, 30}), {100, 0}),
       paletteRgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
    o.useTransparency = true;
    o.keepSize = true;
    const Loaded got = load(c.png, o);
    Picture expected = c.stored;
    // Only the three colour channels go through the correction; alpha is a coverage and must come
    // out as the chunk gave it, for instance 100 in the palette case.
    for (int x = 0; x < expected.width; ++x)
      for (int k = 0; k < 3; ++k) expected.at(x, 0, k) = corrected(expected.at(x, 0, k));
    EXPECT_EQ(expected.at(0, 0, 0), 56u);  // the fixture's point: 128 becomes 56
    expectLevels(got, {expected});
  }
}

// ---- premultiplyAlpha ----

TEST_F(OptionsTest, PremultiplyGivesEveryColourAlphaPairItsRoundedProduct) {
  // Pixel (x, y): red x, green 255 - x, blue (x * 89 + y) % 256, alpha y:
  // every (c, a) pair of 8-bit samples in red and green.
  Picture rgba = blank(256, 256, 4);
  Picture greyAlpha = blank(256, 256, 2);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const unsigned px[4] = {static_cast<unsigned>(x), static_cast<unsigned>(255 - x),
                              static_cast<unsigned>((x * 89 + y) % 256), static_cast<unsigned>(y)};
      for (int k = 0; k < 4; ++k) rgba.at(x, y, k) = px[k];
      greyAlpha.at(x, y, 0) = px[0];
      greyAlpha.at(x, y, 1) = px[3];
    }
  struct Case {
    const char* name;
    Picture file;
    bool keepChannels;
    GLint format;
  };
  const Case cases[] = {{"RGBA", rgba, false, 4}, {"grey with alpha", greyAlpha, true, GL_LUMINANCE_ALPHA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
    o.premultiplyAlpha = true;
    o.keepChannels = c.keepChannels;
    const Loaded got = load(pngOf(c.file), o);
    // The expected picture comes from the test's helper, so a mistake there could hide one in the
    // loader. The numbers that follow pin the helper to values worked out by hand.
    const Picture expected = premultiplied(c.file);
    // Spot checks of the rule itself: (c * a + 127) / 255.
    EXPECT_EQ(expected.at(255, 255, 0), 255u);
    // The checks read channel 0, which is x in both files, so they hold for the grey case
    // unchanged.
    EXPECT_EQ(expected.at(1, 128, 0), 1u);    // 128 + 127 = 255
    EXPECT_EQ(expected.at(1, 127, 0), 0u);    // 254 / 255
    EXPECT_EQ(expected.at(200, 100, 0), 78u);  // 20127 / 255
    expectLevels(got, {expected});
    expectTexture(got, 256, 256, 1, c.format, 8);
  }
}

TEST_F(OptionsTest, PremultiplyAtSixteenBits) {
  Picture file = blank(4, 4, 4, 65535);
  const unsigned pairs[][2] = {{65535, 65535}, {65535, 1},     {1, 32768},    {1, 32767},
                               {32768, 32768}, {12345, 54321}, {65535, 0},    {0, 65535},
                               {40000, 2},     {2, 40000},     {65534, 65534}, {257, 257},
                               {1000, 65535},  {65535, 1000},  {3, 21845},    {21846, 3}};
  // Lays the sixteen pairs out row by row, pair 5 at (1, 1). Red is the pair's colour, green its
  // complement and blue a third of it, so each alpha meets three colours.
  for (int i = 0; i < 16; ++i) {
    file.at(i % 4, i / 4, 0) = pairs[i][0];
    file.at(i % 4, i / 4, 1) = 65535 - pairs[i][0];
    file.at(i % 4, i / 4, 2) = pairs[i][0] / 3;
    file.at(i % 4, i / 4, 3) = pairs[i][1];
  }
  tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
  o.premultiplyAlpha = true;
  o.keep16Bit = true;
  const Loaded got = load(pngOf(file), o);
  const Picture expected = premultiplied(file);
  // These pairs sit on both sides of the rounding limit: alpha 32768 lifts a colour of 1 to 1, and
  // 32767 drops it to 0. The product plus 32767 goes up to about 4.29e9, just within 32 unsigned
  // bits.
  EXPECT_EQ(expected.at(1, 0, 0), 1u);  // (65535 + 32767) / 65535
  EXPECT_EQ(expected.at(2, 0, 0), 1u);  // (32768 + 32767) / 65535
  EXPECT_EQ(expected.at(3, 0, 0), 0u);  // (32767 + 32767) / 65535
  expectLevels(got, {expected});
  expectTexture(got, 4, 4, 1, GL_RGBA16, 16);
}

TEST_F(OptionsTest, PremultiplyComesAfterAlphaSynthesisAndLeavesRgbAlone) {
  const Picture rgb = noise(8, 4, 3, 255, 31);
  const Picture rgba = noise(8, 4, 4, 255, 32);
  struct Case {
    const char* name;
    Picture file;
    tavix::AlphaMode alpha;
  };
  const Case cases[] = {
      {"RGB, no alpha", rgb, tavix::ALPHA_NONE},
      {"RGB from the file", rgb, tavix::ALPHA_FROM_FILE},
      {"RGBA, alpha dropped", rgba, tavix::ALPHA_NONE},
      {"sum", rgb, tavix::ALPHA_SUM},
      {"squares third", rgb, tavix::ALPHA_SQUARES_THIRD},
      {"colour key", rgb, tavix::ALPHA_COLOR_KEY},
      {"RGBA, sum replaces alpha", rgba, tavix::ALPHA_SUM_HALF},
  };
  // The key is set to the colour of pixel (1, 0), so the colour-key case has at least one matching
  // pixel. It is a setting of the loader and not an option, so it is made once for all the cases.
  tavix::setColorKey(static_cast<int>(rgb.at(1, 0, 0)), static_cast<int>(rgb.at(1, 0, 1)),
                     static_cast<int>(rgb.at(1, 0, 2)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o = opts(0, c.alpha);
    const Loaded plain = load(pngOf(c.file), o);
    o.premultiplyAlpha = true;
    const Loaded got = load(pngOf(c.file), o);
    ASSERT_EQ(got.result, 1);
    EXPECT_TRUE(sameInfo(plain.info, got.info)) << infoText(got.info);
    // The expectation is built from the plain load's own level 0. That leaves the alpha rule
    // itself out of the test and shows only that the multiplication used the alpha which ended up
    // in the texture.
    const Picture before = pictureOf(plain.levels[0], 255);
    // A texture with three channels has no alpha to multiply by and must be unchanged, including
    // the RGBA file whose alpha was dropped.
    EXPECT_EQ(got.levels[0], (before.channels == 4 ? premultiplied(before) : before).texels());
  }
}

TEST_F(OptionsTest, PremultipliedChainsAreBuiltFromThePremultipliedLevelZero) {
  // A transparent blue texel next to an opaque red one: averaged after
  // premultiplication the blue is gone, (127, 0, 0, 127).
  Picture pair = blank(2, 1, 4);
  // Premultiplied, the pair is (0, 0, 0, 0) and (255, 0, 0, 255), with the mean 127, 0, 0, 127
  // after truncation. Averaged first and multiplied after, blue would be 127 at alpha 127 and
  // leave a visible 63.
  pair.samples = {0, 0, 255, 0, 255, 0, 0, 255};
  struct Case {
    const char* name;
    Picture file;
    tavix::MipmapMode mip;
    bool keepSize, keep16, keepChannels;
  };
  const Case cases[] = {
      {"transparent next to red", pair, tavix::MIP_BUILD_AVERAGED, false, false, false},
      {"noise 8x4", noise(8, 4, 4, 255, 41), tavix::MIP_BUILD_AVERAGED, false, false, false},
      {"noise 8x4 subsampled", noise(8, 4, 4, 255, 42), tavix::MIP_BUILD_SUBSAMPLED, false, false,
       false},
      {"kept 5x3", noise(5, 3, 4, 255, 43), tavix::MIP_BUILD_AVERAGED, true, false, false},
      {"16-bit 4x4", noise(4, 4, 4, 65535, 44), tavix::MIP_BUILD_AVERAGED, false, true, false},
      {"grey with alpha kept", noise(8, 2, 2, 255, 45), tavix::MIP_BUILD_AVERAGED, false, false, true},
      {"16-bit grey with alpha kept, 3x7", noise(3, 7, 2, 65535, 46), tavix::MIP_BUILD_AVERAGED,
       true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o = opts(c.mip, tavix::ALPHA_FROM_FILE);
    o.premultiplyAlpha = true;
    o.keepSize = c.keepSize;
    o.keep16Bit = c.keep16;
    o.keepChannels = c.keepChannels;
    const Loaded got = load(pngOf(c.file), o);
    // The file can stand in for level 0 without a fitting step: the cases without keepSize all
    // have sides that are powers of two, and the odd-sided ones are kept. A new case has to follow
    // that too.
    const std::vector<Picture> chain =
        chainFrom(premultiplied(c.file), c.mip == tavix::MIP_BUILD_AVERAGED, c.keepSize);
    expectLevels(got, chain);
    // Picks out the first case, the only one two pixels wide. Its last level is checked against
    // plain numbers, so it doesn't rest on chainFrom.
    if (c.file.width == 2) {
      EXPECT_EQ(chain[1].texels().samples, (std::vector<unsigned>{127, 0, 0, 127}));
    }
  }
}

// ---- srgb: colours go up as stored ----

TEST_F(OptionsTest, SrgbCorrectsNoGamma) {
  Picture rgb = blank(4, 1, 3);
  rgb.samples = {64, 128, 192, 0, 255, 1, 30, 60, 90, 200, 100, 50};
  Picture rgba = withChannels(rgb, 4);
  // Gives the first pixel an alpha that is neither 0 nor 255, so a gamma wrongly applied to alpha
  // would show.
  rgba.samples[3] = 64;
  Picture sixteen = blank(2, 1, 3, 65535);
  sixteen.samples = {0x1234, 0x8080, 0xFF7F, 0x0080, 0x7FFF, 0xFFFF};
  struct Case {
    const char* name;
    Bytes png;
    const char* viewingGamma;  // null: unset
    bool keep16;
    Picture expected;
    GLint format;
    // Where this is true the test also demands that a load without srgb differs. A gamma that had
    // no effect would otherwise let the case pass without showing anything.
    bool corrected;  // without srgb, gamma correction changes these samples
  };
  const Case cases[] = {
      // Without srgb this gAMA brightens 64 to 136.
      {"gAMA 1.0", withGama(pngOf(rgb), 100000), nullptr, false, rgb, GL_SRGB8, true},
      // Without srgb VIEWING_GAMMA=2.2 darkens 128 to 56.
      {"VIEWING_GAMMA 2.2", pngOf(rgb), "2.2", false, rgb, GL_SRGB8, true},
      {"both", withGama(pngOf(rgba), 45000), "1.7", false, rgba, GL_SRGB8_ALPHA8, true},
      {"16-bit, reduced to 8", withGama(pngOf(sixteen), 100000), nullptr, false, to8Bit(sixteen),
       GL_SRGB8, true},
      {"16-bit with keep16Bit, still 8", pngOf(sixteen), nullptr, true, to8Bit(sixteen), GL_SRGB8,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment outlives a case, so the variable is cleared where none is wanted; otherwise
    // the 2.2 of one case would still be in force in the next.
    if (c.viewingGamma)
      setenv("VIEWING_GAMMA", c.viewingGamma, 1);
    else
      unsetenv("VIEWING_GAMMA");
    tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
    o.keepSize = true;
    o.keep16Bit = c.keep16;
    // Loaded before srgb is switched on, with the other options equal. It serves only as the
    // counterexample below.
    const Loaded corrected = load(c.png, o);
    o.srgb = true;
    const Loaded got = load(c.png, o);
    expectLevels(got, {c.expected});
    expectTexture(got, c.expected.width, 1, 1, c.format, c.expected.channels == 4 ? 8 : 0);
    if (c.corrected) {
      EXPECT_NE(corrected.levels[0], c.expected.texels()) << "no gamma to ignore";
    }
    // Returns the loader's screen gamma to 2.2, so that a value taken from one case's environment
    // can't reach the next.
    tavix::detail::screenGamma = 2.2;
  }
}

TEST_F(OptionsTest, SrgbIgnoresALockedViewingGamma) {
  Picture grey = blank(3, 1, 1);
  grey.samples = {64, 128, 192};
  // A gamma set by this call holds for the process until it is unlocked. The test needs it in
  // force, so the load isn't attempted if setting it fails.
  ASSERT_EQ(tavix::setViewingGamma(2.2), 1);
  tavix::LoadOptions o = opts(0, tavix::ALPHA_NONE);
  o.srgb = true;
  o.keepSize = true;
  const Loaded got = load(withGama(pngOf(grey), 30000), o);
  // The grey samples must arrive as stored, repeated over three channels, although both the locked
  // screen gamma and the file's gAMA of 0.3 call for a correction.
  expectLevels(got, {withChannels(grey, 3)});
  // Later tests set their gamma through the environment and need the lock gone. The checks above
  // are non-fatal, so this line is reached even when they fail.
  tavix::unlockViewingGamma();
}

// ---- keep16Bit: gamma and chains at 16 bits ----

TEST_F(OptionsTest, SixteenBitSamplesAreGammaCorrectedAtSixteenBits) {
  const Picture file = noise(16, 4, 3, 65535, 51);
  struct Case {
    const char* name;
    std::uint32_t gama;  // 0: no chunk (1 / 2.2)
    const char* viewingGamma;
  };
  const Case cases[] = {
      {"no gAMA", 0, nullptr},
      {"gAMA 1.0", 100000, nullptr},
      {"VIEWING_GAMMA 2.2", 0, "2.2"},
      {"gAMA 0.8, VIEWING_GAMMA 1.5", 80000, "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null leaves the variable as it stands, so the cases without one have to come before those
    // that set it. The last case simply overwrites the 2.2 with 1.5.
    if (c.viewingGamma) setenv("VIEWING_GAMMA", c.viewingGamma, 1);
    tavix::LoadOptions o = opts(0, tavix::ALPHA_NONE);
    o.keep16Bit = true;
    const Bytes png = c.gama ? withGama(pngOf(file), c.gama) : pngOf(file);
    const Loaded got = load(png, o);
    // Both gammas as the loader should see them. Without chunk and variable they are 1 / 2.2 and
    // 2.2, whose product is 1, so nothing changes. For the last case they are 0.8 and 2.2 / 1.5 =
    // 1.467, a product of about 1.17, which brightens the samples slightly.
    const double fileGamma = c.gama ? c.gama / 1e5 : 1 / 2.2;
    const double screenGamma = c.viewingGamma ? 2.2 / std::atof(c.viewingGamma) : 2.2;
    Picture expected = file;
    for (unsigned& s : expected.samples) s = gammaCorrected(s, 65535, fileGamma, screenGamma);
    expectLevels(got, {expected});
    expectTexture(got, 16, 4, 1, GL_RGB16, 0);
  }
}

TEST_F(OptionsTest, SixteenBitChainsAreAveragedAtSixteenBits) {
  struct Case {
    Picture file;
    tavix::MipmapMode mip;
    bool keepSize;
  };
  const Case cases[] = {
      {noise(8, 4, 3, 65535, 61), tavix::MIP_BUILD_AVERAGED, false},
      {noise(4, 8, 4, 65535, 62), tavix::MIP_BUILD_AVERAGED, false},
      {noise(4, 4, 4, 65535, 63), tavix::MIP_BUILD_SUBSAMPLED, false},
      {noise(5, 3, 3, 65535, 64), tavix::MIP_BUILD_AVERAGED, true},
      {noise(7, 1, 4, 65535, 65), tavix::MIP_BUILD_AVERAGED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file.width) + "x" + std::to_string(c.file.height) + "x" +
                 std::to_string(c.file.channels));
    tavix::LoadOptions o =
        opts(c.mip, c.file.channels == 4 ? tavix::ALPHA_FROM_FILE : tavix::ALPHA_NONE);
    o.keep16Bit = true;
    o.keepSize = c.keepSize;
    const Loaded got = load(pngOf(c.file), o);
    // The halving runs on the 16-bit samples of the file. Were they reduced first, level 1 would
    // hold at most 256 distinct values and miss the expected ones. As before, the cases with sides
    // that aren't powers of two set keepSize.
    const std::vector<Picture> chain =
        chainFrom(c.file, c.mip == tavix::MIP_BUILD_AVERAGED, c.keepSize);
    expectLevels(got, chain);
    expectTexture(got, c.file.width, c.file.height, static_cast<int>(chain.size()),
                  c.file.channels == 4 ? GL_RGBA16 : GL_RGB16, c.file.channels == 4 ? 16 : 0);
  }
}

// With a synthesised alpha mode samples are reduced to 8 bits first; files
// of 8 bits or fewer are unaffected.
TEST_F(OptionsTest, SixteenBitKeptOnlyWhereNoRuleNeedsEightBits) {
  const Picture wide = noise(8, 4, 3, 65535, 71);
  const Picture narrow = noise(8, 4, 4, 255, 72);
  Picture low = blank(8, 1, 1);
  low.samples = {0, 1, 2, 3, 3, 2, 1, 0};
  struct Case {
    const char* name;
    Bytes png;
    tavix::AlphaMode alpha;
  };
  const Case cases[] = {
      {"16-bit, sum", pngOf(wide), tavix::ALPHA_SUM},
      {"16-bit, callback", pngOf(wide), tavix::ALPHA_FROM_CALLBACK},
      {"16-bit, colour key", pngOf(wide), tavix::ALPHA_COLOR_KEY},
      {"8-bit RGBA", pngOf(narrow), tavix::ALPHA_FROM_FILE},
      {"2-bit grey", pngOf(low, 2), tavix::ALPHA_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o = opts(tavix::MIP_BUILD_AVERAGED, c.alpha);
    // The reference is the same load without the flag, so the test says that keep16Bit has no
    // effect here, whatever the alpha rule gives. Formats are compared as well, since a 16-bit
    // texture holding 8-bit values would be a change.
    const Loaded plain = load(c.png, o);
    o.keep16Bit = true;
    const Loaded got = load(c.png, o);
    ASSERT_EQ(got.result, 1);
    EXPECT_TRUE(sameInfo(plain.info, got.info)) << infoText(got.info);
    EXPECT_EQ(plain.levels, got.levels);
    EXPECT_EQ(plain.formats, got.formats);
  }
}

// ---- linearMipmaps ----

void expectLinearChain(const Loaded& got, bool srgb, bool glRule, unsigned max) {
  // Checks a chain link by link. Each level is compared with the half of the level above as the GL
  // returned it, not with a chain computed from the file, so rounding in one level isn't carried
  // into the expectation for the next. Level 0 is the caller's to check.
  int levels = 0;
  // The test of level + 1 against kLevels comes first because it guards the index. The walk ends
  // at the first missing level, so a chain that breaks off early gives a count below info.levels
  // and fails after the loop.
  for (int level = 0; level + 1 < kLevels && got.levels[level + 1].width > 0; ++level) {
    SCOPED_TRACE("level " + std::to_string(level + 1));
    const Picture stored = pictureOf(got.levels[level], max);
    // linearHalf returns unrounded values, so equality would be too strict. farFrom returns a text
    // naming the difference, and an empty text means the level is close enough.
    EXPECT_EQ(farFrom(pictureOf(got.levels[level + 1], max), linearHalf(stored, srgb, glRule)), "");
    ++levels;
  }
  EXPECT_EQ(levels + 1, got.info.levels);
}

TEST_F(OptionsTest, LinearChainsAverageInLinearLight) {
  Picture checker = blank(2, 2, 3);  // black and white
  // White goes to two opposite corners, so the single block of the next level is half black and
  // half white, the mixture on which linear and plain means differ widely.
  for (int k = 0; k < 3; ++k) checker.at(1, 0, k) = checker.at(0, 1, k) = 255;
  Picture pair = blank(2, 1, 4);  // transparent blue next to opaque red
  pair.samples = {0, 0, 255, 0, 255, 0, 0, 255};
  Picture clear = noise(4, 4, 4, 255, 81);  // blocks whose alphas are all 0: a plain mean
  // Columns 0 and 1 are cleared over all four rows, which makes two whole 2 x 2 blocks
  // transparent. Colours are weighted by alpha, and here the weights sum to 0, so a division by
  // that sum has to be avoided.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) clear.at(x, y, 3) = 0;
  Picture greyAlpha = noise(4, 4, 2, 255, 82);
  // Only the upper half of the first block is made transparent, so its grey must come from the
  // lower two texels alone while its alpha is averaged over all four.
  greyAlpha.at(0, 0, 1) = greyAlpha.at(1, 0, 1) = 0;
  struct Case {
    const char* name;
    Picture file;
    bool srgb, keepSize, keepChannels, keep16;
  };
  const Case cases[] = {
      {"black and white", checker, false, false, false, false},
      {"black and white, sRGB", checker, true, false, false, false},
      {"transparent next to red", pair, false, false, false, false},
      {"transparent next to red, sRGB", pair, true, false, false, false},
      {"all-transparent blocks", clear, false, false, false, false},
      {"RGB noise", noise(16, 8, 3, 255, 83), false, false, false, false},
      {"RGBA noise, sRGB", noise(8, 8, 4, 255, 84), true, false, false, false},
      {"grey with alpha kept", greyAlpha, false, false, true, false},
      {"grey kept, sRGB", noise(8, 4, 1, 255, 85), true, false, true, false},
      {"kept 5x3 RGBA", noise(5, 3, 4, 255, 86), false, true, false, false},
      {"kept 7x1 RGB, sRGB", noise(7, 1, 3, 255, 87), true, true, false, false},
      {"16-bit RGB", noise(8, 4, 3, 65535, 88), false, false, false, true},
      {"16-bit RGBA kept 3x5", noise(3, 5, 4, 65535, 89), false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool alpha = c.file.channels == 2 || c.file.channels == 4;
    tavix::LoadOptions o =
        opts(tavix::MIP_BUILD_AVERAGED, alpha ? tavix::ALPHA_FROM_FILE : tavix::ALPHA_NONE);
    o.linearMipmaps = true;
    o.srgb = c.srgb;
    o.keepSize = c.keepSize;
    o.keepChannels = c.keepChannels;
    o.keep16Bit = c.keep16;
    const Loaded got = load(pngOf(c.file), o);
    ASSERT_EQ(got.result, 1) << "reason " << got.error;
    // Core and ES 3 have no sRGB grey format: kept sRGB grey is RGB there.
    const bool greyAsRgb = c.srgb && c.keepChannels && c.file.channels <= 2 &&
                           offersOf(tavix_test::testContextKind()).family != Family::Legacy;
    EXPECT_EQ(got.levels[0],
              greyAsRgb ? withChannels(c.file, c.file.channels + 2).texels() : c.file.texels());
    expectLinearChain(got, c.srgb, c.keepSize, c.file.max);
  }
  // The fixtures' point, from the rule: 0.5 in linear light is 186 by the
  // 2.2 power and 188 by sRGB's curve (the truncating mean gives 127); the
  // red keeps its colour and gets alpha 128.
  EXPECT_NEAR(linearHalf(checker, false, false).samples[0], 186.1, 0.1);
  EXPECT_NEAR(linearHalf(checker, true, false).samples[0], 187.5, 0.1);
  // The blue texel has alpha 0 and so weight 0; the colour comes wholly from the red one. A mean
  // without weights would give a purple with as much blue as red.
  const RealPicture red = linearHalf(pair, false, false);
  EXPECT_NEAR(red.samples[0], 255.0, 1e-9);
  EXPECT_NEAR(red.samples[2], 0.0, 1e-9);
}

// With premultiplication each level is built from the level above as it
// was before premultiplication, then premultiplied by its own alpha.
TEST_F(OptionsTest, LinearPremultipliedChainsPremultiplyEachLevelAfterItIsBuilt) {
  Picture pair = blank(2, 1, 4);  // half-transparent blue next to opaque red
  // Blue now weighs 128 against red's 255, so both colours remain in the mean. Building from
  // premultiplied texels would give a different result, which makes the order of the steps
  // visible.
  pair.samples = {0, 0, 255, 128, 255, 0, 0, 255};
  struct Case {
    const char* name;
    Picture file;
    bool srgb, keepSize, keepChannels, keep16;
  };
  const Case cases[] = {
      {"half-transparent next to red", pair, false, false, false, false},
      {"RGBA noise", noise(8, 8, 4, 255, 91), false, false, false, false},
      {"RGBA noise, sRGB", noise(16, 4, 4, 255, 92), true, false, false, false},
      {"kept 5x3", noise(5, 3, 4, 255, 93), false, true, false, false},
      {"grey with alpha kept", noise(4, 4, 2, 255, 94), false, false, true, false},
      {"16-bit", noise(4, 4, 4, 65535, 95), false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tavix::LoadOptions o = opts(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE);
    o.linearMipmaps = true;
    o.srgb = c.srgb;
    o.keepSize = c.keepSize;
    o.keepChannels = c.keepChannels;
    o.keep16Bit = c.keep16;
    // The load without premultiplication is checked first, because it becomes the source of the
    // expected values: every level of the premultiplied load must equal the matching straight
    // level multiplied by its own alpha.
    const Loaded straight = load(pngOf(c.file), o);
    expectLinearChain(straight, c.srgb, c.keepSize, c.file.max);
    o.premultiplyAlpha = true;
    const Loaded got = load(pngOf(c.file), o);
    ASSERT_EQ(got.result, 1);
    EXPECT_TRUE(sameInfo(straight.info, got.info));
    for (int level = 0; level < kLevels; ++level) {
      SCOPED_TRACE("level " + std::to_string(level));
      const Texels& s = straight.levels[level];
      // A level without an image must be empty in both loads. It is compared with an empty Texels
      // directly, so premultiplied() isn't given a picture without channels.
      EXPECT_EQ(got.levels[level],
                s.width ? premultiplied(pictureOf(s, c.file.max)).texels() : Texels{});
    }
  }
}

TEST_F(OptionsTest, LinearMipmapsChangeNothingWithoutAnAveragedChain) {
  const Picture file = noise(8, 8, 4, 255, 101);
  // The modes that average nothing in the loader: one image at level 0 or 2, a chain of picked
  // texels, and a chain made by the GL itself. The flag has to be ignored in all four, with and
  // without srgb.
  for (const tavix::MipmapMode mip : {0, 2, tavix::MIP_BUILD_SUBSAMPLED, tavix::MIP_GENERATE_GL}) {
    for (const bool srgb : {false, true}) {
      SCOPED_TRACE("mip " + std::to_string(mip) + (srgb ? " srgb" : ""));
      tavix::LoadOptions o = opts(mip, tavix::ALPHA_FROM_FILE);
      o.srgb = srgb;
      const Loaded plain = load(pngOf(file), o);
      o.linearMipmaps = true;
      const Loaded got = load(pngOf(file), o);
      ASSERT_EQ(got.result, 1);
      EXPECT_TRUE(sameInfo(plain.info, got.info));
      EXPECT_EQ(plain.levels, got.levels);
    }
  }
}

// ---- Streaming and preparing give the same texture ----

TEST_F(OptionsTest, StreamedPreparedAndBatchedLoadsGiveTheSameLevels) {
  struct Case {
    const char* name;
    Bytes png;
    tavix::LoadOptions options;
  };
  const auto with = [](tavix::MipmapMode mip, tavix::AlphaMode alpha, auto set) {
    tavix::LoadOptions o = opts(mip, alpha);
    set(o);
    return o;
  };
  // An RGBA file whose rows are completed only in the last of PNG's interlacing passes, so the
  // loader can't finish its rows from top to bottom as it can for the others. The samples lie
  // between 0 and 255 and fit the byte rows.
  tavix_test::PngImage interlaced;
  {
    const Picture p = noise(37, 29, 4, 255, 111);
    interlaced.width = 37;
    interlaced.height = 29;
    interlaced.colorType = 6;
    interlaced.interlaced = true;
    interlaced.rows.assign(p.samples.begin(), p.samples.end());
  }
  const Case cases[] = {
      {"flipped kept odd chain", pngOf(noise(37, 29, 3, 255, 112)),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, [](tavix::LoadOptions& o) {
         o.keepSize = true;
         o.flipVertically = true;
       })},
      {"flipped fitted chain", pngOf(noise(37, 29, 4, 255, 113)),
       with(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_FROM_FILE,
            [](tavix::LoadOptions& o) { o.flipVertically = true; })},
      {"linear premultiplied flipped", pngOf(noise(40, 23, 4, 255, 114)),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.linearMipmaps = true;
         o.premultiplyAlpha = true;
         o.flipVertically = true;
         o.keepSize = true;
       })},
      {"16-bit grey kept channels", pngOf(noise(33, 17, 2, 65535, 115)),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.keep16Bit = true;
         o.keepChannels = true;
         o.flipVertically = true;
       })},
      {"sum, level 3, flipped", pngOf(noise(50, 30, 3, 255, 116)),
       with(3, tavix::ALPHA_SUM, [](tavix::LoadOptions& o) { o.flipVertically = true; })},
      {"tRNS premultiplied", withTrns(pngOf(noise(20, 9, 3, 255, 117)), {0, 1, 0, 2, 0, 3}),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.useTransparency = true;
         o.premultiplyAlpha = true;
       })},
      {"sRGB generated", pngOf(noise(32, 16, 4, 255, 118)),
       with(tavix::MIP_GENERATE_GL, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.srgb = true;
         o.flipVertically = true;
       })},
      {"linear premultiplied fitted", pngOf(noise(37, 29, 4, 255, 119)),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.linearMipmaps = true;
         o.premultiplyAlpha = true;
       })},
      {"large kept flipped chain", pngOf(noise(700, 601, 3, 255, 120)),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, [](tavix::LoadOptions& o) {
         o.keepSize = true;
         o.flipVertically = true;
       })},
      {"16-bit kept, max 16, flipped", pngOf(noise(40, 20, 4, 65535, 121)),
       with(tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.keepSize = true;
         o.keep16Bit = true;
         o.flipVertically = true;
       })},
      {"callback premultiplied, kept", pngOf(noise(33, 9, 3, 255, 122)),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_CALLBACK, [](tavix::LoadOptions& o) {
         o.keepSize = true;
         o.premultiplyAlpha = true;
       })},
      {"interlaced kept flipped", tavix_test::encodePng(interlaced),
       with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
         o.keepSize = true;
         o.flipVertically = true;
       })},
  };
  // With 64 bytes a band is smaller than many a row, as 37 RGB pixels already take 111, which puts
  // a seam at nearly every step of the halving and flipping. The second pass uses the ordinary
  // band size.
  for (const std::size_t band : {std::size_t{64}, savedBand_}) {
    tavix::detail::streamBandBytes = band;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", band " + std::to_string(band));
      const std::string path = tavix_test::writeTempFile(c.png);
      // With a positive mode the picture goes to that level alone, so this is the level that has
      // to hold an image for the texture to count as filled.
      const GLint first = c.options.mipmapMode > 0 ? c.options.mipmapMode : 0;

      // Streamed: a new texture object.
      Loaded streamed;
      streamed.info = kUntouched;
      const GLuint name = tavix::bindPngTexture(path.c_str(), c.options, &streamed.info,
                                                GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
      // Fatal, because the name is read from and deleted next, and a failed load would leave two
      // empty results that agree with each other.
      ASSERT_NE(name, 0u) << "reason " << tavix::lastLoadError();
      readInto(streamed);
      glDeleteTextures(1, &name);

      // Prepared: the texture holds an image at the first level already.
      freshTexture();
      const unsigned char white[4] = {255, 255, 255, 255};
      glTexImage2D(GL_TEXTURE_2D, first, 4, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
      Loaded prepared;
      prepared.info = kUntouched;
      ASSERT_EQ(tavix::loadPngFile(path.c_str(), c.options, &prepared.info), 1);
      readInto(prepared);

      // Batched: prepared on worker threads.
      const char* paths[] = {path.c_str(), path.c_str()};
      GLuint names[2] = {};
      tavix::ImageInfo infos[2] = {kUntouched, kUntouched};
      // The same file is given twice with two threads, so both can be at work at once. The return
      // value counts the textures made, hence 2.
      ASSERT_EQ(tavix::bindPngTextures(paths, 2, c.options, infos, names, GL_CLAMP_TO_EDGE,
                                       GL_NEAREST, GL_NEAREST, 2),
                2);
      Loaded batched;
      batched.info = infos[0];
      // The batch returns names, and readInto looks at the bound texture, so the one to be read is
      // bound here. The first of the two is taken for the comparison.
      glBindTexture(GL_TEXTURE_2D, names[0]);
      readInto(batched);
      glDeleteTextures(2, names);
      // Deleting the names leaves no texture bound if one of them was, so the fixture's own is put
      // back for what follows.
      glBindTexture(GL_TEXTURE_2D, texture_);

      EXPECT_TRUE(sameInfo(streamed.info, prepared.info)) << infoText(prepared.info);
      EXPECT_TRUE(sameInfo(streamed.info, batched.info)) << infoText(batched.info);
      int levels = 0;
      for (int level = 0; level < kLevels; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        // The streamed result is the reference for both others. That all three agree doesn't prove
        // the texels right; the tests above do that for the options one by one.
        EXPECT_EQ(streamed.levels[level], prepared.levels[level]);
        EXPECT_EQ(streamed.levels[level], batched.levels[level]);
        EXPECT_EQ(streamed.formats[level], prepared.formats[level]);
        levels += streamed.levels[level].width > 0;
      }
      EXPECT_EQ(levels, streamed.info.levels);
    }
  }
}

// A file cut short fails part-way: streamed, every band already in the GL
// is removed again; prepared, the texture keeps the image it had.
TEST_F(OptionsTest, ACutShortFileLeavesNoLevelBehind) {
  const auto with = [](tavix::MipmapMode mip, tavix::AlphaMode alpha, auto set) {
    tavix::LoadOptions o = opts(mip, alpha);
    set(o);
    return o;
  };
  const tavix::LoadOptions cases[] = {
      with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
        o.flipVertically = true;
        o.keepSize = true;
      }),
      with(tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) {
        o.linearMipmaps = true;
        o.premultiplyAlpha = true;
      }),
      with(tavix::MIP_GENERATE_GL, tavix::ALPHA_SUM, [](tavix::LoadOptions& o) { o.srgb = true; }),
      with(4, tavix::ALPHA_FROM_FILE, [](tavix::LoadOptions& o) { o.keep16Bit = true; }),
  };
  // Noise hardly compresses, so three fifths of the bytes hold the header and roughly the first
  // three fifths of the rows. The load therefore starts well and fails in the middle of the
  // picture, not at its beginning.
  Bytes png = pngOf(noise(61, 47, 4, 65535, 151));
  png.resize(png.size() * 3 / 5);
  // A row of this file is 61 * 8 = 488 bytes, far more than a band, so pixels have gone to the GL
  // long before the data runs out.
  tavix::detail::streamBandBytes = 64;
  for (const tavix::LoadOptions& o : cases) {
    SCOPED_TRACE(optionsText(o));
    const std::string path = tavix_test::writeTempFile(png);
    EXPECT_EQ(tavix::bindPngTexture(path.c_str(), o, nullptr, GL_REPEAT, GL_NEAREST, GL_NEAREST),
              0u);
    EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_DAMAGED);
    GLint made = 0;
    // The failed call returns 0 instead of a name, so the object to be examined is reached through
    // the current binding. If that turns out to be 0 or the fixture's own texture, the two
    // deletions that follow do no harm, as the GL ignores names that don't exist.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &made);
    Loaded streamed;
    readInto(streamed);
    for (int level = 0; level < kLevels; ++level) EXPECT_EQ(streamed.levels[level].width, 0) << level;
    const GLuint madeName = static_cast<GLuint>(made);
    glDeleteTextures(1, &madeName);

    // An empty texture object streams too.
    freshTexture();
    EXPECT_EQ(tavix::loadPngFile(path.c_str(), o, nullptr), 0);
    Loaded empty;
    readInto(empty);
    for (int level = 0; level < kLevels; ++level) EXPECT_EQ(empty.levels[level].width, 0) << level;

    // A texture with an image is prepared first: it keeps its image.
    freshTexture();
    const unsigned char red[4] = {255, 0, 0, 255};
    // The image is given the format of this kind of context, as core and ES 3 refuse the bare 4.
    glTexImage2D(GL_TEXTURE_2D, 0, inThisKind(4), 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, red);
    EXPECT_EQ(tavix::loadPngFile(path.c_str(), o, nullptr), 0);
    Loaded kept;
    readInto(kept);
    // Size, channel count and all four samples must be as they were uploaded. No further level may
    // have appeared either, so the failed load has left no trace in the texture.
    EXPECT_EQ(kept.levels[0], (Texels{1, 1, 4, {255, 0, 0, 255}}));
    for (int level = 1; level < kLevels; ++level) EXPECT_EQ(kept.levels[level].width, 0) << level;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// ---- Every flag false: the classic entries exactly ----

enum class Entry { File, Stream, Memory, BindFile, BindMemory };

// Runs one file through any of the five ways to load it, either with a LoadOptions or with the two
// classic modes, and brings the outcome into the same Loaded form. The tests below compare those
// outcomes in pairs.
class ClassicTest : public OptionsTest {
 protected:
  // One load through `entry`, classic (options null) or with options, into
  // a fresh texture object (or the one a bind entry makes), read back.
  Loaded loadVia(Entry entry, const Bytes& png, const tavix::LoadOptions* o,
                 tavix::MipmapMode mip, tavix::AlphaMode alpha) {
    freshTexture();
    Loaded out;
    out.info = kUntouched;
    tavix::ImageInfo* info = &out.info;
    // Only the two entries that take a path need a file on disk; the others get an empty string
    // they don't use.
    const std::string path = entry == Entry::File || entry == Entry::BindFile
                                 ? tavix_test::writeTempFile(png)
                                 : std::string();
    GLuint made = 0;
    switch (entry) {
      case Entry::File:
        out.result = o ? tavix::loadPngFile(path.c_str(), *o, info)
                       : tavix::loadPngFile(path.c_str(), mip, alpha, info);
        break;
      case Entry::Stream: {
        // The caller owns the stream and closes it after the load, whatever the result.
        std::FILE* f = tavix_test::openMemory(png);
        out.result = o ? tavix::loadPngStream(f, *o, info) : tavix::loadPngStream(f, mip, alpha, info);
        std::fclose(f);
        break;
      }
      case Entry::Memory:
        out.result = o ? tavix::loadPngMemory(png.data(), png.size(), *o, info)
                       : tavix::loadPngMemory(png.data(), png.size(), mip, alpha, info);
        break;
      case Entry::BindFile:
        made = o ? tavix::bindPngTexture(path.c_str(), *o, info, GL_REPEAT, GL_NEAREST, GL_NEAREST)
                 : tavix::bindPngTexture(path.c_str(), mip, alpha, info, GL_REPEAT, GL_NEAREST,
                                         GL_NEAREST);
        // The bind entries return a texture name and 0 on failure. Turned into 1 or 0 it means the
        // same as the result of the load entries, so all five can be compared alike.
        out.result = made != 0;
        break;
      case Entry::BindMemory:
        made = o ? tavix::bindPngMemory(png.data(), png.size(), *o, info, GL_REPEAT, GL_NEAREST,
                                        GL_NEAREST)
                 : tavix::bindPngMemory(png.data(), png.size(), mip, alpha, info, GL_REPEAT,
                                        GL_NEAREST, GL_NEAREST);
        out.result = made != 0;
        break;
    }
    out.error = tavix::lastLoadError();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A texture made by a bind entry is still bound at this point, so the levels are read before
    // it is deleted. The deletion then clears the binding, and the fixture's texture is bound
    // again for the next call.
    readInto(out);
    if (made != 0) glDeleteTextures(1, &made);
    glBindTexture(GL_TEXTURE_2D, texture_);
    return out;
  }

  // Compares everything a caller can observe, reason and untouched info fields included, so two
  // failed loads have to fail in the same way.
  static void expectSame(const Loaded& options, const Loaded& classic) {
    EXPECT_EQ(options.result, classic.result);
    EXPECT_EQ(options.error, classic.error);
    EXPECT_TRUE(sameInfo(options.info, classic.info))
        << infoText(options.info) << " vs " << infoText(classic.info);
    EXPECT_EQ(options.levels, classic.levels);
    EXPECT_EQ(options.formats, classic.formats);
  }
};

TEST_F(ClassicTest, EveryFlagFalseLoadsExactlyAsTheClassicEntries) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const std::string& path : tavix_test::pngSuitePaths())
    files.emplace_back(std::filesystem::path(path).filename().string(), tavix_test::readFile(path));
  // Cut to half its bytes, the file begins correctly and then ends early. With the one that isn't
  // a PNG at all it brings failures into the comparison, not only good loads.
  Bytes cut = pngOf(noise(30, 20, 3, 255, 121));
  cut.resize(cut.size() / 2);
  files.emplace_back("tRNS grey", withTrns(pngOf(noise(5, 3, 1, 255, 122)), be16(7)));
  files.emplace_back("gAMA 1.0", withGama(pngOf(noise(6, 6, 3, 255, 123)), 100000));
  files.emplace_back("cut short", cut);
  files.emplace_back("not a PNG", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0});
  struct Modes {
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
  };
  const Modes modes[] = {
      {0, tavix::ALPHA_NONE},
      {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE},
      {tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM},
      {2, tavix::ALPHA_COLOR_KEY},
      {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_CALLBACK},
      {0, tavix::ALPHA_MAGNITUDE},
      {1, tavix::ALPHA_FROM_FILE},
  };
  const Entry entries[] = {Entry::File, Entry::Stream, Entry::Memory, Entry::BindFile,
                           Entry::BindMemory};
  std::size_t turn = 0;
  for (const auto& file : files) {
    for (const Modes& m : modes) {
      // Trying every entry with every mode for every file would cost five times as much. Five
      // entries against seven modes shift by two from file to file, so mode 0 goes through File,
      // then Memory, then BindMemory, and any five files in a row bring each mode to each entry.
      const Entry entry = entries[turn++ % 5];
      SCOPED_TRACE(file.first + ", modes " + std::to_string(m.mip) + " " +
                   std::to_string(m.alpha) + ", entry " + std::to_string(static_cast<int>(entry)));
      const Loaded classic = loadVia(entry, file.second, nullptr, m.mip, m.alpha);
      const tavix::LoadOptions o = opts(m.mip, m.alpha);
      expectSame(loadVia(entry, file.second, &o, m.mip, m.alpha), classic);
    }
  }
}

// Invalid modes fail both ways before anything happens; MIP_GENERATE_GL is
// one only for the classic entries.
TEST_F(ClassicTest, InvalidModesFailAsTheClassicOnesAndGenerateIsTheOptionsOwn) {
  const Bytes png = pngOf(noise(8, 8, 3, 255, 131));
  struct Modes {
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
  };
  // One mode out of range at a time, first the mipmap mode and then alpha above and below its
  // range, and finally both at once.
  const Modes invalid[] = {{-4, tavix::ALPHA_NONE}, {0, 8}, {0, -4}, {-100, 100}};
  for (const Entry entry : {Entry::File, Entry::Stream, Entry::Memory, Entry::BindFile,
                            Entry::BindMemory}) {
    for (const Modes& m : invalid) {
      SCOPED_TRACE("modes " + std::to_string(m.mip) + " " + std::to_string(m.alpha) + ", entry " +
                   std::to_string(static_cast<int>(entry)));
      const Loaded classic = loadVia(entry, png, nullptr, m.mip, m.alpha);
      const tavix::LoadOptions o = opts(m.mip, m.alpha);
      // The modes passed beside the options are not looked at when options are given; they only
      // fill the parameters.
      const Loaded options = loadVia(entry, png, &o, m.mip, m.alpha);
      EXPECT_EQ(classic.error, tavix::LOAD_ERROR_INVALID_MODE);
      EXPECT_TRUE(sameInfo(classic.info, kUntouched));  // untouched
      expectSame(options, classic);
    }
    SCOPED_TRACE("MIP_GENERATE_GL, entry " + std::to_string(static_cast<int>(entry)));
    const Loaded classic = loadVia(entry, png, nullptr, tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE);
    EXPECT_EQ(classic.result, 0);
    EXPECT_EQ(classic.error, tavix::LOAD_ERROR_INVALID_MODE);
    EXPECT_TRUE(sameInfo(classic.info, kUntouched));
    EXPECT_EQ(classic.levels[0].width, 0);
    const tavix::LoadOptions o = opts(tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE);
    // The zeros are such fillers; the mode that counts is the one in o. An 8x8 picture halves to
    // 4, 2 and 1, which makes the four levels expected below, the last one texel wide.
    const Loaded options = loadVia(entry, png, &o, 0, 0);
    EXPECT_EQ(options.result, 1);
    EXPECT_EQ(options.info.levels, 4);
    EXPECT_EQ(options.levels[3].width, 1);
  }
  // The batch entry too.
  const std::string path = tavix_test::writeTempFile(png);
  const char* paths[] = {path.c_str()};
  GLuint names[1] = {};
  tavix::ImageInfo infos[1] = {kUntouched};
  EXPECT_EQ(tavix::bindPngTextures(paths, 1, tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE, infos,
                                   names, GL_REPEAT, GL_NEAREST, GL_NEAREST, 1),
            0);
  EXPECT_EQ(tavix::lastLoadError(), tavix::LOAD_ERROR_INVALID_MODE);
  // The GL ignores names that are 0, so this is valid whether or not the refused call stored
  // anything. The array is then used again for the call that succeeds.
  glDeleteTextures(1, names);
  EXPECT_EQ(tavix::bindPngTextures(paths, 1, opts(tavix::MIP_GENERATE_GL, tavix::ALPHA_NONE),
                                   infos, names, GL_REPEAT, GL_NEAREST, GL_NEAREST, 1),
            1);
  glDeleteTextures(1, names);
  glBindTexture(GL_TEXTURE_2D, texture_);
}

// The classic entries fill the new fields too: the fitted sides, the
// levels uploaded, the classic internal format.
TEST_F(ClassicTest, ClassicEntriesFillTheTextureFields) {
  struct Case {
    const char* name;
    Bytes png;
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
    // The expected texture, not the file: 5x3 is fitted to 8x4 and its chain is 8x4, 4x2, 2x1,
    // 1x1, four levels. A single image at level 2 still counts as one level, and 32x32 gives six.
    int width, height, levels;
    GLint format;
    int alpha8;
  };
  const Case cases[] = {
      {"5x3 RGB chain", pngOf(noise(5, 3, 3, 255, 141)), tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE,
       8, 4, 4, 3, 0},
      {"3x3 RGBA at level 2", pngOf(noise(3, 3, 4, 255, 142)), 2, tavix::ALPHA_FROM_FILE, 4, 4, 1, 4, 8},
      {"16-bit grey, sum", pngOf(noise(9, 1, 1, 65535, 143)), 0, tavix::ALPHA_SUM, 16, 1, 1, 4, 8},
      {"1x1 subsampled", pngOf(noise(1, 1, 3, 255, 144)), tavix::MIP_BUILD_SUBSAMPLED,
       tavix::ALPHA_NONE, 1, 1, 1, 3, 0},
      {"palette (no paletted textures here)", tavix_test::readFile(std::string(TAVIX_PNGSUITE_DIR) +
                                                                   "/basn3p08.png"),
       tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE, 32, 32, 6, 3, 0},
  };
  for (const Case& c : cases) {
    for (const Entry entry : {Entry::Memory, Entry::BindFile}) {
      SCOPED_TRACE(std::string(c.name) + ", entry " + std::to_string(static_cast<int>(entry)));
      const Loaded got = loadVia(entry, c.png, nullptr, c.mip, c.alpha);
      expectTexture(got, c.width, c.height, c.levels, c.format, c.alpha8);
      // Counts the levels the GL really holds, wherever they are, so info.levels is checked
      // against the texture and not just against the table.
      int uploaded = 0;
      for (const Texels& t : got.levels) uploaded += t.width > 0;
      EXPECT_EQ(uploaded, c.levels);
    }
  }
}

// ---- tRNS on PngSuite, against libpng's own expansion ----

// The file through libpng with palette, low-bit grey and tRNS expanded to
// 8 bits (16-bit samples reduced), grey to RGB: as the rule describes the
// expansion; no gamma.
Picture libpngExpanded(const Bytes& bytes);

TEST_F(OptionsTest, TransparencyOfPngSuiteFilesIsLibpngsExpansion) {
  int withChunk = 0;
  for (const std::string& path : tavix_test::pngSuitePaths()) {
    const std::string name = std::filesystem::path(path).filename().string();
    // PngSuite gives its deliberately broken files names that start with x; libpng would refuse
    // them, so there is no expansion to compare with.
    if (name[0] == 'x') continue;  // damaged
    SCOPED_TRACE(name);
    const Bytes png = tavix_test::readFile(path);
    tavix::LoadOptions o = opts(0, tavix::ALPHA_FROM_FILE);
    o.useTransparency = true;
    o.srgb = true;  // colours as stored: the expansion alone
    o.keepSize = true;
    const Loaded got = load(png, o);
    const Picture expected = libpngExpanded(png);
    expectLevels(got, {expected});
    // Names starting with t mark the suite's transparency group, but some of those files have no
    // tRNS chunk and expand to three channels. The fourth channel shows that a chunk was really
    // applied.
    withChunk += name[0] == 't' && expected.channels == 4;
  }
  // Keeps the test from passing on an empty or incomplete suite, where the loop would find little
  // or nothing to compare.
  EXPECT_GE(withChunk, 8);  // the suite's transparency files are among them
}

}  // namespace

namespace {

// Everything the reading needs, held by the caller of expand. The two buffers are here and not in
// expand's local variables because libpng reports errors with a long jump: locals changed after
// setjmp may be lost, while these can still be freed.
struct ExpandRead {
  png_structp png;
  png_infop info;
  const Bytes* bytes;
  std::size_t offset;
  unsigned char* pixels;
  png_bytep* rows;
};

// Supplies libpng with bytes from memory. libpng expects the full length or no return at all, so a
// request past the end goes to png_error, which jumps back to the setjmp in expand. The check
// stands before the copy, and offset moves only once the bytes are delivered.
void readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<ExpandRead*>(png_get_io_ptr(png));
  if (r->offset + length > r->bytes->size()) png_error(png, "short");
  std::copy(r->bytes->begin() + static_cast<long>(r->offset),
            r->bytes->begin() + static_cast<long>(r->offset + length), out);
  r->offset += length;
}

// Every libpng call that can jump, in a frame with nothing to destroy.
bool expand(ExpandRead& r, Picture& out) {
  // An error in any of the calls below comes back here and gives false. The jump runs no
  // destructors, so nothing in this function may own memory; out belongs to the caller and stays
  // valid.
  if (setjmp(png_jmpbuf(r.png))) return false;
  png_set_read_fn(r.png, &r, readBytes);
  png_read_info(r.png, r.info);
  // This one call turns a palette into RGB, grey below 8 bits into 8 bits and a tRNS chunk into an
  // alpha channel. The next two reduce 16-bit samples by scaling, not by dropping the low byte,
  // and give grey three channels.
  png_set_expand(r.png);
  png_set_scale_16(r.png);
  png_set_gray_to_rgb(r.png);
  // Makes png_read_image run all the passes of an interlaced file, so the suite's interlaced files
  // need no loop of their own.
  png_set_interlace_handling(r.png);
  // The transformations have to be declared before this call, and the channel count and row size
  // asked for after it. Asked earlier, a palette file would report one channel and the buffer
  // would be too small for the expanded rows.
  png_read_update_info(r.png, r.info);
  out.width = static_cast<int>(png_get_image_width(r.png, r.info));
  out.height = static_cast<int>(png_get_image_height(r.png, r.info));
  out.channels = png_get_channels(r.png, r.info);
  const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
  // Plain malloc, with the pointer stored in r at once, so a jump out of png_read_image doesn't
  // lose the memory. libpngExpanded frees it.
  r.pixels = static_cast<unsigned char*>(std::malloc(rowBytes * out.height));
  r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * out.height));
  for (int y = 0; y < out.height; ++y) r.rows[y] = r.pixels + rowBytes * y;
  png_read_image(r.png, r.rows);
  // Each byte becomes one sample. The copy is made after the last call that can jump, so the
  // vector isn't caught half-built.
  out.samples.assign(r.pixels, r.pixels + rowBytes * out.height);
  return true;
}

}  // namespace

namespace {

// Owns what expand uses, from the read struct to the buffers. Cleaning up here, outside the
// function with the setjmp, means a success and a jump take the same way out.
Picture libpngExpanded(const Bytes& bytes) {
  ExpandRead r{png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr), nullptr,
               &bytes, 0, nullptr, nullptr};
  r.info = png_create_info_struct(r.png);
  Picture out;
  const bool ok = expand(r, out);
  // If the failure came before the allocation the pointers are still null, which free accepts.
  std::free(r.pixels);
  std::free(r.rows);
  png_destroy_read_struct(&r.png, &r.info, nullptr);
  // A failure is reported only after everything is released. The picture returned then may be
  // empty or have only its sides set, and the caller's comparison is likely to fail as well.
  EXPECT_TRUE(ok);
  return out;
}

}  // namespace
