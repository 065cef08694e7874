// Every image of PngSuite (tests/data/pngsuite) through the loader on the
// real GL, compared with an oracle decode written here with plain libpng
// calls; and every damaged image of the suite ("x*") refused cleanly.
//
// The oracle asks libpng only for unpacked samples (one byte per sample
// below 8 bits, interlacing undone) and does the rest itself: low-bit grey
// widened, palettes looked up, grey copied into red, green and blue, the
// file gamma read from the raw gAMA chunk, gamma correction, 16-bit samples
// reduced to 8 (after correction, from their full precision), and the
// nearest-neighbour fit to power-of-two sides. Since it asks libpng for no
// expansion and no gamma, libpng's handling of tRNS, sRGB, iCCP and cHRM
// cannot reach its result.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gl_test.h"
#include "core/plan.h"
#include "png_fixture.h"
#include "readback.h"

using namespace tavix_test;

namespace {

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr double kScreenGamma = 2.2;

std::string suitePath(const std::string& name) {
  return std::string(TAVIX_PNGSUITE_DIR) + "/" + name + ".png";
}

// The suite's images by name without ".png", sorted; damaged ones start with "x".
std::vector<std::string> suiteImages(bool damaged) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(TAVIX_PNGSUITE_DIR, ec)) {
    if (entry.path().extension() != ".png") continue;
    const std::string stem = entry.path().stem().string();
    if ((stem[0] == 'x') == damaged) names.push_back(stem);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string imageName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// ---- The oracle ----

// The file as the oracle sees it: header values and RGBA samples straight
// from the file (alpha at its maximum where the file has none), each sample
// kept at its own precision: 0..255, or 0..65535 for 16-bit files.
struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;
  int colorType = 0;
  unsigned maxSample = 255;
  std::vector<std::uint16_t> rgba;
};

// Everything libpng may jump over: plain values only, released by the caller.
struct OracleRead {
  std::FILE* file;
  png_structp png;
  png_infop info;
  unsigned char* samples;
  png_bytep* rows;
  std::size_t rowbytes;
  png_uint_32 width;
  png_uint_32 height;
  int depth;
  int colorType;
};

// Unpacked samples (one byte each below 8 bits, big-endian pairs at 16),
// interlacing undone; nothing else asked of libpng.
int readSamples(OracleRead& r) {
  if (setjmp(png_jmpbuf(r.png))) return 0;
  png_init_io(r.png, r.file);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.depth, &r.colorType, nullptr, nullptr,
               nullptr);
  if (r.depth < 8) png_set_packing(r.png);
  png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  r.rowbytes = png_get_rowbytes(r.png, r.info);
  r.samples = static_cast<unsigned char*>(std::malloc(r.rowbytes * r.height));
  r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * r.height));
  if (!r.samples || !r.rows) return 0;
  for (png_uint_32 y = 0; y < r.height; ++y) r.rows[y] = r.samples + r.rowbytes * y;
  png_read_image(r.png, r.rows);
  png_read_end(r.png, nullptr);
  return 1;
}

