// Damaged and hostile files: whatever the bytes, a load returns 0 or 1, the
// alignments come back, no GL error is left, a 1 means a whole image was
// uploaded and a 0 means nothing was. Sweeps cut small files at every offset and flip every byte of
// their first chunks; hostile headers declare sides libpng or the loader
// must refuse, with next to no image data behind them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "gl_test.h"
#include "gl/caps.h"
#include "memory_probe.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

std::uint32_t readBe32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// A chunk with a correct CRC.
Bytes chunk(const char type[4], const Bytes& data) {
  Bytes out = be32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const Bytes crc = be32(static_cast<std::uint32_t>(
      crc32(0, out.data() + 4, static_cast<uInt>(out.size() - 4))));
  out.insert(out.end(), crc.begin(), crc.end());
  return out;
}

// Gives every whole chunk of the file its correct CRC again.
void fixCrcs(Bytes& file) {
  std::size_t pos = 8;
  while (pos + 12 <= file.size()) {
    const std::size_t length = readBe32(file, pos);
    if (length > file.size() - pos - 12) return;
    const Bytes crc = be32(static_cast<std::uint32_t>(
        crc32(0, file.data() + pos + 4, static_cast<uInt>(length + 4))));
    std::copy(crc.begin(), crc.end(), file.begin() + static_cast<long>(pos + 8 + length));
    pos += 12 + length;
  }
}

// Where the data of the file's first IHDR chunk starts (libpng skips the
// ancillary chunks it is told to ignore even before IHDR), or 0.
std::size_t headerData(const Bytes& file) {
  std::size_t pos = 8;
  while (pos + 8 <= file.size()) {
    const std::size_t length = readBe32(file, pos);
    if (std::equal(file.begin() + static_cast<long>(pos + 4),
                   file.begin() + static_cast<long>(pos + 8), "IHDR"))
      return length == 13 && file.size() - pos - 8 >= 13 ? pos + 8 : 0;
    pos += 12 + length;
  }
  return 0;
}

// Where the chunk after IHDR ends: the sweep flips every byte before it.
std::size_t endOfFirstChunkAfterHeader(const Bytes& file) {
  const std::size_t afterIhdr = 8 + 12 + readBe32(file, 8);
  return afterIhdr + 12 + readBe32(file, afterIhdr);
}


struct Mode {
  tavix::MipmapMode mip;
  tavix::AlphaMode alpha;
};
// A single level with the file's colours, an averaged chain with the file's
// alpha, and a subsampled chain with synthesised alpha.
constexpr Mode kModes[] = {{0, tavix::ALPHA_NONE},
                           {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE},
                           {tavix::MIP_BUILD_SUBSAMPLED, tavix::ALPHA_SUM}};

GLint fitted(std::int32_t side) {
  const GLint maxSide = tavix::detail::maxTextureSize;
  if (side > maxSide) return maxSide;
  GLint p = 1;
  while (p < side) p *= 2;
  return p;
}

class DamageTest : public GlTest {
 protected:
  // Loads `file` into a fresh texture and checks what the load left behind.
  // Returns the result; records a test failure when a check breaks.
  int loadAndCheck(const Bytes& file, Mode mode, const std::string& what) {
    SCOPED_TRACE(what + " mip " + std::to_string(mode.mip) + " alpha " +
                 std::to_string(mode.alpha));
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);

    tavix::ImageInfo info{-7, -7, -7, -7};
    std::FILE* f = openMemory(file);
    const int result = tavix::loadPngStream(f, mode.mip, mode.alpha, &info);
    std::fclose(f);

