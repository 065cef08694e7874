// The paletted path against the recording GL: the capability decision, the
// extension search, the colour-index upload and its colour table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl/caps.h"
#include "palette_files.h"
#include "png_fixture.h"
#include "recording_gl.h"
#include "recording_test.h"

using namespace tavix_test;
using recording_gl::Call;

namespace {

constexpr long long kRgb8 = 0x8051;
constexpr long long kIndexFormat[] = {0x80E2, 0x80E3, 0x80E4, 0x80E5};  // 1, 2, 4, 8 bits

// The format follows the number of palette entries and not the file's bit depth: an 8-bit file
// with 16 entries expects the third format. 0 stands for a palette size that has no index format.
long long indexFormatFor(unsigned entries) {
  switch (entries) {
    case 2:
      return kIndexFormat[0];
    case 4:
      return kIndexFormat[1];
    case 16:
      return kIndexFormat[2];
    case 256:
      return kIndexFormat[3];
    default:
      return 0;
  }
}

// A GL that offers paletted textures, reached through the program's lookup.
constexpr const char kExtensions[] = "GL_ARB_multitexture GL_EXT_paletted_texture GL_EXT_bgra";
// Starts over with a GL that reports these two strings; a null pointer makes it report null. Tests
// call it inside their loops because the decision is otherwise kept from the load before. The
// parameters are in the opposite order to the recording GL's own.
void freshGl(const char* extensions = kExtensions, const char* version = "1.1 Recording") {
  recording_gl::freshGl({version, extensions});
}

// Gives the base fixture the same version and extensions as freshGl's defaults, so a test that
// sets up nothing more starts where paletted textures can be used.
class PaletteTest : public recording_gl::RecordingTest {
 protected:
  PaletteTest() : RecordingTest({"1.1 Recording", kExtensions}) {}
};

// A palette image (patternedPalette) and its indices.
struct PaletteFile {
  PngImage png;
  std::vector<unsigned> indices;  // one per pixel, top row first
};

// Lists the indices in the order in which patternedPalette packs its rows, so pixel (x, y) is
// indices[y * w + x]. In a 4-wide image of 256 entries, pixel (1, 2) is element 9 and holds 1 * 7
// + 2 * 3 = 13.
PaletteFile paletteFile(int depth, unsigned entries, std::uint32_t w, std::uint32_t h,
                        bool interlaced = false, Bytes palette = {}) {
  PaletteFile f;
  f.png = patternedPalette(depth, entries, w, h, interlaced, palette);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) f.indices.push_back(patternIndex(x, y, entries));
  return f;
}

// Doubles from 1 until n is reached: 5 gives 8, 4 stays 4, and 1 or less gives 1.
std::int32_t powerOfTwoAtLeast(std::int32_t n) {
  std::int32_t p = 1;
  while (p < n) p *= 2;
  return p;
}

// The indices after fitting: nearest source pixel (j * side) / fitted side.
Bytes fittedIndices(const PaletteFile& f) {
  const std::int32_t w = static_cast<std::int32_t>(f.png.width);
  const std::int32_t h = static_cast<std::int32_t>(f.png.height);
  const std::int32_t fw = powerOfTwoAtLeast(w);
  const std::int32_t fh = powerOfTwoAtLeast(h);
  // One byte per texel. For 5 x 3 fitted to 8 x 4, texel (6, 2) reads column 6 * 5 / 8 = 3 and row
  // 2 * 3 / 4 = 1, so element 1 * 5 + 3 = 8. Indices can only be picked, not blended, since a mean
  // of two indices would name an unrelated colour.
  Bytes out;
  for (std::int32_t i = 0; i < fh; ++i)
    for (std::int32_t j = 0; j < fw; ++j)
      out.push_back(static_cast<unsigned char>(f.indices[(i * h / fh) * w + j * w / fw]));
  return out;
}

// Loads a PNG held in memory through the stream entry point and returns its result. The stream
// stays the caller's and is closed here after the load, whether that succeeded or not. A plain
// number as mip is the one texture level to upload to; the MIP_BUILD values ask for a chain.
int loadBytes(const Bytes& png, tavix::MipmapMode mip, tavix::AlphaMode alpha,
              tavix::ImageInfo* info = nullptr) {
  std::FILE* f = openMemory(png);
  const int result = tavix::loadPngStream(f, mip, alpha, info);
  std::fclose(f);
  return result;
}

