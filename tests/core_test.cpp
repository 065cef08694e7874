// The decode and upload core on the real GL: every colour type and depth,
// interlacing, the chunks that must not matter, gamma, and failures.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <tuple>

#include "gl_test.h"
#include "image_info.h"
#include "core/decode.h"
#include "core/settings.h"
#include "gl/caps.h"
#include "load_source.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

// A deterministic image of any colour type and depth: the samples that go
// into the file, and the RGBA bytes the texture must hold without gamma.
struct Sample {
  PngImage png;
  std::vector<unsigned char> rgba;  // expected, alpha from the file (255 where none)
};

unsigned channels(int colorType) {
  switch (colorType) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    default: return 4;
  }
}

// 16-bit samples reduced as libpng's accurate scaling does.
unsigned to8(unsigned v, int depth) {
  if (depth == 16) return (v * 255u + 32767u) / 65535u;
  return v * 255u / ((1u << depth) - 1u);
}

Sample makeSample(int colorType, int depth, std::uint32_t w, std::uint32_t h, bool interlaced,
                  unsigned paletteSize = 0) {
  Sample s;
  s.png.width = w;
  s.png.height = h;
  s.png.bitDepth = depth;
  s.png.colorType = colorType;
  s.png.interlaced = interlaced;
  const unsigned maxValue = (1u << depth) - 1u;
  if (colorType == 3) {
    if (paletteSize == 0) paletteSize = 1u << depth;
    for (unsigned i = 0; i < paletteSize; ++i) {
      s.png.palette.push_back(static_cast<unsigned char>(i * 37 + 11));
      s.png.palette.push_back(static_cast<unsigned char>(255 - i * 13));
      s.png.palette.push_back(static_cast<unsigned char>(i * 101 + 7));
    }
  }
  const unsigned c = channels(colorType);
  unsigned seed = 12345u + static_cast<unsigned>(colorType * 100 + depth);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::vector<unsigned> row;
    for (std::uint32_t x = 0; x < w; ++x) {
      unsigned v[4];
      for (unsigned k = 0; k < c; ++k) {
        seed = seed * 1103515245u + 12345u;
        v[k] = (seed >> 8) % (colorType == 3 ? paletteSize : maxValue + 1);
        row.push_back(v[k]);
      }
      unsigned r, g, b, a = 255;
      if (colorType == 3) {
        r = s.png.palette[v[0] * 3];
        g = s.png.palette[v[0] * 3 + 1];
        b = s.png.palette[v[0] * 3 + 2];
      } else if (c <= 2) {
        r = g = b = to8(v[0], depth);
        if (c == 2) a = to8(v[1], depth);
      } else {
        r = to8(v[0], depth);
        g = to8(v[1], depth);
        b = to8(v[2], depth);
        if (c == 4) a = to8(v[3], depth);
      }
      s.rgba.insert(s.rgba.end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                   static_cast<unsigned char>(b), static_cast<unsigned char>(a)});
    }
    Bytes packed = packSamples(row, depth);
    s.png.rows.insert(s.png.rows.end(), packed.begin(), packed.end());
  }
  return s;
}

std::vector<unsigned char> opaque(std::vector<unsigned char> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  return rgba;
}

// Loads go through loadPngStream unless a suite picks another source.
class CoreTest : public GlTest {
 protected:
  int loadBytes(const Bytes& png, tavix::MipmapMode mip, tavix::AlphaMode alpha,
                tavix::ImageInfo* info) {
    return loadThrough(source_, png, mip, alpha, info);
  }
  Source source_ = Source::Stream;
};

const auto kSources = ::testing::Values(Source::File, Source::Stream, Source::Memory);

std::string sourceParamName(const ::testing::TestParamInfo<Source>& info) {
  return sourceName(info.param);
}

// The same test through loadPngFile, loadPngStream and loadPngMemory.
class SourcedCoreTest : public CoreTest, public ::testing::WithParamInterface<Source> {
 protected:
  void SetUp() override {
    source_ = GetParam();
    CoreTest::SetUp();
  }
};
INSTANTIATE_TEST_SUITE_P(Sources, SourcedCoreTest, kSources, sourceParamName);