    EXPECT_TRUE(result == 0 || result == 1) << result;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the load left a GL error";
    EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
    EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(integerState(GL_TEXTURE_BINDING_2D), static_cast<GLint>(texture));
    if (result != 1) {
      EXPECT_EQ(describeLevel(0).width, 0) << "a failed load uploaded an image";
    } else {
      const std::size_t ihdr = headerData(file);
      EXPECT_NE(ihdr, 0u) << "a loaded file has an IHDR chunk";
      if (ihdr == 0) return result;
      const int colorType = file[ihdr + 9];
      const bool rgba = mode.alpha == tavix::ALPHA_SUM ||
                        (mode.alpha == tavix::ALPHA_FROM_FILE && (colorType & 4) != 0);
      const GLint w = fitted(info.width);
      const GLint h = fitted(info.height);
      EXPECT_EQ(info.width, static_cast<std::int32_t>(readBe32(file, ihdr)));
      EXPECT_EQ(info.height, static_cast<std::int32_t>(readBe32(file, ihdr + 4)));
      EXPECT_EQ(info.alpha, rgba ? 8 : 0);
      // Every level of the whole image: one, or the chain down to 1 x 1.
      GLint level = 0;
      for (;; ++level) {
        const GLint lw = std::max(1, w >> level);
        const GLint lh = std::max(1, h >> level);
        const Level got = describeLevel(level);
        EXPECT_EQ(got.width, lw) << "level " << level;
        EXPECT_EQ(got.height, lh) << "level " << level;
        EXPECT_TRUE(hasClassicFormat(got, rgba ? 4 : 3)) << "level " << level;
        if (mode.mip >= 0 || (lw == 1 && lh == 1)) break;
      }
      EXPECT_EQ(describeLevel(level + 1).width, 0) << "no level past the last";
    }
    glDeleteTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture_);
    while (glGetError() != GL_NO_ERROR) {
    }
    return result;
  }
};

struct SmallFile {
  const char* name;
  int colorType;
  int depth;
  bool interlaced;
};

// A 5 x 3 image (both sides need fitting) of each colour type.
Bytes smallFile(const SmallFile& s) {
  PngImage img;
  img.width = 5;
  img.height = 3;
  img.colorType = s.colorType;
  img.bitDepth = s.depth;
  img.interlaced = s.interlaced;
  const unsigned channels = s.colorType == 2 ? 3 : s.colorType == 4 ? 2 : s.colorType == 6 ? 4 : 1;
  const unsigned maxValue = s.colorType == 3 ? 3 : (1u << s.depth) - 1;
  if (s.colorType == 3) img.palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 10, 20, 30};
  for (std::uint32_t y = 0; y < img.height; ++y) {
    std::vector<unsigned> row;
    for (std::uint32_t i = 0; i < img.width * channels; ++i)
      row.push_back((y * 131 + i * 71 + 5) % (maxValue + 1));
    const Bytes packed = packSamples(row, s.depth);
    img.rows.insert(img.rows.end(), packed.begin(), packed.end());
  }
  return encodePng(img);
}

const SmallFile kSmallFiles[] = {
    {"grey8", 0, 8, false},         {"rgb8", 2, 8, false},
    {"palette8", 3, 8, false},      {"palette2_interlaced", 3, 2, true},
    {"grey_alpha8", 4, 8, false},   {"rgba8", 6, 8, false},
    {"rgba16", 6, 16, false},
};

class SweepTest : public DamageTest, public ::testing::WithParamInterface<SmallFile> {};

// Only the whole file loads: the loader reads to IEND before it uploads, so
// a file cut anywhere, even right after its image data, fails with nothing
// uploaded.
TEST_P(SweepTest, CutAtEveryOffset) {
  const Bytes file = smallFile(GetParam());
  QuietStderr quiet;
  for (const Mode& mode : kModes) {
    EXPECT_EQ(loadAndCheck(file, mode, "whole file"), 1);
    for (std::size_t cut = 0; cut < file.size() && !HasFailure(); ++cut) {
      const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
      EXPECT_EQ(loadAndCheck(part, mode, "cut at " + std::to_string(cut)), 0);
    }
  }
}

// Each byte of the signature, IHDR and the chunk after it, flipped in three
// ways, once as it comes (CRCs then mostly mismatch) and once with every
// CRC made right again, so that the damaged values reach the header checks
// and the decoder.
TEST_P(SweepTest, FlipEveryByteOfTheFirstChunks) {
  const Bytes file = smallFile(GetParam());
  const std::size_t end = endOfFirstChunkAfterHeader(file);
  ASSERT_LE(end, file.size());
  QuietStderr quiet;
  int loaded = 0;
  int failed = 0;
  for (std::size_t at = 0; at < end && !HasFailure(); ++at) {
    for (unsigned char mask : {0x01, 0x80, 0xFF}) {
      for (bool fix : {false, true}) {
        Bytes damaged = file;
        damaged[at] = static_cast<unsigned char>(damaged[at] ^ mask);
        if (fix) fixCrcs(damaged);
        const Mode& mode = kModes[(at + mask) % 3];
        const int r = loadAndCheck(damaged, mode,
                                   "byte " + std::to_string(at) + " ^ " + std::to_string(mask) +
                                       (fix ? " crc fixed" : ""));
        (r == 1 ? loaded : failed) += 1;
      }
    }
  }
  // Both outcomes occur: the sweep reaches loads that succeed despite damage
  // (a changed side, depth or colour type) as well as refusals.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(EachColourType, SweepTest, ::testing::ValuesIn(kSmallFiles),
                         [](const ::testing::TestParamInfo<SmallFile>& info) {
                           return std::string(info.param.name);
                         });