// Index of the first call named `name`, or -1.
long indexOf(const std::string& name) {
  const auto& calls = recording_gl::calls();
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].name == name) return static_cast<long>(i);
  return -1;
}

// Has an index format and needs no fitting, so with ALPHA_NONE and a single level the decision
// alone settles whether it goes up as indices or as RGB.
const Bytes kPlain256 = encodePng(paletteFile(8, 256, 4, 4).png);

// ---- The decision ----

TEST_F(PaletteTest, ExtensionIsListedOnlyAsAWholeEntryEndingAtASpaceOrTheEnd) {
  // The expected flag serves as a count too: a single load makes one lookup and one colour table
  // when the extension is listed, and none when it isn't.
  struct Case {
    const char* extensions;
    int listed;
  };
  const Case cases[] = {
      {"GL_EXT_paletted_texture GL_ARB_multitexture GL_EXT_bgra", 1},       // first
      {"GL_ARB_multitexture GL_EXT_paletted_texture", 1},                   // last
      {"GL_ARB_multitexture GL_EXT_paletted_texture ", 1},                  // last, trailing space
      {"GL_EXT_paletted_texture", 1},                                       // alone
      {"GL_ARB_multitexture MESA_GL_EXT_paletted_texture GL_EXT_bgra", 1},  // prefix counts
      {"GL_ARB_multitexture GL_EXT_paletted_texture_extra GL_EXT_bgra", 0},
      {"GL_ARB_multitexture GL_EXT_paletted_texture_extra", 0},
      {"GL_EXT_paletted_textur GL_EXT_bgra", 0},
      {"GL_EXT_paletted_texture\tGL_EXT_bgra", 0},  // only a space ends an entry
      {"", 0},
      {nullptr, 0},  // no context, or a core profile
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions ? std::string("\"") + c.extensions + "\"" : "null");
    freshGl(c.extensions);
    tavix::ImageInfo info{};
    ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE, &info), 1);
    EXPECT_EQ(tavix::detail::palettedTextures, c.listed);
    EXPECT_EQ(recording_gl::count("glColorTableEXT"), static_cast<std::size_t>(c.listed));
    const auto uploads = recording_gl::callsNamed("glTexImage2D");
    ASSERT_EQ(uploads.size(), 1u);
    // Recorded arguments keep the GL call's order: for glTexImage2D, 2 is the internal format, 3
    // and 4 the size and 6 the pixel format.
    EXPECT_EQ(uploads[0].args[6], c.listed ? GL_COLOR_INDEX : GL_RGB);
    // The version is read once per load, for the context's kind; the
    // renderer test reads no copy of its own. Without the extension the
    // entry point is not asked for.
    EXPECT_EQ(recording_gl::stringFetches(GL_VERSION), 1u);
    EXPECT_EQ(recording_gl::count("lookup"), static_cast<std::size_t>(c.listed));

    // Later searches use the string fetched by the first one.
    EXPECT_EQ(tavix::detail::hasGlExtension("GL_EXT_paletted_texture"), c.listed);
    EXPECT_EQ(recording_gl::stringFetches(GL_EXTENSIONS), 1u);
  }
}

TEST_F(PaletteTest, OneRendererVersionIsExcludedWhereverItsTextStands) {
  struct Case {
    const char* version;
    int enabled;
  };
  // The excluded text is "1.1.0 3Dfx Beta", matched with its case and anywhere in the version
  // string. Leaving out "Beta", changing the case or changing the number keeps paletted textures
  // on.
  const Case cases[] = {
      {"1.1.0 3Dfx Beta", 0}, {"Mesa 1.1.0 3Dfx Beta 2 (Voodoo)", 0},
      {"1.1.0 3Dfx", 1},      {"1.1.0 3dfx beta", 1},
      {"1.2.0 3Dfx Beta", 1}, {"", 1},
      {nullptr, 1},  // a null version holds no excluded text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "null");
    freshGl("GL_EXT_paletted_texture", c.version);
    ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE), 1);
    EXPECT_EQ(tavix::detail::palettedTextures, c.enabled);
    EXPECT_EQ(recording_gl::stringFetches(GL_VERSION), 1u);
    // The version is tested before the entry point is asked for, so an excluded renderer causes no
    // lookup.
    EXPECT_EQ(recording_gl::count("lookup"), static_cast<std::size_t>(c.enabled));
    EXPECT_EQ(recording_gl::count("glColorTableEXT"), static_cast<std::size_t>(c.enabled));
  }
}