bool decodeWithOracle(const std::string& path, Decoded* out) {
  OracleRead r{};
  r.file = std::fopen(path.c_str(), "rb");
  if (!r.file) return false;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  r.info = r.png ? png_create_info_struct(r.png) : nullptr;
  const bool ok = r.info && readSamples(r);
  if (ok) {
    png_colorp palette = nullptr;
    int entries = 0;
    if (r.colorType == PNG_COLOR_TYPE_PALETTE) png_get_PLTE(r.png, r.info, &palette, &entries);
    const unsigned channels = r.colorType == 2 ? 3 : r.colorType == 4 ? 2 : r.colorType == 6 ? 4 : 1;
    const unsigned bytes = r.depth == 16 ? 2 : 1;
    const unsigned maxSample = r.depth == 16 ? 65535u : 255u;
    // Low-bit grey widened by 255, 85 or 17.
    const unsigned widen = r.depth < 8 && r.colorType == 0 ? 255u / ((1u << r.depth) - 1u) : 1u;
    out->width = r.width;
    out->height = r.height;
    out->depth = r.depth;
    out->colorType = r.colorType;
    out->maxSample = maxSample;
    out->rgba.clear();
    out->rgba.reserve(std::size_t{r.width} * r.height * 4);
    for (png_uint_32 y = 0; y < r.height; ++y) {
      const unsigned char* p = r.rows[y];
      for (png_uint_32 x = 0; x < r.width; ++x) {
        unsigned s[4] = {0, 0, 0, maxSample};
        for (unsigned k = 0; k < channels; ++k, p += bytes)
          s[k] = bytes == 2 ? (unsigned{p[0]} << 8 | p[1]) : p[0] * widen;
        std::uint16_t px[4] = {0, 0, 0, static_cast<std::uint16_t>(maxSample)};
        switch (r.colorType) {
          case PNG_COLOR_TYPE_PALETTE:
            if (static_cast<int>(s[0]) < entries) {
              px[0] = palette[s[0]].red;
              px[1] = palette[s[0]].green;
              px[2] = palette[s[0]].blue;
            }
            break;
          case PNG_COLOR_TYPE_GRAY:
          case PNG_COLOR_TYPE_GRAY_ALPHA:
            px[0] = px[1] = px[2] = static_cast<std::uint16_t>(s[0]);
            if (channels == 2) px[3] = static_cast<std::uint16_t>(s[1]);
            break;
          default:
            for (unsigned k = 0; k < 4; ++k) px[k] = static_cast<std::uint16_t>(s[k]);
        }
        out->rgba.insert(out->rgba.end(), px, px + 4);
      }
    }
  }
  std::free(r.rows);
  std::free(r.samples);
  if (r.png) png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
  std::fclose(r.file);
  return ok;
}

std::uint32_t be32At(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The file gamma from the raw chunks: a gAMA chunk before the first IDAT,
// 4 bytes long, with a good CRC and a value other than 0; else 1/2.2. (The
// suite holds at most one gAMA per file, so repeats need no rule here.)
double fileGammaOf(const Bytes& file) {
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32At(file, at);
    if (length > file.size() - at - 12) break;
    const std::string type(file.begin() + at + 4, file.begin() + at + 8);
    if (type == "IDAT") break;
    const std::uint32_t crc =
        static_cast<std::uint32_t>(crc32(0, file.data() + at + 4, length + 4));
    if (type == "gAMA" && length == 4 && crc == be32At(file, at + 8 + length)) {
      const std::uint32_t value = be32At(file, at + 8);
      if (value != 0) return value / 100000.0;
    }
    at += 12 + length;
  }
  return 1.0 / 2.2;
}

// The 8-bit samples a texture may hold, as a range [low, high] per sample.
// Uncorrected samples, and alpha always, become v x 255 / max rounded to
// nearest (max 255, or 65535 for 16-bit files). Corrected colour samples of
// 8 bits or fewer become floor(255 x (v / 255)^e + 0.5). Both are exact.
// Corrected 16-bit samples are not: libpng corrects them at 16 bits, before
// scaling to 8, through a table indexed by the sample's top 11 bits
// (PNG_MAX_GAMMA_8; fewer only where an sBIT chunk says fewer than 11 bits
// count, which no 16-bit file of the suite does). Their result is the
// correction of (v >> 5) / 2047, moved by 1 either way where the table's
// edges fall. Correcting v / 65535 itself would be off by up to 64 near
// black, where the curve is steep.
struct Expected {
  std::vector<unsigned char> low;
  std::vector<unsigned char> high;
};