struct DecodeCase {
  int colorType;
  int depth;
  bool interlaced;
};

using DecodeParam = std::tuple<DecodeCase, Source>;

std::string caseName(const ::testing::TestParamInfo<DecodeParam>& info) {
  const DecodeCase& c = std::get<0>(info.param);
  return "type" + std::to_string(c.colorType) + "_depth" + std::to_string(c.depth) +
         (c.interlaced ? "_interlaced" : "") + "_" + sourceName(std::get<1>(info.param));
}

class DecodeTable : public CoreTest, public ::testing::WithParamInterface<DecodeParam> {
 protected:
  void SetUp() override {
    source_ = std::get<1>(GetParam());
    CoreTest::SetUp();
  }
};

// The texture holds exactly the file's samples as 8-bit RGB or RGBA, in both
// alpha modes that keep colours as they are, at level 0 and at level 2.
TEST_P(DecodeTable, TextureHoldsTheFileSamples) {
  const DecodeCase c = std::get<0>(GetParam());
  const Sample s = makeSample(c.colorType, c.depth, 8, 4, c.interlaced);
  const Bytes file = encodePng(s.png);
  const bool fileAlpha = (c.colorType & 4) != 0;

  for (tavix::AlphaMode mode : {tavix::ALPHA_NONE, tavix::ALPHA_FROM_FILE}) {
    for (GLint level : {0, 2}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " level " + std::to_string(level));
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
      tavix::ImageInfo info{-1, -1, -1, -1};
      ASSERT_EQ(loadBytes(file, level, mode, &info), 1);
      const bool withAlpha = fileAlpha && mode == tavix::ALPHA_FROM_FILE;
      EXPECT_EQ(info.width, 8);
      EXPECT_EQ(info.height, 4);
      EXPECT_EQ(info.depth, c.depth);
      EXPECT_EQ(info.alpha, withAlpha ? 8 : 0);
      const Level got = readLevel(level);
      EXPECT_EQ(got.width, 8);
      EXPECT_EQ(got.height, 4);
      EXPECT_TRUE(hasClassicFormat(got, withAlpha ? 4 : 3));
      EXPECT_EQ(got.rgba, withAlpha ? s.rgba : opaque(s.rgba));
      if (level != 0) {
        EXPECT_EQ(readLevel(0).width, 0) << "only the requested level";
      }
      glDeleteTextures(1, &texture_);
      glGenTextures(1, &texture_);
      glBindTexture(GL_TEXTURE_2D, texture_);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllColourTypes, DecodeTable,
    ::testing::Combine(
        ::testing::Values(DecodeCase{0, 1, false}, DecodeCase{0, 2, false},
                          DecodeCase{0, 4, false}, DecodeCase{0, 8, false},
                          DecodeCase{0, 16, false}, DecodeCase{2, 8, false},
                          DecodeCase{2, 16, false}, DecodeCase{3, 1, false},
                          DecodeCase{3, 2, false}, DecodeCase{3, 4, false},
                          DecodeCase{3, 8, false}, DecodeCase{4, 8, false},
                          DecodeCase{4, 16, false}, DecodeCase{6, 8, false},
                          DecodeCase{6, 16, false}, DecodeCase{0, 2, true}, DecodeCase{0, 8, true},
                          DecodeCase{2, 8, true}, DecodeCase{3, 4, true}, DecodeCase{4, 16, true},
                          DecodeCase{6, 8, true}),
        kSources),
    caseName);

TEST_P(SourcedCoreTest, RowsNotAMultipleOfFourBytesStayStraightAndAlignmentsAreRestored) {
  const Sample s = makeSample(2, 8, 2, 2, false);  // 6-byte rows
  glPixelStorei(GL_PACK_ALIGNMENT, 2);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  ASSERT_EQ(loadBytes(encodePng(s.png), 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
  EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
  EXPECT_EQ(readLevel(0).rgba, s.rgba);
}

// Chunks other than IHDR, PLTE, IDAT and gAMA change nothing: no alpha from
// tRNS, no gamma from sRGB, iCCP or cHRM.
TEST_F(CoreTest, TransparencyAndColourSpaceChunksChangeNothing) {
  struct Extra {
    const char* type;
    Bytes data;
  };
  const Bytes srgb = {0};
  const Bytes chrm = [] {
    Bytes d;
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) {
      Bytes b = be32(v);
      d.insert(d.end(), b.begin(), b.end());
    }
    return d;
  }();
  // An iCCP chunk: profile name, compression method 0, then zlib data (the
  // profile's content is never looked at, but libpng would try).
  const Bytes iccp = {'x', 0, 0, 0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

  struct Case {
    int colorType;
    Extra extra;
  };
  const Case cases[] = {
      {3, {"tRNS", {0, 128, 255, 7}}},
      {0, {"tRNS", {0, 0}}},
      {2, {"tRNS", {0, 0, 0, 0, 0, 0}}},
      {2, {"sRGB", srgb}},
      {2, {"cHRM", chrm}},
      {2, {"iCCP", iccp}},
      {3, {"sRGB", srgb}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extra.type) + " on colour type " + std::to_string(c.colorType));
    Sample s = makeSample(c.colorType, 8, 4, 4, false);
    // Make the colour-keyed value present in the image.
    if (c.colorType != 3) std::fill(s.png.rows.begin(), s.png.rows.begin() + 3, 0);
    const Bytes plain = encodePng(s.png);
    const At where = c.colorType == 3 && std::string(c.extra.type) == "tRNS" ? At::BeforeIdat
                                                                               : At::AfterIhdr;
    const Bytes with = insertChunk(plain, c.extra.type, c.extra.data, where);
    for (tavix::AlphaMode mode : {tavix::ALPHA_NONE, tavix::ALPHA_FROM_FILE}) {
      ASSERT_EQ(loadBytes(plain, 0, mode, nullptr), 1);
      const Level expected = readLevel(0);
      tavix::ImageInfo info{};
      ASSERT_EQ(loadBytes(with, 0, mode, &info), 1);
      const Level got = readLevel(0);
      EXPECT_EQ(info.alpha, 0);
      EXPECT_TRUE(hasClassicFormat(got, 3));
      EXPECT_EQ(got.rgba, expected.rgba);
    }
  }
}

Bytes greyRamp(std::initializer_list<unsigned> values) {
  PngImage img;
  img.width = static_cast<std::uint32_t>(values.size());
  img.height = 1;
  img.colorType = 0;
  img.rows.assign(values.begin(), values.end());
  return encodePng(img);
}

std::vector<unsigned> reds(const Level& l) {
  std::vector<unsigned> out;
  for (std::size_t i = 0; i < l.rgba.size(); i += 4) out.push_back(l.rgba[i]);
  return out;
}

TEST_F(CoreTest, GammaFollowsViewingGammaAndTheFilesGamaChunk) {
  const Bytes ramp = greyRamp({0, 64, 128, 192, 255, 255, 255, 255});
  ASSERT_EQ(loadBytes(ramp, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0)), (std::vector<unsigned>{0, 64, 128, 192, 255, 255, 255, 255}))
      << "defaults and no gAMA: samples unchanged";

  setenv("VIEWING_GAMMA", "2.2", 1);
  ASSERT_EQ(loadBytes(ramp, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0)), (std::vector<unsigned>{0, 12, 56, 137, 255, 255, 255, 255}));
  unsetenv("VIEWING_GAMMA");
  ASSERT_EQ(loadBytes(ramp, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0))[2], 56u) << "the screen gamma stays after the variable goes";

  tavix::detail::screenGamma = 2.2;
  const Bytes linear = insertChunk(ramp, "gAMA", be32(100000), At::AfterIhdr);
  ASSERT_EQ(loadBytes(linear, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0)), (std::vector<unsigned>{0, 136, 186, 224, 255, 255, 255, 255}));

  const Bytes zero = insertChunk(ramp, "gAMA", be32(0), At::AfterIhdr);
  ASSERT_EQ(loadBytes(zero, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0))[1], 64u) << "a gAMA of 0 leaves the file gamma at 1/2.2";
}