// The extension is listed but its entry point can't be had. The decision must then settle to 0 and
// not stay at -1, or each of the three loads would ask again. The images still load, as RGB.
TEST_F(PaletteTest, NullLookupTurnsPalettedTexturesOffAndIsAskedOnce) {
  tavix::setGlProcLookup(recording_gl::nullLookup);
  for (int i = 0; i < 3; ++i) {
    tavix::ImageInfo info{};
    ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE, &info), 1);
    EXPECT_EQ(info.alpha, 0);
  }
  EXPECT_EQ(tavix::detail::palettedTextures, 0);
  EXPECT_EQ(tavix::detail::colorTableProc, nullptr);
  const auto lookups = recording_gl::callsNamed("lookup");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].text, "glColorTableEXT");
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 0u);
  for (const Call& c : recording_gl::callsNamed("glTexImage2D")) {
    EXPECT_EQ(c.args[2], 3);
    EXPECT_EQ(c.args[6], GL_RGB);
  }
}

// A null program lookup makes the library fall back to GLX. Two loads give two colour tables but
// one lookup, because the entry point found first is kept.
TEST_F(PaletteTest, WithoutAProgramLookupTheGlxLookupIsAskedOnce) {
  tavix::setGlProcLookup(nullptr);
  ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE), 1);
  ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE), 1);
  const auto lookups = recording_gl::callsNamed("glXGetProcAddressARB");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].text, "glColorTableEXT");
  EXPECT_EQ(recording_gl::count("lookup"), 0u);
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 2u);
}

// The decision is made on the first load that passes the signature test,
// whatever that load holds, and never again.
TEST_F(PaletteTest, DecisionSearchVersionAndLookupRunOncePerProcess) {
  // Ten bytes, longer than the 8-byte PNG signature, so the load is refused for a mismatch and not
  // for a short read. It must fail before any GL call and leave the decision open.
  const Bytes notPng = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'};
  EXPECT_EQ(loadBytes(notPng, 0, tavix::ALPHA_NONE), 0);
  EXPECT_TRUE(recording_gl::calls().empty());
  EXPECT_EQ(tavix::detail::palettedTextures, -1);

  PngImage rgb;
  rgb.width = 2;
  rgb.height = 2;
  // 2 x 2 pixels of 3 bytes.
  rgb.rows.assign(12, 90);
  ASSERT_EQ(loadBytes(encodePng(rgb), 0, tavix::ALPHA_NONE), 1);
  EXPECT_EQ(tavix::detail::palettedTextures, 1) << "settled by an RGB image";
  EXPECT_NE(tavix::detail::colorTableProc, nullptr);

  ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE), 1);
  ASSERT_EQ(loadBytes(kPlain256, tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE), 1);
  ASSERT_EQ(loadBytes(encodePng(rgb), 0, tavix::ALPHA_SUM), 1);
  ASSERT_EQ(loadBytes(kPlain256, 1, tavix::ALPHA_NONE), 1);

  EXPECT_EQ(recording_gl::stringFetches(GL_EXTENSIONS), 1u);
  // Five loads got past the signature: the RGB image twice and the palette image three times. The
  // refused bytes don't count.
  EXPECT_EQ(recording_gl::stringFetches(GL_VERSION), 5u) << "once per load that read a header";
  EXPECT_EQ(recording_gl::count("lookup"), 1u);
  std::size_t maxSizeQueries = 0;
  // Other state is read through glGetIntegerv as well, so the calls are filtered by what they ask
  // for.
  for (const Call& c : recording_gl::callsNamed("glGetIntegerv"))
    if (c.args[0] == GL_MAX_TEXTURE_SIZE) ++maxSizeQueries;
  EXPECT_EQ(maxSizeQueries, 1u);
  // From the palette loads to levels 0 and 1. The averaged chain of the same file goes through RGB
  // and sends no table.
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 2u);
}

