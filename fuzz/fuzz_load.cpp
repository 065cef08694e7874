// Fuzz target: any bytes through loadPngStream, in every mode and with
// every load option.
//
// The first byte picks the modes and the GL: bits 0-3 the AlphaMode (all
// eleven valid ones and three invalid ones), bits 4-6 the MipmapMode (single
// levels 0, 1 and 3, both chain modes and -3: invalid for the classic entry,
// MIP_GENERATE_GL for the options one), bit 7 the GL variant (see
// gl_harness.h). When the next byte is not the PNG signature's first but the
// eight after it are the signature, it is a LoadOptions flags byte and the
// load goes through the options entry: bit 0 keepSize, 1 flipVertically,
// 2 useTransparency, 3 premultiplyAlpha, 4 srgb, 5 linearMipmaps,
// 6 keepChannels, 7 keep16Bit. The rest is the file, read from memory.
//
// After each load the checks below must hold whatever the bytes were; a
// broken one prints what broke and aborts, which the fuzzer reports as a
// crash with the input that caused it.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_load.h"
#include "gl_harness.h"
#include "core/stages.h"
#include "gl/caps.h"
#include "gl/upload.h"

namespace tavix_fuzz {
namespace {

using namespace tavix;

constexpr AlphaMode kAlphaModes[16] = {
    ALPHA_NONE, ALPHA_FROM_FILE, ALPHA_FROM_CALLBACK, ALPHA_COLOR_KEY, ALPHA_SUM,
    ALPHA_SUM_HALF, ALPHA_SUM_THIRD, ALPHA_SQUARES, ALPHA_SQUARES_HALF, ALPHA_SQUARES_THIRD,
    ALPHA_MAGNITUDE, ALPHA_NONE, ALPHA_FROM_FILE, -4, 8, INT_MIN};
constexpr MipmapMode kMipmapModes[8] = {0, 1, 3, MIP_BUILD_AVERAGED, MIP_BUILD_SUBSAMPLED,
                                        0, MIP_BUILD_AVERAGED, -3};
constexpr GLint kPackBefore = 2;
constexpr GLint kUnpackBefore = 8;
constexpr std::int32_t kUntouched = -7;

void check(bool holds, const char* what, const Modes& modes) {
  if (holds) return;
  std::fprintf(stderr, "tavix fuzz: broken: %s (mipmap %d, alpha %d, options %d, variant %d, %s GL)\n",
               what, modes.mipmap, modes.alpha, modes.options, modes.variant, harnessName());
  std::abort();
}

LoadOptions optionsFor(const Modes& m) {
  LoadOptions o;
  o.mipmapMode = m.mipmap;
  o.alphaMode = m.alpha;
  const int f = m.options < 0 ? 0 : m.options;
  o.keepSize = (f & 1) != 0;
  o.flipVertically = (f & 2) != 0;
  o.useTransparency = (f & 4) != 0;
  o.premultiplyAlpha = (f & 8) != 0;
  o.srgb = (f & 16) != 0;
  o.linearMipmaps = (f & 32) != 0;
  o.keepChannels = (f & 64) != 0;
  o.keep16Bit = (f & 128) != 0;
  return o;
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The data of the file's first IHDR chunk (13 bytes), or null.
const std::uint8_t* findHeader(const std::uint8_t* png, std::size_t size) {
  std::size_t pos = 8;
  while (pos + 8 <= size) {
    const std::uint32_t length = be32(png + pos);
    if (std::memcmp(png + pos + 4, "IHDR", 4) == 0)
      return length == 13 && size - pos - 8 >= 13 ? png + pos + 8 : nullptr;
    if (length > size - pos - 8) return nullptr;
    pos += 12 + std::size_t{length};
  }
  return nullptr;
}

std::int32_t largestPowerOfTwoAtMost(std::int32_t n) {
  std::int32_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

// The side a texture gets: the next power of two, or the GL's maximum
// (rounded down to a power of two) when the side is larger than that.
std::int32_t fittedSide(std::int32_t side, std::int32_t maxPowerOfTwo) {
  if (side > maxPowerOfTwo) return maxPowerOfTwo;
  std::int32_t p = 1;
  while (p < side) p *= 2;
  return p;
}

bool isPowerOfTwo(GLint n) { return n > 0 && (n & (n - 1)) == 0; }

GLint indexFormat(int entries) {
  switch (entries) {
    case 2: return 0x80E2;
    case 4: return 0x80E3;
    case 16: return 0x80E4;
    case 256: return 0x80E5;
    default: return 0;
  }
}

// A load with options: the sides and the levels. (Formats depend on the
// file and the options together; every level has the reported one.)
void checkOptionsOutcome(const Modes& m, const LoadOptions& o, GLint maxTexture,
                         const ImageInfo& info, const GlOutcome& gl) {
  const bool kept = o.keepSize && harnessAnySize(m.variant);
  const std::int32_t maxSide = largestPowerOfTwoAtMost(maxTexture);
  const GLint w = kept ? std::min<GLint>(info.width, maxTexture) : fittedSide(info.width, maxSide);
  const GLint h = kept ? std::min<GLint>(info.height, maxTexture) : fittedSide(info.height, maxSide);
  check(info.textureWidth == w && info.textureHeight == h, "level 0 has the sides asked for", m);
  if (m.mipmap >= 0) {
    if (harnessRefuses(m.mipmap, w, h)) {
      check(gl.levels.empty(), "the GL refused an oversized level", m);
      return;
    }
    check(gl.levels.size() == 1 && gl.levels[0].level == m.mipmap, "one level, the one asked for",
          m);
    return;
  }
  // Chains and the GL's own mipmaps run down to 1 x 1; sides halve with the
  // remainder dropped for kept sides and the GL's mipmaps, rounded up else.
  const bool dropOdd = o.keepSize || m.mipmap == MIP_GENERATE_GL;
  GLint lw = w;
  GLint lh = h;
  std::size_t k = 0;
  for (;; ++k) {
    check(k < gl.levels.size(), "a chain runs down to 1 x 1", m);
    const UploadedLevel& l = gl.levels[k];
    check(l.level == static_cast<GLint>(k) && l.width == lw && l.height == lh,
          "each chain level halves the one before", m);
    if (lw == 1 && lh == 1) break;
    lw = dropOdd ? std::max(1, lw / 2) : (lw + 1) / 2;
    lh = dropOdd ? std::max(1, lh / 2) : (lh + 1) / 2;
  }
  check(gl.levels.size() == k + 1, "nothing below 1 x 1", m);
  check(info.levels == static_cast<std::int32_t>(k + 1), "the reported levels are the chain's", m);
}

void checkOutcome(const std::uint8_t* png, std::size_t size, const Modes& m, GLint maxTexture,
                  int result, const ImageInfo& info, const GlOutcome& gl) {
  check(result == 0 || result == 1, "result is 0 or 1", m);
  check(gl.packAlignment == kPackBefore, "pack alignment restored", m);
  check(gl.unpackAlignment == kUnpackBefore, "unpack alignment restored", m);
  check(gl.bindingKept, "texture binding untouched", m);
  check(gl.uploadsWellFormed, "every GL call had sound arguments", m);
  check(gl.uploadsUnpacked, "every upload ran with unpack alignment 1", m);

  const bool classic = m.options < 0;
  const MipmapMode lowest = classic ? MIP_BUILD_SUBSAMPLED : MIP_GENERATE_GL;
  const bool validModes = m.mipmap >= lowest && m.alpha >= ALPHA_FROM_CALLBACK &&
                          m.alpha <= ALPHA_MAGNITUDE;
  if (!validModes) {
    check(result == 0, "an invalid mode fails", m);
    check(info.width == kUntouched && info.height == kUntouched && info.depth == kUntouched &&
              info.alpha == kUntouched,
          "an invalid mode leaves ImageInfo untouched", m);
  }
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 8 || std::memcmp(png, kSignature, 8) != 0) {
    check(result == 0, "a file without the signature fails", m);
    check(info.width == kUntouched && info.alpha == kUntouched,
          "a file without the signature leaves ImageInfo untouched", m);
  }
  if (result == 0) {
    check(gl.levels.empty(), "a failed load uploaded no image", m);
    check(gl.colorTableEntries == -1, "a failed load set no colour table", m);
    return;
  }

  // A load that succeeded read an IHDR chunk; skipped ancillary chunks may
  // come before it.
  const std::uint8_t* ihdr = findHeader(png, size);
  check(ihdr != nullptr, "a loaded file holds an IHDR chunk", m);
  const std::uint32_t width = be32(ihdr);
  const std::uint32_t height = be32(ihdr + 4);
  const int depth = ihdr[8];
  const int colorType = ihdr[9];
  check(info.width == static_cast<std::int32_t>(width) &&
            info.height == static_cast<std::int32_t>(height) && info.depth == depth,
        "ImageInfo holds the header's sides and depth", m);
  check(width >= 1 && height >= 1, "a loaded image has sides", m);
  const LoadOptions o = optionsFor(m);
  check(info.alpha == 0 || info.alpha == 8 || (o.keep16Bit && info.alpha == 16),
        "alpha bits are 0 or 8 (16 for 16-bit textures)", m);
  for (const UploadedLevel& level : gl.levels)
    check(level.internalFormat == info.internalFormat, "every level has the reported format", m);
  if (!gl.levels.empty())
    check(gl.levels[0].width == info.textureWidth && gl.levels[0].height == info.textureHeight,
          "the reported texture sides are level 0's", m);
  if (m.options > 0) {
    checkOptionsOutcome(m, o, maxTexture, info, gl);
    return;
  }

  const bool paletted = harnessPaletted(m.variant) && m.mipmap >= 0 && m.alpha == ALPHA_NONE &&
                        colorType == 3;
  GLint internalFormat = 0;
  if (paletted) {
    internalFormat = indexFormat(gl.colorTableEntries);
    check(internalFormat != 0, "the colour table has 2, 4, 16 or 256 entries", m);
    check(info.alpha == 0, "a colour-index texture reports no alpha", m);
  } else {
    check(gl.colorTableEntries == -1, "only the paletted route sets a colour table", m);
    const bool synthesised = m.alpha != ALPHA_NONE && m.alpha != ALPHA_FROM_FILE;
    const bool rgba = synthesised || (m.alpha == ALPHA_FROM_FILE && (colorType & 4) != 0);
    internalFormat = rgba ? 4 : 3;
    check(info.alpha == (rgba ? 8 : 0), "alpha bits match the texture's format", m);
  }

  const std::int32_t maxSide = largestPowerOfTwoAtMost(maxTexture);
  const GLint w = fittedSide(info.width, maxSide);
  const GLint h = fittedSide(info.height, maxSide);
  for (const UploadedLevel& level : gl.levels) {
    check(isPowerOfTwo(level.width) && isPowerOfTwo(level.height),
          "uploaded sides are powers of two", m);
    check(level.width <= maxTexture && level.height <= maxTexture,
          "uploaded sides are within the maximum", m);
    check(level.internalFormat == internalFormat, "every level has the expected format", m);
  }
  if (m.mipmap >= 0) {
    if (harnessRefuses(m.mipmap, w, h)) {
      check(gl.levels.empty(), "the GL refused an oversized level", m);
      return;
    }
    check(gl.levels.size() == 1, "a single-level load uploads one level", m);
    const UploadedLevel& l = gl.levels[0];
    check(l.level == m.mipmap && l.width == w && l.height == h,
          "the level asked for holds the fitted sides", m);
    return;
  }
  std::size_t count = 1;
  while ((w >> count) > 0 || (h >> count) > 0) ++count;
  check(gl.levels.size() == count, "a chain runs down to 1 x 1", m);
  for (std::size_t k = 0; k < gl.levels.size(); ++k) {
    const UploadedLevel& l = gl.levels[k];
    const GLint lw = (w >> k) > 0 ? (w >> k) : 1;
    const GLint lh = (h >> k) > 0 ? (h >> k) : 1;
    check(l.level == static_cast<GLint>(k) && l.width == lw && l.height == lh,
          "each chain level halves the one before", m);
  }
}

}  // namespace

Modes modesFor(std::uint8_t selector) {
  return {kMipmapModes[(selector >> 4) & 7], kAlphaModes[selector & 15], selector >> 7};
}

int loadOnce(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  Modes m = modesFor(data[0]);
  const std::uint8_t* png = data + 1;
  std::size_t pngSize = size - 1;
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (pngSize > 8 && png[0] != kSignature[0] && std::memcmp(png + 1, kSignature, 8) == 0) {
    m.options = png[0];
    ++png;
    --pngSize;
  }

  const GLint maxTexture = harnessBegin(m.variant);
  detail::maxTextureSize = 0;  // asked again, of this GL
  detail::palettedTextures = harnessPaletted(m.variant) ? 1 : 0;
  detail::colorTableProc = reinterpret_cast<detail::ColorTableProc>(harnessColorTableProc());

  // fmemopen refuses an empty buffer; an empty file is read from a buffer
  // of one byte that the stream ends before.
  static const std::uint8_t kEmpty[1] = {0};
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(pngSize ? png : kEmpty), pngSize ? pngSize : 1, "rb");
  if (!file) return -1;
  if (pngSize == 0) std::fgetc(file);

  harnessBeforeLoad(kPackBefore, kUnpackBefore);
  ImageInfo info{kUntouched, kUntouched, kUntouched, kUntouched};
  const int result = m.options < 0 ? loadPngStream(file, m.mipmap, m.alpha, &info)
                                   : loadPngStream(file, optionsFor(m), &info);
  std::fclose(file);
  const GlOutcome gl = harnessAfterLoad();
  checkOutcome(png, pngSize, m, maxTexture, result, info, gl);
  return result;
}

}  // namespace tavix_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tavix_fuzz::loadOnce(data, size);
  return 0;
}