TEST_F(CoreTest, GammaNeverTouchesAlpha) {
  PngImage img;
  img.width = 2;
  img.height = 1;
  img.colorType = 4;
  img.rows = {128, 128, 64, 64};
  const Bytes file = insertChunk(encodePng(img), "gAMA", be32(100000), At::AfterIhdr);
  ASSERT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_FILE, nullptr), 1);
  EXPECT_EQ(readLevel(0).rgba, (std::vector<unsigned char>{186, 186, 186, 128, 136, 136, 136, 64}));
}

TEST_F(CoreTest, ViewingGammaThatIsNoUsableNumberIsIgnored) {
  const Bytes ramp = greyRamp({0, 64, 128, 192});
  for (const char* value : {"abc", "", "0", "-1", "inf", "nan", "1e-300", "1e300"}) {
    SCOPED_TRACE(value);
    tavix::detail::screenGamma = 2.2;
    setenv("VIEWING_GAMMA", value, 1);
    EXPECT_EQ(tavix::detail::readViewingGamma(), 0);
    EXPECT_EQ(tavix::detail::screenGamma, 2.2);
    ASSERT_EQ(loadBytes(ramp, 0, tavix::ALPHA_NONE, nullptr), 1);
    EXPECT_EQ(reds(readLevel(0))[1], 64u);
  }
  setenv("VIEWING_GAMMA", "  1.1xyz", 1);  // white space skipped, trailing characters ignored
  EXPECT_EQ(tavix::detail::readViewingGamma(), 1);
  EXPECT_DOUBLE_EQ(tavix::detail::screenGamma, 2.0);
}