// An answer of "off" is kept just as "on" is: three loads read the extension string once.
TEST_F(PaletteTest, MissingExtensionIsSettledOnceWithoutVersionOrLookup) {
  freshGl("GL_ARB_multitexture GL_EXT_bgra");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(loadBytes(kPlain256, 0, tavix::ALPHA_NONE), 1);
  EXPECT_EQ(tavix::detail::palettedTextures, 0);
  EXPECT_EQ(recording_gl::stringFetches(GL_EXTENSIONS), 1u);
  EXPECT_EQ(recording_gl::stringFetches(GL_VERSION), 3u) << "once per load, for the kind alone";
  EXPECT_EQ(recording_gl::count("lookup"), 0u);
  EXPECT_EQ(recording_gl::count("glColorTableEXT"), 0u);
}

// ---- The colour-index upload ----

struct SizeCase {
  // Bits per index in the file. It limits the palette's length but doesn't set it, so 8 bits can
  // go with 2 entries.
  int depth;
  unsigned entries;
  std::uint32_t width;
  std::uint32_t height;
  // Passed to the load as its mipmap mode and expected back as the level of the upload.
  GLint level;
  bool interlaced;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in SizeCase's namespace.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.entries << " entries, " << c.depth << " bits, " << c.width << " x " << c.height
      << ", level " << c.level << (c.interlaced ? ", interlaced" : "");
}

// Test names must be unique and hold no spaces, for example 16entries_4bit_9x5_level0_interlaced.
// The last part keeps the two 9 x 5 cases apart, so a new case must differ in at least one field
// used here.
std::string sizeName(const ::testing::TestParamInfo<SizeCase>& info) {
  const SizeCase& c = info.param;
  return std::to_string(c.entries) + "entries_" + std::to_string(c.depth) + "bit_" +
         std::to_string(c.width) + "x" + std::to_string(c.height) + "_level" +
         std::to_string(c.level) + (c.interlaced ? "_interlaced" : "");
}

class PaletteSizes : public PaletteTest, public ::testing::WithParamInterface<SizeCase> {};

// Loads one palette image and checks the whole exchange with GL: one colour table, then one upload
// of fitted indices, with the caller's pixel-store settings put back afterwards.
TEST_P(PaletteSizes, BecomeIndexTexturesWithTheirColourTable) {
  const SizeCase c = GetParam();
  const PaletteFile f = paletteFile(c.depth, c.entries, c.width, c.height, c.interlaced);
  // Neither value is GL's default of 4 nor the 1 used for the upload, so a setting that was not
  // restored, or was reset to the default, shows up at the end.
  recording_gl::setInteger(GL_PACK_ALIGNMENT, 2);
  recording_gl::setInteger(GL_UNPACK_ALIGNMENT, 8);
  // Filled with -1 so that a field the load leaves unwritten can't pass for a real 0.
  tavix::ImageInfo info{-1, -1, -1, -1};
  ASSERT_EQ(loadBytes(encodePng(f.png), c.level, tavix::ALPHA_NONE, &info), 1);
  // The size reported is the file's own, 5 x 3 for example, while the texture is 8 x 4.
  EXPECT_EQ(info.width, static_cast<std::int32_t>(c.width));
  EXPECT_EQ(info.height, static_cast<std::int32_t>(c.height));
  EXPECT_EQ(info.depth, c.depth);
  EXPECT_EQ(info.alpha, 0);

  const auto tables = recording_gl::callsNamed("glColorTableEXT");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].args,
            (std::vector<long long>{GL_TEXTURE_2D, kRgb8, c.entries, GL_RGB, GL_UNSIGNED_BYTE}));
  // The files carry no gAMA chunk and the screen gamma is the default, so the table holds the
  // palette's bytes unchanged.
  EXPECT_EQ(tables[0].bytes, f.png.palette);

  const auto uploads = recording_gl::callsNamed("glTexImage2D");
  ASSERT_EQ(uploads.size(), 1u);
  const std::int32_t fw = powerOfTwoAtLeast(static_cast<std::int32_t>(c.width));
  const std::int32_t fh = powerOfTwoAtLeast(static_cast<std::int32_t>(c.height));
  // Indices go up as one byte each, even from a 1-bit file; the internal format alone tells GL how
  // many bits to keep.
  EXPECT_EQ(uploads[0].args,
            (std::vector<long long>{GL_TEXTURE_2D, c.level, indexFormatFor(c.entries), fw, fh, 0,
                                    GL_COLOR_INDEX, GL_UNSIGNED_BYTE}));
  // The rows are packed without padding. With the caller's alignment of 8, GL would step 8 bytes
  // for each row of the 2 x 2 image and read past its 4 bytes.
  EXPECT_EQ(uploads[0].unpackAlignment, 1);
  EXPECT_EQ(uploads[0].bytes, fittedIndices(f));
  // indexOf gives -1 for a call that never came, which would pass this comparison, so it relies on
  // the counts asserted above.
  EXPECT_LT(indexOf("glColorTableEXT"), indexOf("glTexImage2D"));

  EXPECT_EQ(recording_gl::integer(GL_PACK_ALIGNMENT), 2);
  EXPECT_EQ(recording_gl::integer(GL_UNPACK_ALIGNMENT), 8);
}