Expected expectedSamples(const Decoded& d, double exponent) {
  const auto correct = [exponent](unsigned v, double max) {
    return static_cast<int>(std::floor(255.0 * std::pow(v / max, exponent) + 0.5));
  };
  Expected out;
  out.low.resize(d.rgba.size());
  out.high.resize(d.rgba.size());
  for (std::size_t i = 0; i < d.rgba.size(); ++i) {
    const unsigned v = d.rgba[i];
    int low = static_cast<int>((v * 255u + d.maxSample / 2) / d.maxSample);
    int high = low;
    if (exponent > 0.0 && i % 4 != 3) {
      if (d.depth == 16) {
        const int top11 = correct(v >> 5, 2047.0);
        low = std::max(top11 - 1, 0);
        high = std::min(top11 + 1, 255);
      } else {
        low = high = correct(v, 255.0);
      }
    }
    out.low[i] = static_cast<unsigned char>(low);
    out.high[i] = static_cast<unsigned char>(high);
  }
  return out;
}

// The gamma exponent 1 / (file x screen gamma), or 0 where libpng leaves the
// samples alone: file x screen gamma within 0.05 of 1.
double gammaExponent(double fileGamma) {
  const double product = fileGamma * kScreenGamma;
  return std::fabs(product - 1.0) <= 0.05 ? 0.0 : 1.0 / product;
}

std::int32_t powerOfTwoAtLeast(std::uint32_t n) {
  std::int32_t p = 1;
  while (static_cast<std::uint32_t>(p) < n) p *= 2;
  return p;
}

// Nearest-neighbour fit: destination column j takes source column
// (j x srcWidth) / dstWidth, rows likewise.
std::vector<unsigned char> resample(const std::vector<unsigned char>& rgba, std::uint32_t srcWidth,
                                    std::uint32_t srcHeight, std::int32_t dstWidth,
                                    std::int32_t dstHeight) {
  std::vector<unsigned char> out;
  out.reserve(std::size_t(dstWidth) * dstHeight * 4);
  for (std::int32_t i = 0; i < dstHeight; ++i) {
    const std::size_t sy = std::size_t(i) * srcHeight / dstHeight;
    for (std::int32_t j = 0; j < dstWidth; ++j) {
      const std::size_t sx = std::size_t(j) * srcWidth / dstWidth;
      const unsigned char* p = &rgba[(sy * srcWidth + sx) * 4];
      out.insert(out.end(), p, p + 4);
    }
  }
  return out;
}

// ---- The tests ----

// Each test starts from the loader's default gamma settings (kScreenGamma).
using PngSuiteTest = GlTest;

class ValidImage : public PngSuiteTest, public ::testing::WithParamInterface<std::string> {};

