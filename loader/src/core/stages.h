// The stages a row passes after the decode, one file each: fitting
// (fit.cpp), alpha synthesis (alpha.cpp), premultiplication
// (premultiply.cpp) and the chains (mipmap.cpp, linear_mipmap.cpp). Stages
// are plain functions over rows: they never call the core or each other.
#ifndef TAVIX_CORE_STAGES_H
#define TAVIX_CORE_STAGES_H

#include <tavix/image.h>

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"

namespace tavix {
namespace detail {

struct LevelSides {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// ---- fit.cpp ----

std::int32_t largestPowerOfTwoAtMost(std::int32_t n);  // 0 for n < 1
// The fitted side: n rounded up to a power of two, cut to maxSize (a power
// of two).
std::int32_t fitTextureSize(std::int32_t n, std::int32_t maxSize);
// Fills dst (dstWidth x dstHeight) by nearest-neighbour picks from src:
// destination pixel (j, i) is source pixel (j * xStep, i * yStep), each step
// srcSide / dstSide rounded to a float, the products formed in double and
// truncated (a pick past the last source pixel stays on it). 1 when dst is
// filled (or empty); 0 when src has no pixel or the column table cannot be
// allocated.
int resampleNearest(std::int32_t bpp, const unsigned char* src, std::int32_t srcWidth,
                    std::int32_t srcHeight, unsigned char* dst, std::int32_t dstWidth,
                    std::int32_t dstHeight);
// The nearest-neighbour pick along one side: srcSide / dstSide rounded to a
// float, and the source index for destination index i (at most `last`).
float pickStep(std::int32_t srcSide, std::int32_t dstSide);
std::int32_t pickStepIndex(std::int32_t i, float step, std::int32_t last);
// The column picks of one row, worked out once per image: `pick` fills a
// destination row of `width` pixels from a source row. Runs of consecutive
// source pixels are block copies.
struct ColumnPicks {
  struct Segment {
    std::int32_t first;
    std::int32_t count;
    bool run;  // consecutive source pixels: one block copy
  };
  Buffer table;
  std::size_t* columns = nullptr;  // byte offset of each destination pixel's source
  Segment* segments = nullptr;
  std::size_t segmentCount = 0;
  std::int32_t bpp = 0;
  std::int32_t width = 0;
  // 0 when src has no pixel or the table cannot be allocated.
  int make(std::int32_t bytesPerPixel, std::int32_t srcWidth, std::int32_t dstWidth);
  void pick(const unsigned char* row, unsigned char* dst) const;
};

// ---- mipmap.cpp ----

// Halves a width x height image of `components` bytes per pixel from src into
// dst (which may equal src): (width + 1) / 2 x (height + 1) / 2 pixels, the
// last block of an odd side reusing its last pixel. 1 when it wrote a level,
// 0 (nothing written) for a 1 x 1 image or a side below 1.
int halveImage(std::int32_t components, std::int32_t width, std::int32_t height,
               const unsigned char* src, unsigned char* dst, bool averaged);
// One row of the next level from two rows of a level `width` pixels wide
// (`lower` may equal `upper`: a height of 1, or the bottom of an odd one),
// `channels` samples of `sampleBytes` bytes a pixel. (width + 1) / 2 pixels
// out, the last block of an odd width reusing its last pixel; with
// `dropOdd`, the GL's rule, max(1, width / 2), the odd last pixel unused.
// `out` may overwrite `upper`.
void halveRow(std::int32_t channels, std::int32_t sampleBytes, std::int32_t width,
              const unsigned char* upper, const unsigned char* lower, unsigned char* out,
              bool averaged, bool dropOdd);
// The sides of the next level: (side + 1) / 2, or with `dropOdd` the GL's
// max(1, side / 2).
LevelSides halvedSides(LevelSides sides, bool dropOdd);
// Levels from `sides` down to 1 x 1, both counted.
int chainLength(LevelSides sides, bool dropOdd);

// ---- linear_mipmap.cpp ----

// halveRow averaged in linear light (sRGB's curve with `srgb`, else a 2.2
// power): alpha the rounded mean, colour weighted by alpha where the pixels
// have alpha (channels 2 and 4) and the block's alphas are not all 0, a
// plain mean otherwise, encoded back to the nearest code (halves up).
// `out` must not overlap the input rows.
// The tables it works from (the curve's linear light of every code, and
// the thresholds between codes) are built on first use, once per process
// for each depth and curve, and kept: linearCurvesReady builds them, false
// when memory is exhausted (nothing kept then; a later call tries again).
// halveRowLinear needs them built.
bool linearCurvesReady(std::int32_t sampleBytes, bool srgb);
void halveRowLinear(std::int32_t channels, std::int32_t sampleBytes, bool srgb,
                    std::int32_t width, const unsigned char* upper, const unsigned char* lower,
                    unsigned char* out, bool dropOdd);

// ---- premultiply.cpp ----

// Colour samples times alpha: (c * a + 127) / 255, or (c * a + 32767) /
// 65535 for 16-bit samples; in place, for pixels of 2 or 4 channels with
// alpha last (others are left alone).
void premultiplyRow(unsigned char* pixels, std::size_t count, std::int32_t channels,
                    std::int32_t sampleBytes);

// ---- alpha.cpp ----

// An RGBA copy of `pixels` RGB pixels with alpha computed by a synthesised
// mode (ALPHA_FROM_CALLBACK or 0..7) with the colour key and callback
// given; null when memory is exhausted.
Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode,
                       const int key[3], AlphaCallback callback);
// The same with the settings as they are now.
Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode);
// The same into `rgba` (pixels x 4 bytes, not overlapping rgb): one row, or
// a whole image. False for a mode that synthesises nothing.
bool synthesizeAlphaInto(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba,
                         AlphaMode alphaMode, const int key[3], AlphaCallback callback);

// ---- widening (pipeline.cpp) ----

// Pixels of `from` channels (1 or 3) as `from + 1`, the new last sample
// opaque (255, or 65535 for 2-byte samples). `out` must not overlap `in`.
void addOpaqueAlpha(const unsigned char* in, std::size_t count, std::int32_t from,
                    std::int32_t sampleBytes, unsigned char* out);

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_STAGES_H