TEST_F(CoreTest, SetViewingGammaLocksOutTheEnvironment) {
  const Bytes ramp = greyRamp({0, 64, 128, 192});
  EXPECT_EQ(tavix::setViewingGamma(2.2), 1);
  setenv("VIEWING_GAMMA", "1.0", 1);
  ASSERT_EQ(loadBytes(ramp, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0))[2], 56u) << "locked at a screen gamma of 1.0";
  for (double bad : {0.0, -2.0, double(INFINITY), double(NAN)}) EXPECT_EQ(tavix::setViewingGamma(bad), 0);
  EXPECT_DOUBLE_EQ(tavix::detail::screenGamma, 1.0);
  tavix::unlockViewingGamma();
  ASSERT_EQ(loadBytes(ramp, 0, tavix::ALPHA_NONE, nullptr), 1);
  EXPECT_EQ(reds(readLevel(0))[2], 128u) << "unlocked: VIEWING_GAMMA=1.0 applies again";
}

Bytes flipped(Bytes bytes, std::size_t at, unsigned char mask) {
  bytes.at(at) = static_cast<unsigned char>(bytes.at(at) ^ mask);
  return bytes;
}

// After a failure: result 0, nothing uploaded, alignments as they were, and
// lastLoadError telling why. Through every source.
class FailureTest : public SourcedCoreTest {
 protected:
  void expectFailureLeavesNoTrace(tavix::LoadError reason, const Bytes& file,
                                  tavix::MipmapMode mip = 0,
                                  tavix::AlphaMode alpha = tavix::ALPHA_NONE) {
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    tavix::ImageInfo info{};
    EXPECT_EQ(loadBytes(file, mip, alpha, &info), 0);
    EXPECT_EQ(tavix::lastLoadError(), reason) << tavix::loadErrorText(tavix::lastLoadError());
    if (reason != tavix::LOAD_ERROR_DAMAGED) {
      EXPECT_STREQ(tavix::lastLoadErrorMessage(), "");
    }
    EXPECT_EQ(readLevel(0).width, 0) << "nothing uploaded";
    EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
    EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
};
INSTANTIATE_TEST_SUITE_P(Sources, FailureTest, kSources, sourceParamName);

TEST_P(FailureTest, NotAPngLeavesInfoAndGlUntouched) {
  tavix::detail::maxTextureSize = 0;  // as in a fresh process, whatever ran before
  for (const Bytes& file : {Bytes{}, Bytes{0x89, 'P', 'N', 'G'}, Bytes(100, 'x'),
                            Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0}}) {
    tavix::ImageInfo info{7, 7, 7, 7};
    EXPECT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE, &info), 0);
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.alpha, 7);
    expectFailureLeavesNoTrace(tavix::LOAD_ERROR_NOT_PNG, file);
  }
  EXPECT_EQ(tavix::detail::maxTextureSize, 0) << "no GL query before a signature passes";
}

