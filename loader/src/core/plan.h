// The plan of one image, made once its header is read (plan.cpp): what the
// decoder delivers, the stages each row passes, the sides of every level,
// and the pixels as the target stores them. The target is what the rows
// are for: a GL context, a Vulkan device, or memory; its back end
// describes it in a Target before planning, as plain data, and the core
// asks nothing else of it.
#ifndef TAVIX_CORE_PLAN_H
#define TAVIX_CORE_PLAN_H

#include <tavix/image.h>

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/stages.h"

namespace tavix {
namespace detail {

// Largest decoded image accepted, in bytes of 8-bit samples: refusing larger
// headers up front keeps a tiny hostile file from forcing a huge allocation.
constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

constexpr int kMaxLevels = 32;

// The pixels the stages make: 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA;
// 16-bit or 8-bit samples; sRGB or linear.
struct PixelRequest {
  int channels = 3;
  bool sixteen = false;
  bool srgb = false;
};

// How a target stores pixels of one request.
struct TargetFormat {
  // Samples a pixel as stored: the request's, or more. Grey asked for as
  // three or four channels is decoded as RGB; a stored alpha the pixels
  // lack is opaque. 0: the target cannot hold such pixels.
  int channels = 0;
  // The back end's name for the format, reported as ImageInfo's
  // internalFormat (a GL internal format; 0 where the back end names none).
  std::int32_t code = 0;
  // More of the back end's own words, carried and never read by the core
  // (the GL's pixel format, type and swizzle; a VkFormat).
  std::uint32_t words[3] = {};
};

// What a target holds, settled by its back end before planning.
struct Target {
  std::int32_t maxSide = 0;      // fitted sides: powers of two up to it (a power of two)
  std::int32_t maxKeptSide = 0;  // kept sides (keepSize) are cut to it
  bool anySize = false;          // keepSize keeps the file's sides (else they fit)
  bool generate = false;         // the target makes a chain itself (MIP_GENERATE_GL)
  bool paletted = false;         // palette images as one index byte a pixel (the GL's route)
  int minChannels = 0;           // stored pixels widened to at least this many channels
  int rowAlignment = 1;          // every level and row at a multiple of it (a power of two)
  // formats[channels - 1][sixteen][srgb]: the target's format for each request.
  TargetFormat formats[4][2][2];
  // The index format's code for a palette of 2^k entries (k = 0 .. 8); 0 where none.
  std::int32_t paletteCodes[9] = {};

  const TargetFormat& format(const PixelRequest& r) const {
    return formats[r.channels - 1][r.sixteen ? 1 : 0][r.srgb ? 1 : 0];
  }
  // Every request stored as asked (widened to minChannels): memory's target.
  void storeAsAsked();
};

// What the file's header says (and its tRNS and PLTE chunks).
struct PngHeader {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int depth = 0;
  int colorType = 0;
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk libpng accepted
  int paletteEntries = 0;
};

// The image one load makes, decided once the header has been read.
struct Plan {
  // The decoder's rows: srcWidth pixels of `channels` samples, each of
  // `sampleBytes` bytes (1, or 2 in the machine's byte order).
  std::int32_t srcWidth = 0;
  std::int32_t srcHeight = 0;
  std::int32_t channels = 0;
  std::int32_t sampleBytes = 1;
  bool interlaced = false;  // decoded whole before the rows go on
  bool paletted = false;    // one index byte a pixel, for the colour-index route
  // What libpng is asked for.
  bool grayToRgb = false;
  bool stripAlpha = false;
  bool transparency = false;  // tRNS becomes alpha
  bool keep16 = false;        // 16-bit samples kept (else scaled to 8)
  bool gamma = true;          // corrected for the display (not with srgb)
  // The stages.
  bool resample = false;              // level 0's sides differ from the file's
  AlphaMode synthesize = ALPHA_NONE;  // a synthesised mode: RGB rows become RGBA
  bool premultiply = false;
  // The chain: levelCount levels made in-house, level 0 first.
  bool averaged = false;   // chains: averaged, else subsampled
  bool linear = false;     // averaged in linear light
  bool srgb = false;       // the linear light of sRGB's curve (else a 2.2 power)
  bool dropOdd = false;    // the GL's halving rule: max(1, side / 2)
  bool generate = false;   // level 0, then the target's own chain
  bool flip = false;       // every level's rows in reverse order
  std::int32_t firstLevel = 0;  // the single level's number; 0 for chains
  int levelCount = 1;
  LevelSides levels[kMaxLevels];
  // The pixels: what the stages make, and how the target stores them.
  PixelRequest request;
  TargetFormat format;
  int stageChannels = 0;  // samples a pixel after the stages and the chain
  int storedChannels = 0; // as stored: one more (an opaque alpha) where widened
  int rowAlignment = 1;

  std::size_t pixelBytes() const {  // as the stages make them
    return static_cast<std::size_t>(stageChannels) * static_cast<std::size_t>(sampleBytes);
  }
  std::size_t storedPixelBytes() const {
    return static_cast<std::size_t>(storedChannels) * static_cast<std::size_t>(sampleBytes);
  }
  bool widened() const { return storedChannels != stageChannels; }
  // A level's row as the stages make it, and as stored (padded to the alignment).
  std::size_t stageRowBytes(int level) const {
    return static_cast<std::size_t>(levels[level].width) * pixelBytes();
  }
  std::size_t rowBytes(int level) const {
    const std::size_t bytes = static_cast<std::size_t>(levels[level].width) * storedPixelBytes();
    const std::size_t align = static_cast<std::size_t>(rowAlignment);
    return (bytes + align - 1) / align * align;
  }
  std::size_t levelBytes(int level) const {
    return rowBytes(level) * static_cast<std::size_t>(levels[level].height);
  }
};

// A prepared image: every level in memory, waiting for its target (a
// batch's worker made it, or a load that must not stream).
struct Image {
  Plan plan;
  Buffer pixels;  // every level, level 0 first, at the plan's alignment
  std::size_t size = 0;  // bytes of pixels
  std::size_t offsets[kMaxLevels] = {};
  int paletteEntries = 0;  // paletted only: entries of palette, gamma corrected
  unsigned char palette[256 * 3] = {};
  const unsigned char* level(int k) const { return pixels.get() + offsets[k]; }
};

// The plan for a file with this header, these options and the target: 0
// with the reason recorded when the target cannot hold the image
// (LOAD_ERROR_UNSUPPORTED) or it is too large.
int planImage(const PngHeader& header, const LoadOptions& options, const Target& target,
              Plan& plan);
// Where each level starts in one block at the plan's alignment, and the
// block's size.
std::size_t levelOffsets(const Plan& plan, std::size_t offsets[kMaxLevels]);
// ImageInfo's alpha and texture fields for the plan.
void writeTextureInfo(const Plan& plan, ImageInfo* info);
// Whether two plans fill storage of the same levels, sides and format (a
// cube map's faces, an array's layers).
bool sameStorage(const Plan& a, const Plan& b);

// The classic modes as options.
inline LoadOptions classicOptions(MipmapMode mipmapMode, AlphaMode alphaMode) {
  LoadOptions options;
  options.mipmapMode = mipmapMode;
  options.alphaMode = alphaMode;
  return options;
}

inline bool isChainMode(MipmapMode mipmapMode) {
  return mipmapMode == MIP_BUILD_AVERAGED || mipmapMode == MIP_BUILD_SUBSAMPLED;
}

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_PLAN_H