// Fields are depth, entries, width, height, level and interlacing. The list mixes sizes that fit
// already with ones that must grow, such as 17 x 3 to 32 x 4, and full palettes with ones shorter
// than their depth allows.
INSTANTIATE_TEST_SUITE_P(
    EveryIndexFormatAndDepth, PaletteSizes,
    ::testing::Values(SizeCase{1, 2, 4, 4, 0, false}, SizeCase{1, 2, 5, 3, 0, false},
                      SizeCase{2, 4, 3, 2, 0, false}, SizeCase{2, 2, 7, 1, 0, false},
                      SizeCase{4, 16, 9, 5, 0, false}, SizeCase{4, 4, 4, 4, 1, false},
                      SizeCase{4, 2, 3, 3, 0, false}, SizeCase{8, 256, 16, 16, 0, false},
                      SizeCase{8, 256, 17, 3, 2, false}, SizeCase{8, 16, 6, 5, 0, false},
                      SizeCase{8, 4, 5, 1, 0, false}, SizeCase{8, 2, 2, 2, 0, false},
                      SizeCase{4, 16, 9, 5, 0, true}, SizeCase{8, 256, 10, 6, 0, true}),
    sizeName);

// The index formats hold 2, 4, 16 or 256 colours. Any other palette length makes the load fail; it
// neither pads the table nor falls back to RGB, and GL must see no table and no image.
TEST_F(PaletteTest, PaletteSizeWithoutAnIndexFormatFailsWithNothingUploaded) {
  struct Case {
    int depth;
    unsigned entries;
  };
  for (const Case c : {Case{8, 200}, Case{2, 3}, Case{4, 8}, Case{8, 128}, Case{8, 255}}) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    freshGl();
    recording_gl::setInteger(GL_PACK_ALIGNMENT, 2);
    recording_gl::setInteger(GL_UNPACK_ALIGNMENT, 8);
    const PaletteFile f = paletteFile(c.depth, c.entries, 5, 3);
    tavix::ImageInfo info{-1, -1, -1, -1};
    EXPECT_EQ(loadBytes(encodePng(f.png), 0, tavix::ALPHA_NONE, &info), 0);
    // The header's values are reported even though the load returns 0.
    EXPECT_EQ(info.width, 5);
    EXPECT_EQ(info.height, 3);
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.alpha, 0);
    EXPECT_EQ(recording_gl::count("glColorTableEXT"), 0u);
    EXPECT_EQ(recording_gl::count("glTexImage2D"), 0u);
    EXPECT_EQ(recording_gl::integer(GL_PACK_ALIGNMENT), 2);
    EXPECT_EQ(recording_gl::integer(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(tavix::detail::palettedTextures, 1) << "the path stays on for other files";
  }
}