// The texture equals the oracle's pixels, gamma corrected and fitted, in both
// modes that keep the file's colours; ImageInfo holds the header's values.
TEST_P(ValidImage, TextureMatchesTheOracle) {
  const std::string path = suitePath(GetParam());
  Decoded d;
  ASSERT_TRUE(decodeWithOracle(path, &d)) << "the oracle cannot read " << path;
  const Expected expected = expectedSamples(d, gammaExponent(fileGammaOf(readFile(path))));
  const std::int32_t width = powerOfTwoAtLeast(d.width);
  const std::int32_t height = powerOfTwoAtLeast(d.height);
  const std::vector<unsigned char> low = resample(expected.low, d.width, d.height, width, height);
  const std::vector<unsigned char> high = resample(expected.high, d.width, d.height, width, height);
  const bool fileAlpha = (d.colorType & PNG_COLOR_MASK_ALPHA) != 0;

  for (tavix::AlphaMode mode : {tavix::ALPHA_NONE, tavix::ALPHA_FROM_FILE}) {
    SCOPED_TRACE(mode == tavix::ALPHA_NONE ? "ALPHA_NONE" : "ALPHA_FROM_FILE");
    const bool withAlpha = fileAlpha && mode == tavix::ALPHA_FROM_FILE;
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 0, 0, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    tavix::ImageInfo info{-1, -1, -1, -1};
    ASSERT_EQ(tavix::loadPngFile(path.c_str(), 0, mode, &info), 1);
    EXPECT_EQ(info.width, static_cast<std::int32_t>(d.width));
    EXPECT_EQ(info.height, static_cast<std::int32_t>(d.height));
    EXPECT_EQ(info.depth, d.depth);
    EXPECT_EQ(info.alpha, withAlpha ? 8 : 0);

    const Level got = readLevel(0);
    ASSERT_EQ(got.width, width);
    ASSERT_EQ(got.height, height);
    EXPECT_TRUE(hasClassicFormat(got, withAlpha ? 4 : 3));
    ASSERT_EQ(got.rgba.size(), low.size());
    std::size_t wrong = 0;
    std::string firstWrong;
    for (std::size_t i = 0; i < low.size(); ++i) {
      const bool opaque = i % 4 == 3 && !withAlpha;
      const int wantLow = opaque ? 255 : low[i];
      const int wantHigh = opaque ? 255 : high[i];
      if (got.rgba[i] < wantLow || got.rgba[i] > wantHigh) {
        if (wrong++ == 0) {
          const std::size_t pixel = i / 4;
          firstWrong = "pixel (" + std::to_string(pixel % width) + "," +
                       std::to_string(pixel / width) + ") channel " + std::to_string(i % 4) +
                       ": got " + std::to_string(got.rgba[i]) + ", want " +
                       std::to_string(wantLow) +
                       (wantHigh != wantLow ? ".." + std::to_string(wantHigh) : "");
        }
      }
    }
    EXPECT_EQ(wrong, 0u) << "samples outside the expected range; first at " << firstWrong;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, ValidImage, ::testing::ValuesIn(suiteImages(false)),
                         imageName);

class DamagedImage : public PngSuiteTest, public ::testing::WithParamInterface<std::string> {};

// A damaged file gives 0 and leaves nothing behind: no image in the bound
// texture, the alignments as they were, no GL error. libpng says why on
// standard error, except for a file without the PNG signature, which is
// refused before libpng is involved and without a word.
TEST_P(DamagedImage, FailsCleanly) {
  const std::string path = suitePath(GetParam());
  const Bytes file = readFile(path);
  const bool signature = file.size() >= 8 && std::memcmp(file.data(), kSignature, 8) == 0;
  const struct {
    tavix::MipmapMode mip;
    tavix::AlphaMode alpha;
  } modes[] = {{0, tavix::ALPHA_NONE}, {tavix::MIP_BUILD_AVERAGED, tavix::ALPHA_FROM_FILE}};
  for (const auto& m : modes) {
    SCOPED_TRACE("mipmap mode " + std::to_string(m.mip) + ", alpha mode " + std::to_string(m.alpha));
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    tavix::ImageInfo info{7, 7, 7, 7};
    testing::internal::CaptureStderr();
    const int result = tavix::loadPngFile(path.c_str(), m.mip, m.alpha, &info);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    if (signature) {
      const std::size_t at = err.find("libpng error: ");
      ASSERT_NE(at, std::string::npos) << "stderr: " << err;
      EXPECT_TRUE(at == 0 || err[at - 1] == '\n') << "a line of its own: " << err;
      EXPECT_NE(err.find('\n', at), std::string::npos) << "ended by a newline: " << err;
    } else {
      EXPECT_EQ(err, "") << "a signature failure is silent";
      EXPECT_EQ(info.width, 7) << "and leaves info untouched";
      EXPECT_EQ(info.alpha, 7);
    }
    EXPECT_EQ(readLevel(0).width, 0) << "no image in the bound texture";
    EXPECT_EQ(integerState(GL_PACK_ALIGNMENT), 2);
    EXPECT_EQ(integerState(GL_UNPACK_ALIGNMENT), 8);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

INSTANTIATE_TEST_SUITE_P(PngSuite, DamagedImage, ::testing::ValuesIn(suiteImages(true)),
                         imageName);

// The tables above are only as good as the copy they run over.
TEST(PngSuiteCopy, HoldsTheWholeSuite) {
  EXPECT_EQ(suiteImages(false).size(), 161u);
  EXPECT_EQ(suiteImages(true).size(), 14u);
}

}  // namespace