TEST_P(FailureTest, InvalidModesFailBeforeAnythingIsWritten) {
  const Bytes file = encodePng(makeSample(2, 8, 4, 4, false).png);
  const std::pair<int, int> modes[] = {{-3, tavix::ALPHA_NONE}, {-100, tavix::ALPHA_NONE},
                                       {0, -4}, {0, 8}, {tavix::MIP_BUILD_AVERAGED, 1000}};
  for (const auto& m : modes) {
    tavix::ImageInfo info{7, 7, 7, 7};
    EXPECT_EQ(loadBytes(file, m.first, m.second, &info), 0);
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.depth, 7);
    expectFailureLeavesNoTrace(tavix::LOAD_ERROR_INVALID_MODE, file, m.first, m.second);
  }
}

// libpng's message is kept as the reason's detail and printed exactly as
// libpng's default handler prints it; the same message from every source.
TEST_P(FailureTest, DamagedFilesFailCleanly) {
  const Bytes good = encodePng(makeSample(2, 8, 16, 16, false).png);
  // The IDAT CRC ends right before IEND's 12 bytes.
  const Bytes badIdatCrc = flipped(good, good.size() - 13, 0x40);
  const Bytes badData = flipped(good, good.size() - 20, 0xFF);  // inside the compressed stream
  const Bytes cutInData(good.begin(), good.begin() + 60);
  const Bytes noEnd(good.begin(), good.end() - 12);  // image data complete, IEND missing
  const Bytes unknownCritical = insertChunk(good, "QUUX", {1, 2, 3}, At::BeforeIdat);
  Sample pal = makeSample(3, 8, 4, 4, false);
  const Bytes noPalette = removeChunks(encodePng(pal.png), "PLTE");
  const Bytes badHeader = flipped(good, 16 + 8, 8 ^ 3);  // bit depth 3, and a wrong CRC

  struct Case {
    const char* name;
    const Bytes* file;
    const char* message;
  };
  const Case cases[] = {{"IDAT CRC", &badIdatCrc, "IDAT: CRC error"},
                        {"corrupt data", &badData, "IDAT: incorrect data check"},
                        {"cut in the data", &cutInData, "Read Error"},
                        {"no IEND", &noEnd, "Read Error"},
                        {"unknown critical", &unknownCritical, "QUUX: unhandled critical chunk"},
                        {"no PLTE", &noPalette, "IDAT: Missing PLTE before IDAT"},
                        {"bad header", &badHeader, "IHDR: CRC error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (tavix::MipmapMode mip : {0, tavix::MIP_BUILD_AVERAGED}) {
      testing::internal::CaptureStderr();
      expectFailureLeavesNoTrace(tavix::LOAD_ERROR_DAMAGED, *c.file, mip);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_STREQ(tavix::lastLoadErrorMessage(), c.message);
      EXPECT_NE(err.find(std::string("libpng error: ") + c.message + "\n"), std::string::npos)
          << err;
    }
  }
}

// The file with its header's sides replaced (and the header CRC fixed).
Bytes withSides(Bytes file, std::uint32_t width, std::uint32_t height) {
  const Bytes w = be32(width);
  const Bytes h = be32(height);
  std::copy(w.begin(), w.end(), file.begin() + 16);
  std::copy(h.begin(), h.end(), file.begin() + 20);
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, file.data() + 12, 17));
  const Bytes c = be32(crc);
  std::copy(c.begin(), c.end(), file.begin() + 29);
  return file;
}

TEST_P(FailureTest, HugeHeaderIsRefusedWithoutAllocatingIt) {
  // 1000000 x 1000000 RGBA would need 4 TB; the image data is one row.
  const Bytes file = withSides(encodePng(makeSample(6, 8, 1, 1, false).png), 1000000, 1000000);
  tavix::ImageInfo info{};
  EXPECT_EQ(loadBytes(file, 0, tavix::ALPHA_FROM_FILE, &info), 0);
  EXPECT_EQ(info.width, 1000000) << "the header itself was read";
  expectFailureLeavesNoTrace(tavix::LOAD_ERROR_TOO_LARGE, file);
}