// A file with this IHDR (and a PLTE of two entries for colour type 3) and a
// few bytes of image data.
Bytes fileWithHeader(std::uint32_t width, std::uint32_t height, int depth, int colorType) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr = be32(width);
  const Bytes h = be32(height);
  ihdr.insert(ihdr.end(), h.begin(), h.end());
  ihdr.insert(ihdr.end(), {static_cast<unsigned char>(depth),
                           static_cast<unsigned char>(colorType), 0, 0, 0});
  Bytes row(64, 0x55);
  uLongf length = compressBound(static_cast<uLong>(row.size()));
  Bytes idat(length);
  compress(idat.data(), &length, row.data(), static_cast<uLong>(row.size()));
  idat.resize(length);
  std::vector<Bytes> chunks = {chunk("IHDR", ihdr), chunk("IDAT", idat), chunk("IEND", {})};
  if (colorType == 3) chunks.insert(chunks.begin() + 1, chunk("PLTE", {0, 0, 0, 255, 255, 255}));
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

struct HostileHeader {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  int depth;
  int colorType;
  bool headerAccepted;  // libpng reads the header (ImageInfo is written)
};

// None of these may make a load touch the memory its sides imply (up to
// 1 GiB is reserved untouched, before libpng finds the data missing).
// AddressSanitizer writes the shadow of such a buffer, an eighth of it, when
// it is allocated and again when it is freed.
std::size_t peakSlack() {
  return (std::size_t{48} << 20) + (runningUnderAddressSanitizer() ? std::size_t{256} << 20 : 0);
}

#if defined(_WIN32)
constexpr bool kCanResetPeak = false;
#else
constexpr bool kCanResetPeak = true;
#endif

TEST_F(DamageTest, HostileHeadersFailCleanlyWithoutTouchingWhatTheyDeclare) {
  const HostileHeader cases[] = {
      {"width 0", 0, 4, 8, 2, false},
      {"height 0", 4, 0, 8, 2, false},
      {"both 0", 0, 0, 8, 6, false},
      {"width past libpng's limit of 1000000", 1000001, 1, 8, 2, false},
      {"height past libpng's limit", 1, 1000001, 8, 0, false},
      {"width 2^31", 0x80000000u, 1, 8, 2, false},
      {"width 2^32 - 1", 0xFFFFFFFFu, 0xFFFFFFFFu, 8, 6, false},
      {"65536 x 65536 RGBA: 2^34 bytes, 2^32 pixels", 65536, 65536, 8, 6, true},
      {"65537 x 65537 grey: pixels overflow 32 bits", 65537, 65537, 8, 0, true},
      {"1000000 x 1000000 16-bit RGBA", 1000000, 1000000, 16, 6, true},
      {"16384 x 16384 RGBA: exactly 1 GiB decoded, data for one row", 16384, 16384, 8, 6, true},
      {"16385 x 16384 RGBA: just over 1 GiB", 16385, 16384, 8, 6, true},
      {"1000000 x 300 palette", 1000000, 300, 8, 3, true},
  };
  QuietStderr quiet;
  for (const HostileHeader& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = fileWithHeader(c.width, c.height, c.depth, c.colorType);
    for (const Mode& mode : kModes) {
      releaseFreedMemory();
      const std::size_t before = residentBytes();
      // The resident peak cannot be reset on Windows: there the files fail
      // cleanly, and what they touch is measured on Linux alone.
      const bool measured = kCanResetPeak && resetPeakResident();
      ASSERT_EQ(measured, kCanResetPeak) << "the kernel cannot reset the resident peak";
      EXPECT_EQ(loadAndCheck(file, mode, c.name), 0);
      if (measured) {
        EXPECT_LT(peakResidentBytes(), before + peakSlack())
            << "the load touched what the header declares";
      }

      tavix::ImageInfo info{-7, -7, -7, -7};
      std::FILE* f = openMemory(file);
      tavix::loadPngStream(f, mode.mip, mode.alpha, &info);
      std::fclose(f);
      EXPECT_EQ(info.width, c.headerAccepted ? static_cast<std::int32_t>(c.width) : -7);
    }
  }
}

}  // namespace