// Only ALPHA_NONE at a single level takes the colour-index route.
TEST_F(PaletteTest, OtherModesExpandToRgb) {
  const PaletteFile f = paletteFile(8, 256, 4, 4);
  // The colours expected at level 0 in every mode. A 4 x 4 image isn't refitted, so they are
  // simply the palette looked up at each index.
  Bytes rgb;
  for (unsigned i : f.indices)
    rgb.insert(rgb.end(), &f.png.palette[i * 3], &f.png.palette[i * 3 + 3]);
  struct Case {
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
    // 4 x 4 makes a chain of three levels: 4 x 4, 2 x 2 and 1 x 1.
    std::size_t levels;
    long long format;
  };
  const Case cases[] = {
      {0, tavix::ALPHA_FROM_FILE, 1, GL_RGB},
      {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_NONE, 3, GL_RGB},
      {tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_NONE, 3, GL_RGB},
      {0, tavix::ALPHA_SUM, 1, GL_RGBA},
      {0, tavix::ALPHA_COLOR_KEY, 1, GL_RGBA},
      {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_CALLBACK, 3, GL_RGBA},
  };
  const Bytes file = encodePng(f.png);
  for (const Case& c : cases) {
    SCOPED_TRACE("mip " + std::to_string(c.mip) + " alpha " + std::to_string(c.alpha));
    // Calls pile up across loads, so they are dropped here to let the counts below describe one
    // case.
    recording_gl::clearCalls();
    tavix::ImageInfo info{};
    ASSERT_EQ(loadBytes(file, c.mip, c.alpha, &info), 1);
    EXPECT_EQ(info.alpha, c.format == GL_RGBA ? 8 : 0);
    EXPECT_EQ(recording_gl::count("glColorTableEXT"), 0u);
    const auto uploads = recording_gl::callsNamed("glTexImage2D");
    ASSERT_EQ(uploads.size(), c.levels);
    for (const Call& u : uploads) {
      // The internal format on this route is the plain number of components.
      EXPECT_EQ(u.args[2], c.format == GL_RGBA ? 4 : 3);
      EXPECT_EQ(u.args[6], c.format);
    }
    // Takes the first three bytes of each pixel, leaving out alpha, so that one expected image
    // serves the RGB and RGBA modes.
    const std::size_t bpp = c.format == GL_RGBA ? 4 : 3;
    Bytes level0Rgb;
    for (std::size_t i = 0; i < uploads[0].bytes.size(); i += bpp)
      level0Rgb.insert(level0Rgb.end(), &uploads[0].bytes[i], &uploads[0].bytes[i + 3]);
    EXPECT_EQ(level0Rgb, rgb);
  }
  EXPECT_EQ(tavix::detail::palettedTextures, 1);
}

TEST_F(PaletteTest, TransparencyChunkNeverReachesTheTable) {
  const PaletteFile f = paletteFile(4, 16, 4, 4);
  // A tRNS chunk may list fewer entries than the palette, here 5 of 16. For palette images it must
  // stand after PLTE and before IDAT.
  const Bytes file = insertChunk(encodePng(f.png), "tRNS", {0, 128, 255, 7, 1}, At::BeforeIdat);
  tavix::ImageInfo info{};
  ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE, &info), 1);
  EXPECT_EQ(info.alpha, 0);
  const auto tables = recording_gl::callsNamed("glColorTableEXT");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].args[2], 16);
  EXPECT_EQ(tables[0].args[3], GL_RGB);
  EXPECT_EQ(tables[0].bytes, f.png.palette);
  ASSERT_EQ(recording_gl::count("glTexImage2D"), 1u);
  EXPECT_EQ(recording_gl::callsNamed("glTexImage2D")[0].args[2], kIndexFormat[2]);
}

// ---- Gamma: the table carries the colours the RGB route's pixels get ----