#if !TAVIX_GLES2  // the ES build has no paletted path
// The paletted path (forced on here: Mesa has no paletted textures) meets a
// palette of 200 entries, which has no index format.
int colorTableCalls = 0;
void APIENTRY countColorTable(GLenum, GLenum, GLsizei, GLenum, GLenum, const void*) {
  ++colorTableCalls;
}

TEST_P(FailureTest, UnusablePaletteIsReportedAfterTheHeader) {
  if (!isLegacyKind(testContextKind()))
    GTEST_SKIP() << "the paletted path exists in legacy contexts only";
  tavix::detail::palettedTextures = 1;
  tavix::detail::colorTableProc = countColorTable;
  const Bytes file = encodePng(makeSample(3, 8, 4, 4, false, 200).png);
  tavix::ImageInfo info{7, 7, 7, 7};
  EXPECT_EQ(loadBytes(file, 0, tavix::ALPHA_NONE, &info), 0);
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(info.depth, 8);
  EXPECT_EQ(info.alpha, 0);
  expectFailureLeavesNoTrace(tavix::LOAD_ERROR_PALETTE, file);
  EXPECT_EQ(colorTableCalls, 0);
  tavix::detail::palettedTextures = -1;
  tavix::detail::colorTableProc = nullptr;
}
#endif

// A header claiming 16000 x 16000 pixels over the data of one pixel. Where
// the load prepares the whole image (interlaced files, whose passes need
// it) the image cannot be allocated; where it streams (a progressive file
// into a texture without an image, in a GL that can tell it has none) no
// such buffer is ever asked for and the missing data is found first.
TEST_P(FailureTest, ExhaustedMemoryIsReported) {
  TAVIX_TEST_SKIP_ON_WINDOWS("an address-space limit (RLIMIT_AS)");
  if (runningUnderAddressSanitizer())
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process instead of returning null";
  const Bytes interlaced = withSides(encodePng(makeSample(2, 8, 1, 1, true).png), 16000, 16000);
  const Bytes progressive = withSides(encodePng(makeSample(2, 8, 1, 1, false).png), 16000, 16000);
  // The checks read back through a second, shared context; the driver does
  // not survive making that context under the limit, so it is made first.
  inSharedContext([](SharedReader&) {});
  const AddressSpaceLimit limit(std::size_t{256} << 20);
  ASSERT_TRUE(limit.set());
  expectFailureLeavesNoTrace(tavix::LOAD_ERROR_OUT_OF_MEMORY, interlaced);
  QuietStderr quiet;
  expectFailureLeavesNoTrace(hasLevelQuery(testContextKind()) ? tavix::LOAD_ERROR_DAMAGED
                                                              : tavix::LOAD_ERROR_OUT_OF_MEMORY,
                             progressive);
}

// The plan of a file comes from its header alone: the image data is not
// read (a cube map plans its first file before its workers decode it), so
// data that is damaged does not fail the plan, and the reader stops at the
// first IDAT chunk.
TEST(PlanPng, ReadsTheHeaderAlone) {
  const Bytes png = insertChunk(distinctPicture(64, 64, 2), "tEXt", Bytes(10, 'a'), At::BeforeIdat);
  Bytes damaged = png;
  damaged[damaged.size() - 20] ^= 0x55;  // inside the image data or its CRC
  tavix::detail::PngSource source{nullptr, damaged.data(), damaged.size(), 0};
  tavix::detail::LoadSettings settings;
  settings.target.storeAsAsked();
  settings.target.maxSide = 1024;
  settings.target.maxKeptSide = 1024;
  tavix::ImageInfo info = kUntouched;
  tavix::detail::Plan plan;
  ASSERT_EQ(tavix::detail::planPng(source, tavix::LoadOptions(), &info, settings, plan), 1)
      << tavix::lastLoadErrorMessage();
  EXPECT_EQ(plan.levels[0].width, 64);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.textureWidth, 64);
  EXPECT_LT(source.offset, damaged.size() / 2) << "the rows were read";
}

}  // namespace
