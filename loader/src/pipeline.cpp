// The stages a load's rows pass, row by row, and where the rows go.
//
// The decoder hands over the file's rows top to bottom. Each row of level 0
// is picked from them (nearest neighbour, when the sides change), given its
// synthesised alpha, premultiplied, and stored; the chain makes each row of
// the next level as soon as the two rows above it are there, down to 1 x 1.
// Rows are stored in bands, one per level: a load that streams hands every
// full band to the GL at once, so that only a few rows per level are ever
// in memory; otherwise the band is the whole level and the image stays in
// memory for a later upload. The flip is where a row lands in its band.
#include "internal.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace tavix {
namespace detail {

namespace {

bool hasAlpha(int channels) { return channels == 2 || channels == 4; }

}  // namespace

// A band holds an even number of rows, so that the two rows a chain level
// is made from are in memory together.
std::size_t streamBandBytes = std::size_t{768} << 10;
// The decoding thread pays from about this size on. bench_load, photo-like
// RGB on this project's 15-core test machine, the load's time over the
// floor's, with the thread and without: 0.81 to 0.90 against 0.89 to 0.95
// at 48 MiB (4096 x 4096), 0.87 to 1.15 against 0.99 to 1.01 at 12 MiB
// (2048 x 2048: a gain on average, from run to run not always), but 0.99 to
// 1.29 against 1.07 to 1.10 at 3 MiB (1000 x 700 fitted to 1024 x 1024),
// where starting and feeding the thread costs more than the overlap saves.
std::size_t overlapBytes = std::size_t{8} << 20;

namespace {

// Bands of one level in flight at once while the decode runs ahead: the
// one being filled and the ones waiting for, or going to, the GL.
constexpr int kRing = 3;

}  // namespace

// What the decoding worker and the uploading thread share.
struct RowPipeline::Handoff {
  struct Band {
    int level;
    std::int32_t first;  // the band's first row as made (before any flip)
    std::int32_t y;      // where it goes in the level
    std::int32_t rows;
    unsigned char* data;
  };
  std::mutex mutex;
  std::condition_variable changed;
  Band queue[kMaxLevels * kRing];
  int head = 0;
  int count = 0;
  unsigned char* spare[kMaxLevels][kRing] = {};  // free band buffers per level
  int spareCount[kMaxLevels] = {};
  bool done = false;  // the worker hands over nothing more
  bool stop = false;  // the GL refused: the worker gives up
};

unsigned featuresFor(const LoadOptions& options) {
  unsigned features = kFeatureLevelQuery;
  if (options.keepSize) features |= kFeatureAnySize;
  if (options.srgb) features |= kFeatureSrgb;
  if (options.keepChannels) features |= kFeatureSwizzle;
  if (options.keep16Bit) features |= kFeatureNorm16;
  if (options.mipmapMode == MIP_GENERATE_GL) features |= kFeatureGenerateMipmap;
  return features;
}

int planTexture(const PngHeader& header, const LoadOptions& options,
                const LoadSettings& settings, Plan& plan) {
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
  plan.stripAlpha = fileAlpha && !fromFile;
  plan.transparency = options.useTransparency && fromFile && header.transparency && !fileAlpha;
  plan.paletted = settings.palettedTextures != 0 && options.mipmapMode >= 0 &&
                  alphaMode == ALPHA_NONE && type == 3 && plainOptions;
  plan.keep16 = options.keep16Bit && header.depth == 16 && !synthesize && !options.srgb;
  plan.sampleBytes = plan.keep16 ? 2 : 1;

  if (plan.paletted) {
    plan.channels = 1;
    plan.format.channels = 1;
    plan.format.sampleBytes = 1;
#if !TAVIX_GLES2
    plan.format.internalFormat = static_cast<GLint>(paletteIndexFormat(header.paletteEntries));
#endif
  } else {
    // The pixels as the file has them, after alpha is dropped or added.
    int channels = grey ? 1 : 3;
    if (!synthesize && ((fromFile && fileAlpha) || plan.transparency)) ++channels;
    if (grey && (synthesize || !options.keepChannels)) channels = channels == 1 ? 3 : 4;
    TextureRequest request;
    request.channels = synthesize ? 4 : channels;
    request.sixteen = plan.keep16;
    request.srgb = options.srgb;
    plan.format = textureFormat(settings.caps, request);
    if (plan.format.internalFormat == 0) return loadFailed(LOAD_ERROR_UNSUPPORTED);
    plan.channels = synthesize ? 3 : plan.format.channels;
    plan.grayToRgb = grey && plan.channels >= 3;
    if (synthesize) plan.synthesize = alphaMode;
    plan.premultiply = options.premultiplyAlpha && hasAlpha(plan.format.channels);
  }

  // Level 0's sides: the file's own where asked and the context takes any
  // size, else fitted to powers of two; never above the GL's maximum.
  const std::int32_t maxSize = settings.maxTextureSize;
  LevelSides& base = plan.levels[0];
  if (options.keepSize && settings.caps.has(kFeatureAnySize)) {
    base.width = std::min(header.width, settings.glMaxTextureSize);
    base.height = std::min(header.height, settings.glMaxTextureSize);
  } else {
    base.width = fitTextureSize(header.width, maxSize);
    base.height = fitTextureSize(header.height, maxSize);
  }
  if (base.width < 1 || base.height < 1) return loadFailed(LOAD_ERROR_TOO_LARGE);
  if (static_cast<std::size_t>(base.height) > kMaxDecodedBytes / plan.rowBytes(0))
    return loadFailed(LOAD_ERROR_TOO_LARGE);
  plan.resample = base.width != header.width || base.height != header.height;

  const MipmapMode mode = options.mipmapMode;
  plan.flip = options.flipVertically;
  plan.dropOdd = options.keepSize;
  if (mode >= 0) {
    plan.firstLevel = mode;
  } else if (mode == MIP_GENERATE_GL) {
    plan.generate = true;
    if (!settings.caps.generateMipmap) return loadFailed(LOAD_ERROR_UNSUPPORTED);
  } else {
    plan.averaged = mode == MIP_BUILD_AVERAGED;
    plan.linear = plan.averaged && options.linearMipmaps;
    plan.levelCount = chainLength(base, plan.dropOdd);
    for (int k = 1; k < plan.levelCount; ++k)
      plan.levels[k] = halvedSides(plan.levels[k - 1], plan.dropOdd);
  }
  return 1;
}

void writeTextureInfo(const Plan& plan, ImageInfo* info) {
  if (!info) return;
  const bool alpha = !plan.paletted && hasAlpha(plan.format.channels);
  info->alpha = alpha ? 8 * plan.sampleBytes : 0;
  info->textureWidth = plan.levels[0].width;
  info->textureHeight = plan.levels[0].height;
  info->levels = plan.generate ? chainLength(plan.levels[0], true) : plan.levelCount;
  info->internalFormat = plan.format.internalFormat;
}

// ---- The rows ----

RowPipeline::RowPipeline() = default;
RowPipeline::~RowPipeline() = default;

int RowPipeline::start(const Plan& plan, const LoadSettings& settings, bool stream, Image* image) {
  plan_ = plan;
  settings_ = &settings;
  stream_ = stream;
  const Plan& p = plan_;
  keepBuilt_ = p.linear && p.premultiply;
  direct_ = !p.resample && p.synthesize == ALPHA_NONE && !p.interlaced;

  // The bands: whole levels in memory, or a few rows each while streaming.
  std::size_t bytes = 0;
  for (int k = 0; k < p.levelCount; ++k) {
    Level& level = levels_[k];
    level = Level();
    level.sides = p.levels[k];
    level.rowBytes = p.rowBytes(k);
    std::int32_t rows = level.sides.height;
    if (stream_) {
      const std::size_t band = std::max<std::size_t>(2, streamBandBytes / level.rowBytes) & ~std::size_t{1};
      if (band < static_cast<std::size_t>(rows)) rows = static_cast<std::int32_t>(band);
    }
    level.capacity = rows;
    bytes += level.rowBytes * static_cast<std::size_t>(rows);
  }
  Buffer bands(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  if (!bands) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  std::size_t offset = 0;
  for (int k = 0; k < p.levelCount; ++k) {
    levels_[k].rows = bands.get() + offset;
    if (image) image->offsets[k] = offset;
    offset += levels_[k].rowBytes * static_cast<std::size_t>(levels_[k].capacity);
  }
  if (image) {
    image->plan = p;
    image->pixels = std::move(bands);
  } else {
    bands_ = std::move(bands);
  }

  // Rows on their way: the decoder's, a fitted RGB row before its alpha,
  // and for linear chains with premultiplication two rows per level as
  // they were before it.
  const std::size_t sourceRow = static_cast<std::size_t>(p.srcWidth) *
                                static_cast<std::size_t>(p.channels) *
                                static_cast<std::size_t>(p.sampleBytes);
  std::size_t scratch = direct_ ? 0 : sourceRow;
  if (p.resample && p.synthesize != ALPHA_NONE) scratch += static_cast<std::size_t>(p.levels[0].width) * 3;
  if (keepBuilt_)
    for (int k = 0; k < p.levelCount; ++k) scratch += 2 * levels_[k].rowBytes;
  if (scratch > 0) {
    scratch_.reset(static_cast<unsigned char*>(std::malloc(scratch)));
    if (!scratch_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    unsigned char* at = scratch_.get();
    if (!direct_) {
      sourceRow_ = at;
      at += sourceRow;
    }
    if (p.resample && p.synthesize != ALPHA_NONE) {
      fitted_ = at;
      at += static_cast<std::size_t>(p.levels[0].width) * 3;
    }
    if (keepBuilt_)
      for (int k = 0; k < p.levelCount; ++k)
        for (unsigned char*& built : levels_[k].built) {
          built = at;
          at += levels_[k].rowBytes;
        }
  }
  // The alpha callback is the program's code: it is always called on the
  // thread that asked for the load.
  if (stream_ && settings.mayOverlap && p.synthesize != ALPHA_FROM_CALLBACK && !p.interlaced &&
      overlapBytes != 0 && p.levelBytes(0) >= overlapBytes &&
      std::thread::hardware_concurrency() > 1 && !startHandoff())
    return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  if (p.resample) {
    const std::int32_t pickBytes = p.channels * p.sampleBytes;
    if (!columns_.make(pickBytes, p.srcWidth, p.levels[0].width))
      return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    yStep_ = pickStep(p.srcHeight, p.levels[0].height);
  }
  nextRow_ = 0;
  return 1;
}

unsigned char* RowPipeline::slot(Level& level, std::int32_t row) const {
  const std::int32_t band = std::min(level.capacity, level.sides.height - level.bandStart);
  std::int32_t at = row - level.bandStart;
  if (plan_.flip) at = band - 1 - at;
  return level.rows + static_cast<std::size_t>(at) * level.rowBytes;
}

unsigned char* RowPipeline::rowTarget(std::int32_t y) {
  if (!direct_) return sourceRow_;
  Level& level = levels_[0];
  return keepBuilt_ ? level.built[y & 1] : slot(level, y);
}

int RowPipeline::rowReady(std::int32_t y, const unsigned char* row) {
  const Plan& p = plan_;
  if (!p.resample) return makeBaseRow(y, row);
  // Nearest-neighbour rows: every level-0 row that picks this source row
  // (none when rows are skipped, several when they repeat).
  const std::int32_t last = p.srcHeight - 1;
  for (; nextRow_ < p.levels[0].height && pickStepIndex(nextRow_, yStep_, last) == y; ++nextRow_)
    if (!makeBaseRow(nextRow_, row)) return 0;
  return 1;
}

// Row r of level 0 from its source row: picked, alpha, premultiplied.
int RowPipeline::makeBaseRow(std::int32_t r, const unsigned char* source) {
  const Plan& p = plan_;
  Level& level = levels_[0];
  unsigned char* stored = slot(level, r);
  unsigned char* built = keepBuilt_ ? level.built[r & 1] : stored;
  const std::size_t width = static_cast<std::size_t>(level.sides.width);
  const unsigned char* row = source;
  if (p.resample) {
    unsigned char* picked = p.synthesize != ALPHA_NONE ? fitted_ : built;
    columns_.pick(row, picked);
    row = picked;
  }
  if (p.synthesize != ALPHA_NONE) {
    synthesizeAlphaInto(row, width, built, p.synthesize, settings_->colorKey,
                        settings_->alphaCallback);
  } else if (row != built) {
    std::memcpy(built, row, level.rowBytes);
  }
  if (keepBuilt_) std::memcpy(stored, built, level.rowBytes);
  if (p.premultiply) premultiplyRow(stored, width, p.format.channels, p.sampleBytes);
  return rowDone(0, r, built);
}

// Level k's row r is stored: the chain goes on from it, then a full band
// goes to the GL.
int RowPipeline::rowDone(int k, std::int32_t r, const unsigned char* built) {
  Level& level = levels_[k];
  level.produced = r + 1;
  // With the chain left to the uploading thread, level 0's rows go on from there.
  if (!(k == 0 && chainAtUploads_) && !chainStep(k, r, built)) return 0;
  if (stream_) {
    const std::int32_t band = std::min(level.capacity, level.sides.height - level.bandStart);
    const bool last = level.bandStart + band >= level.sides.height;
    if (level.produced - level.bandStart == band && !last) return flush(k);
  }
  return 1;
}

// The chain goes on from row r of level k: the next level's row is made
// once both its rows are there.
int RowPipeline::chainStep(int k, std::int32_t r, const unsigned char* built) {
  if (k + 1 >= plan_.levelCount) return 1;
  Level& level = levels_[k];
  const std::int32_t height = level.sides.height;
  if (height == 1) return makeHalfRow(k, 0, built, built);
  if (r % 2 == 0) {
    // The bottom row of an odd height pairs with itself, or with the GL's
    // rule is left out.
    if (r == height - 1) return plan_.dropOdd ? 1 : makeHalfRow(k, r / 2, built, built);
    level.pending = built;
    return 1;
  }
  return makeHalfRow(k, r / 2, level.pending, built);
}

// Level 0's rows the chain has not seen yet, from row `chained0_` up to
// `end`, found in the band at `rows` that starts at row `first`.
int RowPipeline::chainBand(std::int32_t first, std::int32_t end, const unsigned char* rows) {
  const Level& level = levels_[0];
  const std::int32_t band = std::min(level.capacity, level.sides.height - first);
  for (; chained0_ < end; ++chained0_) {
    std::int32_t at = chained0_ - first;
    if (plan_.flip) at = band - 1 - at;
    if (!chainStep(0, chained0_, rows + static_cast<std::size_t>(at) * level.rowBytes)) return 0;
  }
  return 1;
}

// Row j of level k + 1 from rows 2j and 2j + 1 of level k.
int RowPipeline::makeHalfRow(int k, std::int32_t j, const unsigned char* upper,
                             const unsigned char* lower) {
  const Plan& p = plan_;
  Level& next = levels_[k + 1];
  unsigned char* stored = slot(next, j);
  unsigned char* built = keepBuilt_ ? next.built[j & 1] : stored;
  const std::int32_t width = levels_[k].sides.width;
  if (p.linear)
    halveRowLinear(p.format.channels, p.sampleBytes, p.srgb, width, upper, lower, built, p.dropOdd);
  else
    halveRow(p.format.channels, p.sampleBytes, width, upper, lower, built, p.averaged, p.dropOdd);
  // Linear chains are premultiplied level by level; the others are made
  // from the premultiplied level 0.
  if (keepBuilt_) {
    std::memcpy(stored, built, next.rowBytes);
    premultiplyRow(stored, static_cast<std::size_t>(next.sides.width), p.format.channels,
                   p.sampleBytes);
  }
  return rowDone(k + 1, j, built);
}

// Spare band buffers for every level that streams in more than one band.
int RowPipeline::startHandoff() {
  std::size_t bytes = 0;
  for (int k = 0; k < plan_.levelCount; ++k)
    if (levels_[k].capacity < levels_[k].sides.height)
      bytes += (kRing - 1) * levels_[k].rowBytes * static_cast<std::size_t>(levels_[k].capacity);
  ring_.reset(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  handoff_.reset(new (std::nothrow) Handoff);
  if (!ring_ || !handoff_) return 0;
  // The chain is made on the uploading thread, which waits for the
  // decoder most of the time, unless it needs the rows before
  // premultiplication that only the decoder has.
  chainAtUploads_ = plan_.levelCount > 1 && !keepBuilt_;
  unsigned char* at = ring_.get();
  for (int k = 0; k < plan_.levelCount; ++k) {
    const Level& level = levels_[k];
    if (level.capacity >= level.sides.height) continue;
    for (int i = 0; i < kRing - 1; ++i, at += level.rowBytes * static_cast<std::size_t>(level.capacity))
      handoff_->spare[k][handoff_->spareCount[k]++] = at;
  }
  return 1;
}

void RowPipeline::stopHandingOver() {
  if (!handoff_) return;
  handoff_.reset();
  // A worker that never started leaves everything to this thread, chain
  // included. Once one ran, finish() takes the chain's last rows.
  if (chained0_ == 0 && levels_[0].produced == 0) chainAtUploads_ = false;
}

void RowPipeline::producerDone() {
  {
    std::lock_guard<std::mutex> lock(handoff_->mutex);
    handoff_->done = true;
  }
  handoff_->changed.notify_all();
}

// The worker's side of a full band: handed over, and a spare buffer taken
// for the next one (waiting until the GL thread has given one back).
int RowPipeline::handOver(int k, std::int32_t y, std::int32_t rows) {
  Handoff& h = *handoff_;
  Level& level = levels_[k];
  std::unique_lock<std::mutex> lock(h.mutex);
  h.queue[(h.head + h.count) % (kMaxLevels * kRing)] =
      Handoff::Band{k, level.bandStart, y, rows, level.rows};
  ++h.count;
  h.changed.notify_all();
  h.changed.wait(lock, [&] { return h.spareCount[k] > 0 || h.stop; });
  if (h.stop) return 0;
  level.rows = h.spare[k][--h.spareCount[k]];
  level.bandStart = level.produced;
  return 1;
}

int RowPipeline::uploadHandedBands() {
  Handoff& h = *handoff_;
  bool refused = false;
  session_.begin();
  for (;;) {
    Handoff::Band band{};
    {
      std::unique_lock<std::mutex> lock(h.mutex);
      h.changed.wait(lock, [&] { return h.count > 0 || h.done; });
      if (h.count == 0) break;
      band = h.queue[h.head];
      h.head = (h.head + 1) % (kMaxLevels * kRing);
      --h.count;
    }
    if (!refused) {
      refused = !uploadBand(band.level, band.y, band.rows, band.data);
      // The smaller levels are made here, from level 0's band, while the
      // worker decodes on; they go up from here too.
      if (!refused && chainAtUploads_ && band.level == 0)
        refused = !chainBand(band.first, band.first + band.rows, band.data);
    }
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      h.spare[band.level][h.spareCount[band.level]++] = band.data;
      h.stop = h.stop || refused;
    }
    h.changed.notify_all();
  }
  return refused ? 0 : 1;
}

// The band of level k goes to the GL, its storage made first (or, with a
// worker decoding, to the thread that uploads).
int RowPipeline::flush(int k) {
  const Plan& p = plan_;
  Level& level = levels_[k];
  const std::int32_t band = level.produced - level.bandStart;
  const std::int32_t y0 = p.flip ? level.sides.height - level.bandStart - band : level.bandStart;
  if (handoff_ && (k == 0 || !chainAtUploads_)) return handOver(k, y0, band);
  session_.begin();
  if (!uploadBand(k, y0, band, level.rows)) return 0;
  level.bandStart = level.produced;
  return 1;
}

// Rows y.. of level k to the GL, the level's storage made first.
bool RowPipeline::uploadBand(int k, std::int32_t y, std::int32_t rows, const unsigned char* data) {
  Level& level = levels_[k];
  const GLint number = plan_.firstLevel + k;
  if (!level.allocated) {
    level.allocated = true;
    if (!uploadLevel(GL_TEXTURE_2D, number, plan_.format, level.sides, nullptr)) return false;
  }
  return uploadRows(GL_TEXTURE_2D, number, plan_.format, level.sides.width, y, rows, data);
}

int RowPipeline::finish() {
  if (!stream_) return 1;
  const Plan& p = plan_;
  session_.begin();
  if (chainAtUploads_) {
    // Level 0's last band, held back: the chain takes it from here.
    chainAtUploads_ = false;
    const Level& base = levels_[0];
    if (!chainBand(base.bandStart, base.produced, base.rows)) return 0;
  }
  for (int k = 0; k < p.levelCount; ++k) {
    Level& level = levels_[k];
    if (!level.allocated) {
      // A level that never filled a band goes up whole, in one call.
      level.allocated = true;
      if (!uploadLevel(GL_TEXTURE_2D, p.firstLevel + k, p.format, level.sides, level.rows))
        return 0;
    } else if (level.produced > level.bandStart && !flush(k)) {
      return 0;
    }
  }
  if (p.generate) {
    generated_ = true;
    if (!generateMipmaps(settings_->caps, GL_TEXTURE_2D)) return 0;
  }
  setSwizzle(GL_TEXTURE_2D, p.format.swizzle);
  rememberUploadedLevels(p, settings_->caps, true);  // for saving in ES 2.0 and 3.0
  session_.end();
  return 1;
}

void RowPipeline::abandon() {
  if (!stream_) return;
  const Plan& p = plan_;
  const TextureFormat& f = p.format;
  for (int k = 0; k < p.levelCount; ++k)
    if (levels_[k].allocated) removeLevels(GL_TEXTURE_2D, p.firstLevel + k, p.firstLevel + k + 1, f);
  if (generated_) removeLevels(GL_TEXTURE_2D, 1, chainLength(p.levels[0], true), f);
  rememberUploadedLevels(p, settings_->caps, false);
  session_.end();
}

}  // namespace detail
}  // namespace tavix
