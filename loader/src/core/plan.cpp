// The plan: what the decoder delivers, the stages, the sides of every
// level and the stored pixels, from the header, the options and what the
// target holds.
#include "core/plan.h"

#include <algorithm>

#include "core/load_error.h"

namespace tavix {
namespace detail {

namespace {

// Turns a parsed header, the load options and a target's limits into one Plan, settled before rows
// are converted or stored. planImage works in a fixed order, because later steps read earlier
// results: flags, then channel counts and the target's format, then level 0, then the chain. The
// remaining functions read a finished plan to lay out memory, compare storage or report to the
// caller.
bool hasAlpha(int channels) { return channels == 2 || channels == 4; }

// Gives k for n = 2^k up to 256, so 16 gives 4; 0, 3 and 512 give -1. The limit of 8 matches the
// nine entries of paletteCodes, which the result indexes.
int log2Exact(int n) {
  for (int k = 0; k <= 8; ++k)
    if (n == 1 << k) return k;
  return -1;
}

}  // namespace

void Target::storeAsAsked() {
  for (int c = 1; c <= 4; ++c)
    for (int sixteen = 0; sixteen < 2; ++sixteen)
      for (int srgb = 0; srgb < 2; ++srgb) {
        TargetFormat& f = formats[c - 1][sixteen][srgb];
        // Clears code and words as well, so a Target described before keeps none of its old format
        // values.
        f = TargetFormat();
        f.channels = c;
      }
}

int planImage(const PngHeader& header, const LoadOptions& options, const Target& target,
              Plan& plan) {
  // A reused plan must not keep old flags or levels. A failure further down leaves it partly
  // filled.
  plan = Plan();
  const int type = header.colorType;
  const bool fileAlpha = (type & 4) != 0;  // grey or RGB with alpha
  const bool grey = type == 0 || type == 4;
  const bool plainOptions = !options.keepSize && !options.flipVertically &&
                            !options.useTransparency && !options.premultiplyAlpha &&
                            !options.srgb && !options.linearMipmaps && !options.keepChannels &&
                            !options.keep16Bit;
  const AlphaMode alphaMode = options.alphaMode;
  const bool synthesize = alphaMode != ALPHA_NONE && alphaMode != ALPHA_FROM_FILE;
  const bool fromFile = alphaMode == ALPHA_FROM_FILE;

  plan.srcWidth = header.width;
  plan.srcHeight = header.height;
  plan.interlaced = header.interlaced;
  plan.gamma = !options.srgb;
  plan.srgb = options.srgb;
  plan.rowAlignment = target.rowAlignment;
  // Synthesised modes drop the file's own alpha too, since they start from plain RGB rows.
  plan.stripAlpha = fileAlpha && !fromFile;
  plan.transparency = options.useTransparency && fromFile && header.transparency && !fileAlpha;
  // A mode of 0 or more names a single level, so no chain is ever built from palette indices.
  plan.paletted = target.paletted && options.mipmapMode >= 0 && alphaMode == ALPHA_NONE &&
                  type == 3 && plainOptions;
  plan.keep16 = options.keep16Bit && header.depth == 16 && !synthesize && !options.srgb;
  plan.sampleBytes = plan.keep16 ? 2 : 1;

  if (plan.paletted) {
    plan.channels = 1;
    plan.stageChannels = 1;
    plan.storedChannels = 1;
    plan.request.channels = 1;
    plan.format.channels = 1;
    const int k = log2Exact(header.paletteEntries);
    plan.format.code = k >= 0 ? target.paletteCodes[k] : 0;
  } else {
    // The pixels as the file has them, after alpha is dropped or added.
    int channels = grey ? 1 : 3;
    if (!synthesize && ((fromFile && fileAlpha) || plan.transparency)) ++channels;
    // A grey and alpha file read with ALPHA_FROM_FILE counts 2 here and becomes 4, or stays 2 with
    // keepChannels.
    if (grey && (synthesize || !options.keepChannels)) channels = channels == 1 ? 3 : 4;
    PixelRequest& request = plan.request;
    request.channels = synthesize ? 4 : channels;
    request.sixteen = plan.keep16;
    request.srgb = options.srgb;
    plan.format = target.format(request);
    if (plan.format.channels == 0) return loadFailed(LOAD_ERROR_UNSUPPORTED);
    // Grey the target stores as colour is decoded as RGB; an alpha the
    // pixels lack is added, opaque, as each row is stored.
    int stored = std::max(plan.format.channels, std::min(target.minChannels, 4));
    int stage = request.channels;
    // Kept grey with minChannels 4 starts as stage 1 and stored 4; stage becomes 3, and the fourth
    // sample is the opaque alpha added on storing.
    if (stage <= 2 && stored >= 3) stage += 2;
    if (stored < stage) stored = stage;
    if (stored > stage && !(stored == stage + 1 && !hasAlpha(stage)))
      return loadFailed(LOAD_ERROR_UNSUPPORTED);  // no target asks for this
    plan.stageChannels = stage;
    plan.storedChannels = stored;
    plan.channels = synthesize ? 3 : stage;
    plan.grayToRgb = grey && plan.channels >= 3;
    if (synthesize) plan.synthesize = alphaMode;
    // Tests the stage's channels, not the stored ones: an alpha added on storing is opaque and
    // would leave the colours unchanged.
    plan.premultiply = options.premultiplyAlpha && hasAlpha(stage);
  }

  // Level 0's sides: the file's own where asked and the target takes any
  // size, else fitted to powers of two; never above the target's maximum.
  LevelSides& base = plan.levels[0];
  if (options.keepSize && target.anySize) {
    base.width = std::min(header.width, target.maxKeptSide);
    base.height = std::min(header.height, target.maxKeptSide);
  } else {
    base.width = fitTextureSize(header.width, target.maxSide);
    base.height = fitTextureSize(header.height, target.maxSide);
  }
  if (base.width < 1 || base.height < 1) return loadFailed(LOAD_ERROR_TOO_LARGE);
  // Dividing avoids overflow in height times row size, and the check above keeps the divisor from
  // being zero. An 8-bit RGBA row of 16384 pixels takes 65536 bytes, so at most 16384 rows pass.
  if (static_cast<std::size_t>(base.height) > kMaxDecodedBytes / plan.stageRowBytes(0))
    return loadFailed(LOAD_ERROR_TOO_LARGE);
  plan.resample = base.width != header.width || base.height != header.height;

  const MipmapMode mode = options.mipmapMode;
  plan.flip = options.flipVertically;
  plan.dropOdd = options.keepSize;
  if (mode >= 0) {
    // levelCount stays 1: the sides sit in levels[0] whatever number the level has.
    plan.firstLevel = mode;
  } else if (mode == MIP_GENERATE_GL) {
    plan.generate = true;
    if (!target.generate) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  } else {
    plan.averaged = mode == MIP_BUILD_AVERAGED;
    plan.linear = plan.averaged && options.linearMipmaps;
    plan.levelCount = chainLength(base, plan.dropOdd);
    for (int k = 1; k < plan.levelCount; ++k)
      plan.levels[k] = halvedSides(plan.levels[k - 1], plan.dropOdd);
  }
  return 1;
}

std::size_t levelOffsets(const Plan& plan, std::size_t offsets[kMaxLevels]) {
  const std::size_t align = static_cast<std::size_t>(plan.rowAlignment);
  std::size_t offset = 0;
  for (int k = 0; k < plan.levelCount; ++k) {
    // Levels of 3 by 2 and 1 by 1 in 8-bit RGB at alignment 4 have rows of 12 and 4 bytes, so they
    // start at 0 and 24 and the block takes 28.
    offset = (offset + align - 1) / align * align;
    offsets[k] = offset;
    offset += plan.levelBytes(k);
  }
  return offset;
}

bool sameStorage(const Plan& a, const Plan& b) {
  const TargetFormat& f = a.format;
  const TargetFormat& g = b.format;
  if (a.firstLevel != b.firstLevel || a.levelCount != b.levelCount || a.generate != b.generate ||
      f.channels != g.channels || f.code != g.code || f.words[0] != g.words[0] ||
      f.words[1] != g.words[1] || f.words[2] != g.words[2])
    return false;
  // Both counts are known to be equal by now, so one bound serves both plans.
  for (int k = 0; k < a.levelCount; ++k)
    if (a.levels[k].width != b.levels[k].width || a.levels[k].height != b.levels[k].height)
      return false;
  return true;
}

void writeTextureInfo(const Plan& plan, ImageInfo* info) {
  if (!info) return;
  // An alpha added only on storing is reported as none.
  const bool alpha = !plan.paletted && hasAlpha(plan.stageChannels);
  info->alpha = alpha ? 8 * plan.sampleBytes : 0;
  info->textureWidth = plan.levels[0].width;
  info->textureHeight = plan.levels[0].height;
  // A generating plan holds just level 0, so the length of the target's chain is worked out here,
  // with the dropping rule whatever plan.dropOdd says.
  info->levels = plan.generate ? chainLength(plan.levels[0], true) : plan.levelCount;
  info->internalFormat = plan.format.code;
}

}  // namespace detail
}  // namespace tavix
