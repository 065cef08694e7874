// The row pipeline (pipeline.cpp): the decoder's rows through the stages,
// into a prepared image or band by band into a sink.
#ifndef TAVIX_CORE_PIPELINE_H
#define TAVIX_CORE_PIPELINE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/plan.h"

namespace tavix {
namespace detail {

struct LoadSettings;

// About this many bytes of rows go to a sink at a time (every band holds at
// least two rows, and an even number). Tests may set it small to put band
// edges anywhere.
extern std::size_t streamBandBytes;
// Streamed images whose level 0 holds at least this many bytes (8 MiB)
// decode on a worker thread of their own, ahead of the sink; 0 turns that
// off.
extern std::size_t overlapBytes;

// Where a streamed image's rows go: a GL texture, a Vulkan staging ring,
// the caller's callbacks. Called on the thread that asked for the load.
class RowSink {
 public:
  // Rows [y, y + count) of level k (k counted from the plan's first
  // level), plan.rowBytes(k) apart. Within a level rows come in the order
  // they are made (descending bands with the flip); each level's last band
  // comes after the file has been read to its end, in level order. `whole`:
  // the band is the whole level. 0 stops the load, the reason recorded.
  virtual int rows(int level, std::int32_t y, std::int32_t count, const unsigned char* data,
                   bool whole) = 0;
  // After the last band. 0: the load failed, the reason recorded.
  virtual int finish() = 0;
  // After a failure at any point once the sink was chosen: undo.
  virtual void abandon() = 0;

 protected:
  ~RowSink() = default;
};

// Takes the decoder's rows in order and runs the stages on them: into a
// prepared image (every level in memory), or into a sink band by band.
class RowPipeline {
 public:
  RowPipeline();
  RowPipeline(const RowPipeline&) = delete;
  RowPipeline& operator=(const RowPipeline&) = delete;
  ~RowPipeline();
  // Streams into `sink` when not null, else fills `image` (its plan and
  // pixels). 0 when memory is exhausted.
  int start(const Plan& plan, const LoadSettings& settings, RowSink* sink, Image* image);
  // Where the decoder puts source row y (it may then be handed in place).
  unsigned char* rowTarget(std::int32_t y);
  // Source row y is decoded at `row`. 0 when the sink stopped the load.
  int rowReady(std::int32_t y, const unsigned char* row);
  // After the file's last chunk: streaming, the rest goes to the sink
  // (each level's last band), then the sink finishes. 0 when it failed.
  int finish();
  // After a failure: streaming, the sink undoes what it has.
  void abandon();

  // Large streamed images: the decode runs on a worker thread of its own,
  // which hands each full band to this thread instead of to the sink.
  bool handsOver() const { return handoff_ != nullptr; }
  // The worker: no more bands (after its last row, or a failure).
  void producerDone();
  // This thread: hands the bands handed over to the sink until the worker
  // is done. 0 when the sink stopped the load (the worker is then told to
  // stop).
  int sinkHandedBands();
  // No worker after all: bands go to the sink where they are made.
  void stopHandingOver();

 private:
  struct Handoff;
  struct Level {
    LevelSides sides;
    std::size_t rowBytes = 0;       // as stored: the band's stride
    std::size_t stageRowBytes = 0;  // as the stages make it
    unsigned char* rows = nullptr;  // the band (the whole level when it fits)
    std::int32_t capacity = 0;      // rows the band holds: even, or the level's height
    std::int32_t bandStart = 0;     // the band's first row
    std::int32_t produced = 0;      // rows made so far
    bool sent = false;              // some of the level went to the sink
    const unsigned char* pending = nullptr;  // an even row waiting for its partner
    unsigned char* built[2] = {nullptr, nullptr};  // rows as built, before the store
  };
  unsigned char* slot(Level& level, std::int32_t row) const;
  int makeBaseRow(std::int32_t r, const unsigned char* source);
  void store(int k, unsigned char* stored, unsigned char* built);
  int rowDone(int k, std::int32_t r, const unsigned char* built);
  int chainStep(int k, std::int32_t r, const unsigned char* built);
  int chainBand(std::int32_t first, std::int32_t end, const unsigned char* rows);
  int makeHalfRow(int k, std::int32_t j, const unsigned char* upper, const unsigned char* lower);
  int flush(int k);
  int sendBand(int k, std::int32_t y, std::int32_t rows, const unsigned char* data);
  int startHandoff();
  int handOver(int k, std::int32_t y, std::int32_t rows);

  Plan plan_;
  const LoadSettings* settings_ = nullptr;
  RowSink* sink_ = nullptr;
  bool direct_ = false;     // the decoder writes level 0's rows in place
  bool keepBuilt_ = false;  // built rows are kept apart from the stored ones
  bool chainAtSink_ = false;     // the sink's thread makes the smaller levels
  std::int32_t chained0_ = 0;    // level 0's rows the chain has taken
  Level levels_[kMaxLevels];
  Buffer bands_;    // streaming: every level's band
  Buffer scratch_;  // the rows on their way
  unsigned char* sourceRow_ = nullptr;
  unsigned char* fitted_ = nullptr;
  ColumnPicks columns_;
  float yStep_ = 1.0f;
  std::int32_t nextRow_ = 0;
  std::unique_ptr<Handoff> handoff_;
  Buffer ring_;  // the bands waiting for the sink while the worker goes on
};

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_PIPELINE_H
