// The stages a load's rows pass, row by row, and where the rows go.
//
// The decoder hands over the file's rows top to bottom. Each row of level 0
// is picked from them (nearest neighbour, when the sides change), given its
// synthesised alpha, premultiplied, and stored; the chain makes each row of
// the next level as soon as the two rows above it are there, down to 1 x 1.
// A row is stored as the target keeps it: widened with an opaque alpha
// where the target has one the pixels lack, padded to the row alignment.
// Rows are stored in bands, one per level: a load that streams hands every
// full band to its sink at once, so that only a few rows per level are
// ever in memory; otherwise the band is the whole level and the image stays
// in memory for a later upload. The flip is where a row lands in its band.
#include "core/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "core/boundary.h"
#include "core/decode.h"
#include "core/load_error.h"
#include "core/stages.h"

namespace tavix {
namespace detail {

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
// one being filled and the ones waiting for, or going to, the sink.
constexpr int kRing = 3;

}  // namespace

// What the decoding worker and the thread that feeds the sink share.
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
  bool stop = false;  // the sink stopped the load: the worker gives up
};

// ---- The rows ----

void addOpaqueAlpha(const unsigned char* in, std::size_t count, std::int32_t from,
                    std::int32_t sampleBytes, unsigned char* out) {
  const std::size_t bytes = static_cast<std::size_t>(from) * static_cast<std::size_t>(sampleBytes);
  if (sampleBytes == 1) {
    if (from == 3) {
      for (std::size_t i = 0; i < count; ++i, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
      }
    } else {
      for (std::size_t i = 0; i < count; ++i, ++in, out += 2) {
        out[0] = in[0];
        out[1] = 255;
      }
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i, in += bytes, out += bytes + 2) {
    std::memcpy(out, in, bytes);
    out[bytes] = 0xFF;
    out[bytes + 1] = 0xFF;
  }
}

RowPipeline::RowPipeline() = default;
RowPipeline::~RowPipeline() = default;

int RowPipeline::start(const Plan& plan, const LoadSettings& settings, RowSink* sink, Image* image) {
  plan_ = plan;
  settings_ = &settings;
  sink_ = sink;  // abandon() tells it even when starting fails
  const Plan& p = plan_;
  // A linear chain's tables are built on the first such load in the
  // process, before any row.
  if (p.linear && !linearCurvesReady(p.sampleBytes, p.srgb))
    return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  // Rows are built apart from where they are stored where the two differ:
  // widened, or premultiplied after a linear chain has taken them.
  keepBuilt_ = p.widened() || (p.linear && p.premultiply);
  direct_ = !p.resample && p.synthesize == ALPHA_NONE && !p.interlaced;

  // The bands: whole levels in memory, or a few rows each while streaming.
  std::size_t offsets[kMaxLevels] = {};
  std::size_t bytes = 0;
  for (int k = 0; k < p.levelCount; ++k) {
    Level& level = levels_[k];
    level = Level();
    level.sides = p.levels[k];
    level.rowBytes = p.rowBytes(k);
    level.stageRowBytes = p.stageRowBytes(k);
    std::int32_t rows = level.sides.height;
    if (sink_) {
      const std::size_t band = std::max<std::size_t>(2, streamBandBytes / level.rowBytes) & ~std::size_t{1};
      if (band < static_cast<std::size_t>(rows)) rows = static_cast<std::int32_t>(band);
      offsets[k] = bytes;
      bytes += level.rowBytes * static_cast<std::size_t>(rows);
    }
    level.capacity = rows;
  }
  if (!sink_) bytes = levelOffsets(p, offsets);
  // Padding (an alignment above 1) is 0: rows never write it.
  const std::size_t allocated = bytes > 0 ? bytes : 1;
  Buffer bands(static_cast<unsigned char*>(p.rowAlignment > 1 ? std::calloc(allocated, 1)
                                                               : std::malloc(allocated)));
  if (!bands) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
  for (int k = 0; k < p.levelCount; ++k) levels_[k].rows = bands.get() + offsets[k];
  if (image) {
    image->plan = p;
    std::copy(offsets, offsets + kMaxLevels, image->offsets);
    image->size = bytes;
    image->pixels = std::move(bands);
  } else {
    bands_ = std::move(bands);
  }

  // Rows on their way: the decoder's, a fitted RGB row before its alpha,
  // and two rows per level as built where they are stored otherwise.
  const std::size_t sourceRow = static_cast<std::size_t>(p.srcWidth) *
                                static_cast<std::size_t>(p.channels) *
                                static_cast<std::size_t>(p.sampleBytes);
  std::size_t scratch = direct_ ? 0 : sourceRow;
  if (p.resample && p.synthesize != ALPHA_NONE) scratch += static_cast<std::size_t>(p.levels[0].width) * 3;
  if (keepBuilt_)
    for (int k = 0; k < p.levelCount; ++k) scratch += 2 * levels_[k].stageRowBytes;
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
          at += levels_[k].stageRowBytes;
        }
  }
  // The alpha callback is the program's code: it is always called on the
  // thread that asked for the load.
  if (sink_ && settings.mayOverlap && p.synthesize != ALPHA_FROM_CALLBACK && !p.interlaced &&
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

// Row r of level 0 from its source row: picked, alpha, stored.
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
    std::memcpy(built, row, level.stageRowBytes);
  }
  store(0, stored, built);
  return rowDone(0, r, built);
}