TEST_F(PaletteTest, ColourTableIsGammaCorrectedExactlyAsTheRgbRouteIs) {
  struct Case {
    int depth;
    unsigned entries;
    bool interlaced;
  };
  // Each palette length has an index format and is a power of two. The one-row image is therefore
  // as wide as its palette, isn't refitted, and gives an RGB upload that can be compared with the
  // table byte for byte.
  for (const Case c : {Case{8, 256, false}, Case{8, 16, false}, Case{4, 16, false},
                       Case{2, 4, false}, Case{1, 2, false}, Case{8, 256, true}}) {
    for (Gamma g : {Gamma::None, Gamma::ViewingGamma22, Gamma::GamaChunkLinear}) {
      SCOPED_TRACE(std::to_string(c.entries) + " entries, " + std::to_string(c.depth) + " bits" +
                   (c.interlaced ? ", interlaced" : "") + ", gamma case " +
                   std::to_string(static_cast<int>(g)));
      const Bytes file = everyIndexOnce(c.depth, c.entries, c.interlaced, g);
      freshGl();
      // The next gamma case expects the default screen gamma, so every case has to begin without
      // this setting.
      if (g == Gamma::ViewingGamma22) setenv("VIEWING_GAMMA", "2.2", 1);

      ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE), 1);
      ASSERT_EQ(recording_gl::count("glColorTableEXT"), 1u);
      const Bytes table = recording_gl::callsNamed("glColorTableEXT")[0].bytes;
      // The same file again, now on the RGB route because of the alpha mode. The calls weren't
      // cleared, so its upload is the second one recorded.
      ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_FILE), 1);
      const auto uploads = recording_gl::callsNamed("glTexImage2D");
      ASSERT_EQ(uploads.size(), 2u);
      ASSERT_EQ(uploads[1].args[6], GL_RGB);
      EXPECT_EQ(table, uploads[1].bytes) << "table entry i == RGB pixel of index i";

      const std::vector<unsigned> reds = correctedReds(g);
      // Palettes of 2 and 4 entries are shorter than the list of five reds.
      for (unsigned i = 0; i < c.entries && i < reds.size(); ++i) {
        EXPECT_EQ(table[i * 3], reds[i]);
      }
      if (g == Gamma::None) {
        EXPECT_EQ(table, gammaPalette(c.entries));
      }
    }
  }
}

// Real files: wherever the colour-index route takes a PngSuite palette image
// (all carry gAMA 1.0, so every table is corrected), table[index] of each
// texel equals the texel the RGB route uploads; palettes of other sizes fail.
TEST_F(PaletteTest, PngSuitePaletteFilesAgreeWithTheirRgbTwin) {
  struct Case {
    const char* name;
    // Also the number of colours the table must have and the key to its index format.
    unsigned entries;  // 0: the load fails
  };
  const Case cases[] = {
      {"basn3p01.png", 2},   {"basn3p02.png", 4}, {"basn3p04.png", 0},   {"basn3p08.png", 256},
      {"basi3p08.png", 256}, {"s03n3p01.png", 2}, {"s05n3p02.png", 0},   {"s09n3p02.png", 4},
      {"s34n3p04.png", 0},   {"tbbn3p08.png", 0}, {"ch2n3p08.png", 256}, {"basi3p02.png", 4},
      {"tm3n3p02.png", 4},   {"cs8n3p08.png", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = readFile(std::string(TAVIX_PNGSUITE_DIR) + "/" + c.name);
    // An unreadable file must stop the test here, or the cases that expect a failed load could
    // pass without testing anything.
    ASSERT_FALSE(file.empty());
    freshGl();
    ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE), c.entries ? 1 : 0);
    if (c.entries == 0) {
      EXPECT_TRUE(recording_gl::callsNamed("glTexImage2D").empty());
      EXPECT_TRUE(recording_gl::callsNamed("glColorTableEXT").empty());
      continue;
    }
    // Taken before the second load adds its own upload to the record; at() throws if the call is
    // absent.
    const Call table = recording_gl::callsNamed("glColorTableEXT").at(0);
    const Call indices = recording_gl::callsNamed("glTexImage2D").at(0);
    EXPECT_EQ(table.args[2], c.entries);
    EXPECT_EQ(indices.args[2], indexFormatFor(c.entries));
    // The second load sends the same image as RGB, to compare with the first.
    ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_FILE), 1);
    const Call rgb = recording_gl::callsNamed("glTexImage2D").at(1);
    ASSERT_EQ(rgb.args[3], indices.args[3]);
    ASSERT_EQ(rgb.args[4], indices.args[4]);
    ASSERT_EQ(rgb.bytes.size(), indices.bytes.size() * 3);
    // Looking the fitted indices up in the table gives the fitted RGB image only because fitting
    // picks whole source pixels. A filter that blended neighbours on the RGB route would break
    // this equality.
    Bytes viaTable;
    for (unsigned char i : indices.bytes) {
      // Checked before the index is used, since the table has just 3 bytes for each entry.
      ASSERT_LT(i, c.entries);
      viaTable.insert(viaTable.end(), &table.bytes[i * 3u], &table.bytes[i * 3u + 3]);
    }
    EXPECT_EQ(viaTable, rgb.bytes);
  }
}

}  // namespace
