// The core's decode (decode.cpp): read a PNG with libpng, plan the image
// once the header is known, and hand the rows, top to bottom, to the row
// pipeline, which runs the stages and stores the levels or streams them
// into a back end's sink.
#ifndef TAVIX_CORE_DECODE_H
#define TAVIX_CORE_DECODE_H

#include <tavix/image.h>

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "core/boundary.h"
#include "core/pipeline.h"
#include "core/plan.h"

namespace tavix {
namespace detail {

// Where the core reads a PNG from: an open file, read through stdio and
// libpng's own file reader, or a caller's bytes, read in place (never
// copied) through a cursor that never passes `size`.
struct PngSource {
  std::FILE* file;             // not null: read from this file
  const unsigned char* data;   // otherwise: `size` bytes here,
  std::size_t size;            //   of which `offset` have been read
  std::size_t offset;
};

// Everything a decode reads besides the file, taken before it starts (or,
// for a single GL load, settled once the header is read), so that decoding
// touches no module state and may run on any thread.
struct LoadSettings {
  // The classic entries' mode check: MIP_GENERATE_GL is no mode there.
  bool classicModes = true;
  bool planOnly = false;  // the header read and the plan made, nothing decoded
  // A streamed load from the program: a large image may decode on a worker
  // thread of its own while this thread feeds the sink (not in a batch,
  // whose threads are its own).
  bool mayOverlap = false;
  Target target;
  double screenGamma = 2.2;
  int colorKey[3] = {0, 0, 0};
  AlphaCallback alphaCallback = nullptr;  // never null once taken
  // Preparing on a worker: once another thread sets it, the decode stops
  // at its next row (result 0, no reason recorded).
  const std::atomic<bool>* abandon = nullptr;
};

// Where a decode's image goes, asked as the header is read.
class Destination {
 public:
  // The header has been read: the settings' target settled now (a single
  // GL load asks its context here). 0 fails the load, the reason recorded.
  virtual int settle(LoadSettings& settings);
  // The plan is made: the sink the rows stream into, or null to prepare
  // the whole image in memory. 0 fails the load, the reason recorded.
  virtual int sinkFor(const Plan& plan, RowSink** sink) = 0;

 protected:
  ~Destination() = default;
};

// What the rows of one PNG go to, told by the reader as it decodes: one
// image's pipeline, or the faces cut from one picture (core/faces.h). Its
// calls come between libpng's, never from inside them, so a receiver may
// own what it likes.
class RowReceiver {
 public:
  // The header is read (`header` filled): the plan of the rows the decoder
  // is to deliver in `plan` (its channels, sample bytes and what libpng
  // converts: grey to RGB, alpha stripped, tRNS, 16 bits kept, gamma).
  // 0 fails the load, the reason recorded.
  virtual int planRows(const PngHeader& header, Plan& plan) = 0;
  // libpng is set up for the plan and the rows come next. 0 fails the load.
  virtual int startRows(const Plan& plan) = 0;
  // Where the decoder puts row y, and row y decoded at `row` (rows of the
  // file's width in the plan's pixels, top to bottom). 0 stops the load.
  virtual unsigned char* rowTarget(std::int32_t y) = 0;
  virtual int rowReady(std::int32_t y, const unsigned char* row) = 0;
  // The pipeline that hands its bands to this thread while a worker
  // decodes the rows (RowPipeline::handsOver), or null.
  virtual RowPipeline* handingOver() { return nullptr; }

 protected:
  ~RowReceiver() = default;
};

// One image's rows through its pipeline: the destination (if any) settles
// the target and chooses the sink once the header is read; with no sink the
// levels go into `image`.
class ImageRows final : public RowReceiver {
 public:
  ImageRows(const LoadOptions& options, ImageInfo* info, LoadSettings& settings,
            Destination* destination, RowPipeline& pipeline, Image* image)
      : options_(options),
        info_(info),
        settings_(settings),
        destination_(destination),
        pipeline_(pipeline),
        image_(image) {}

  // `info` written as far as the header and then the plan.
  int planRows(const PngHeader& header, Plan& plan) override;
  int startRows(const Plan& plan) override;
  unsigned char* rowTarget(std::int32_t y) override { return pipeline_.rowTarget(y); }
  int rowReady(std::int32_t y, const unsigned char* row) override {
    return pipeline_.rowReady(y, row);
  }
  RowPipeline* handingOver() override { return pipeline_.handsOver() ? &pipeline_ : nullptr; }

 private:
  const LoadOptions& options_;
  ImageInfo* info_;
  LoadSettings& settings_;
  Destination* destination_;
  RowPipeline& pipeline_;
  Image* image_;
};

// The whole read of the PNG at `source` into `receiver`: the signature,
// the header (the receiver plans; the screen gamma is read from
// `settings` after that, as a destination may settle it there), the rows,
// the chunks after them. With settings.planOnly it stops once the plan is
// made, `image`'s plan set. A paletted plan's palette goes into `image`.
// 0 on failure, with the reason recorded.
int readPng(PngSource& source, const LoadOptions& options, LoadSettings& settings,
            RowReceiver& receiver, Image* image);
// The modes are ones a load takes (MIP_GENERATE_GL not with classicModes).
bool validModes(const LoadOptions& options, bool classicModes);

// The colour key and the callback as they are set now.
void takeAlphaSettings(LoadSettings& settings);
// The module's settings now, without any target (an async submit, on any
// thread): VIEWING_GAMMA read as a load reads it, the screen gamma, the
// colour key and the callback.
void takeModuleSettings(LoadSettings& settings);

// Decodes through `destination`: streamed into the sink it chooses
// (finished, or undone after a failure), or prepared whole into `image`
// for the caller to deliver (image.pixels then set). Checks the modes.
// Writes `info` as a load does. 0 on failure, with the reason recorded.
int decodeThrough(PngSource& source, const LoadOptions& options, ImageInfo* info,
                  LoadSettings& settings, Destination& destination, Image& image);
// What decodeThrough does with one image's rows, whatever reads them:
// read(rows) hands them to an ImageRows through `destination`; a streamed
// image is then finished. A failure, or an exception (from a program's
// callback), fails the load as any failure does: the sink undoes what it
// has and `image` is emptied.
template <typename Read>
int decodeRowsThrough(const LoadOptions& options, ImageInfo* info, LoadSettings& settings,
                      Destination& destination, Image& image, Read&& read) {
  RowPipeline pipeline;
  ImageRows rows(options, info, settings, &destination, pipeline, &image);
  const int ok = atBoundary(0, [&] {
    const int decoded = read(rows);
    return decoded && !image.pixels ? pipeline.finish() : decoded;
  });
  if (!ok) {
    pipeline.abandon();
    image = Image();
  }
  return ok;
}
// Preparing the whole image with settings already taken: the mode check,
// decode and every stage, every level into `image`. No module state is
// read or written and no graphics call made, so it may run on any thread.
// 0 on failure, with the reason recorded for the calling thread.
int preparePng(PngSource& source, const LoadOptions& options, ImageInfo* info,
               LoadSettings& settings, Image& image);
// The plan preparePng would make, from the header alone (on any thread, as
// preparePng): `info` written as far as that, nothing decoded. 0 on
// failure, with the reason preparePng would give by then.
int planPng(PngSource& source, const LoadOptions& options, ImageInfo* info, LoadSettings settings,
            Plan& plan);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_DECODE_H