// A built row of level k into its place: widened, or copied and
// premultiplied, or (built in place) premultiplied where level 0's rows are.
// The chain takes the built row: a linear one before premultiplication,
// the others after it.
void RowPipeline::store(int k, unsigned char* stored, unsigned char* built) {
  const Plan& p = plan_;
  const Level& level = levels_[k];
  const std::size_t width = static_cast<std::size_t>(level.sides.width);
  if (p.widened()) {  // pixels without alpha of their own: nothing to premultiply
    addOpaqueAlpha(built, width, p.stageChannels, p.sampleBytes, stored);
    return;
  }
  if (built != stored) std::memcpy(stored, built, level.stageRowBytes);
  if (p.premultiply && (k == 0 || built != stored))
    premultiplyRow(stored, width, p.stageChannels, p.sampleBytes);
}

// Level k's row r is stored: the chain goes on from it, then a full band
// goes to the sink.
int RowPipeline::rowDone(int k, std::int32_t r, const unsigned char* built) {
  Level& level = levels_[k];
  level.produced = r + 1;
  // With the chain left to the sink's thread, level 0's rows go on from there.
  if (!(k == 0 && chainAtSink_) && !chainStep(k, r, built)) return 0;
  if (sink_) {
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
// `end`, found in the band at `rows` that starts at row `first` (stored
// as built: the chain goes on at the sink only then).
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
    halveRowLinear(p.stageChannels, p.sampleBytes, p.srgb, width, upper, lower, built, p.dropOdd);
  else
    halveRow(p.stageChannels, p.sampleBytes, width, upper, lower, built, p.averaged, p.dropOdd);
  store(k + 1, stored, built);
  return rowDone(k + 1, j, built);
}

// Spare band buffers for every level that streams in more than one band.
int RowPipeline::startHandoff() {
  std::size_t bytes = 0;
  for (int k = 0; k < plan_.levelCount; ++k)
    if (levels_[k].capacity < levels_[k].sides.height)
      bytes += (kRing - 1) * levels_[k].rowBytes * static_cast<std::size_t>(levels_[k].capacity);
  ring_.reset(static_cast<unsigned char*>(plan_.rowAlignment > 1 ? std::calloc(bytes > 0 ? bytes : 1, 1)
                                                                 : std::malloc(bytes > 0 ? bytes : 1)));
  handoff_.reset(new (std::nothrow) Handoff);
  if (!ring_ || !handoff_) return 0;
  // The chain is made on the sink's thread, which waits for the decoder
  // most of the time, unless it needs rows as built that only the decoder
  // has.
  chainAtSink_ = plan_.levelCount > 1 && !keepBuilt_;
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
  if (chained0_ == 0 && levels_[0].produced == 0) chainAtSink_ = false;
}

void RowPipeline::producerDone() {
  {
    std::lock_guard<std::mutex> lock(handoff_->mutex);
    handoff_->done = true;
  }
  handoff_->changed.notify_all();
}

// The worker's side of a full band: handed over, and a spare buffer taken
// for the next one (waiting until the sink's thread has given one back).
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

int RowPipeline::sinkHandedBands() {
  Handoff& h = *handoff_;
  bool stopped = false;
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
    // The smaller levels are made here, from level 0's band, while the
    // worker decodes on; they go to the sink from here too. Whatever stops
    // the sink (a failure, or an exception from a program's callback, told
    // as the boundary tells it) stops the worker too.
    if (!stopped) {
      stopped = !atBoundary(0, [&] {
        return sendBand(band.level, band.y, band.rows, band.data) &&
               (!chainAtSink_ || band.level != 0 ||
                chainBand(band.first, band.first + band.rows, band.data));
      });
    }
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      h.spare[band.level][h.spareCount[band.level]++] = band.data;
      h.stop = h.stop || stopped;
    }
    h.changed.notify_all();
  }
  return stopped ? 0 : 1;
}

// The band of level k goes to the sink (or, with a worker decoding, to the
// thread that feeds it).
int RowPipeline::flush(int k) {
  const Plan& p = plan_;
  Level& level = levels_[k];
  const std::int32_t band = level.produced - level.bandStart;
  const std::int32_t y0 = p.flip ? level.sides.height - level.bandStart - band : level.bandStart;
  if (handoff_ && (k == 0 || !chainAtSink_)) return handOver(k, y0, band);
  if (!sendBand(k, y0, band, level.rows)) return 0;
  level.bandStart = level.produced;
  return 1;
}

int RowPipeline::sendBand(int k, std::int32_t y, std::int32_t rows, const unsigned char* data) {
  Level& level = levels_[k];
  level.sent = true;
  return sink_->rows(k, y, rows, data, rows == level.sides.height);
}

int RowPipeline::finish() {
  if (!sink_) return 1;
  if (chainAtSink_) {
    // Level 0's last band, held back: the chain takes it from here.
    chainAtSink_ = false;
    const Level& base = levels_[0];
    if (!chainBand(base.bandStart, base.produced, base.rows)) return 0;
  }
  for (int k = 0; k < plan_.levelCount; ++k) {
    Level& level = levels_[k];
    // A level that never filled a band goes as a whole, in one call.
    if (!level.sent) {
      if (!sendBand(k, 0, level.sides.height, level.rows)) return 0;
    } else if (level.produced > level.bandStart && !flush(k)) {
      return 0;
    }
  }
  return sink_->finish();
}

void RowPipeline::abandon() {
  if (sink_) sink_->abandon();
}

}  // namespace detail
}  // namespace tavix
