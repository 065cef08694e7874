// Fitting the sides to powers of two within the target's limit, and the
// nearest-neighbour resampling that goes with it.
#include "core/stages.h"

#include <cstring>

namespace tavix {
namespace detail {

std::int32_t largestPowerOfTwoAtMost(std::int32_t n) {
  if (n < 1) return 0;
  std::int32_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}


std::int32_t fitTextureSize(std::int32_t n, std::int32_t maxSize) {
  if (n > maxSize) return maxSize;
  for (int k = 0; k <= 23; ++k) {
    const std::int32_t side = std::int32_t{1} << k;
    if (side >= n) return side;
  }
  return maxSize;
}

std::int32_t pickStepIndex(std::int32_t i, float step, std::int32_t last) {
  // The product of i and the 32-bit step, formed in double precision and
  // truncated. Up to 2^24 source pixels the step is exact and this is
  // (i * srcSide) / dstSide; beyond that the rounded step can overshoot by a
  // pixel or more, so the pick is kept on the last source pixel.
  const double pick = static_cast<double>(i) * static_cast<double>(step);
  return pick < static_cast<double>(last) ? static_cast<std::int32_t>(pick) : last;
}

float pickStep(std::int32_t srcSide, std::int32_t dstSide) {
  return static_cast<float>(static_cast<double>(srcSide) / dstSide);
}

namespace {

// Runs shorter than this are gathered pixel by pixel with their neighbours:
// a call of memcpy per short run costs more than it saves.
constexpr std::int32_t kMinRun = 8;

template <std::size_t Bpp>
void gather(const unsigned char* src, const std::size_t* columns, std::int32_t count,
            unsigned char* dst) {
  for (std::int32_t j = 0; j < count; ++j, dst += Bpp) std::memcpy(dst, src + columns[j], Bpp);
}

void gatherAny(const unsigned char* src, const std::size_t* columns, std::int32_t count,
               std::size_t bpp, unsigned char* dst) {
  for (std::int32_t j = 0; j < count; ++j, dst += bpp) std::memcpy(dst, src + columns[j], bpp);
}

}  // namespace

int ColumnPicks::make(std::int32_t bytesPerPixel, std::int32_t srcWidth, std::int32_t dstWidth) {
  bpp = bytesPerPixel;
  width = dstWidth;
  segmentCount = 0;
  if (dstWidth <= 0 || bpp <= 0) return 1;
  if (srcWidth <= 0) return 0;  // nothing to pick from
  const float step = pickStep(srcWidth, dstWidth);
  const std::size_t pixel = static_cast<std::size_t>(bpp);
  const std::size_t count = static_cast<std::size_t>(dstWidth);
  table.reset(static_cast<unsigned char*>(
      std::malloc(count * sizeof(std::size_t) + count * sizeof(Segment))));
  if (!table) return 0;
  columns = reinterpret_cast<std::size_t*>(table.get());
  segments = reinterpret_cast<Segment*>(table.get() + count * sizeof(std::size_t));
  for (std::int32_t j = 0; j < dstWidth; ++j)
    columns[j] = static_cast<std::size_t>(pickStepIndex(j, step, srcWidth - 1)) * pixel;
  // Consecutive source pixels make a run, copied as one block.
  for (std::int32_t j = 0; j < dstWidth;) {
    std::int32_t end = j + 1;
    while (end < dstWidth && columns[end] == columns[end - 1] + pixel) ++end;
    const bool run = end - j >= kMinRun;
    if (!run && segmentCount > 0 && !segments[segmentCount - 1].run)
      segments[segmentCount - 1].count += end - j;  // short runs join the gathering before
    else
      segments[segmentCount++] = Segment{j, end - j, run};
    j = end;
  }
  return 1;
}

void ColumnPicks::pick(const unsigned char* row, unsigned char* dst) const {
  const std::size_t pixel = static_cast<std::size_t>(bpp);
  for (std::size_t k = 0; k < segmentCount; ++k) {
    const Segment& s = segments[k];
    const std::size_t* picks = columns + s.first;
    unsigned char* out = dst + static_cast<std::size_t>(s.first) * pixel;
    if (s.run) {
      std::memcpy(out, row + picks[0], static_cast<std::size_t>(s.count) * pixel);
      continue;
    }
    switch (bpp) {
      case 1: gather<1>(row, picks, s.count, out); break;
      case 3: gather<3>(row, picks, s.count, out); break;
      case 4: gather<4>(row, picks, s.count, out); break;
      default: gatherAny(row, picks, s.count, pixel, out); break;
    }
  }
}

int resampleNearest(std::int32_t bpp, const unsigned char* src, std::int32_t srcWidth,
                    std::int32_t srcHeight, unsigned char* dst, std::int32_t dstWidth,
                    std::int32_t dstHeight) {
  if (dstWidth <= 0 || dstHeight <= 0 || bpp <= 0) return 1;
  if (srcWidth <= 0 || srcHeight <= 0) return 0;  // nothing to pick from
  // The column picks are the same in every row: worked out once.
  ColumnPicks columns;
  if (!columns.make(bpp, srcWidth, dstWidth)) return 0;
  const float yStep = pickStep(srcHeight, dstHeight);
  const std::size_t srcRow = static_cast<std::size_t>(srcWidth) * static_cast<std::size_t>(bpp);
  const std::size_t dstRow = static_cast<std::size_t>(dstWidth) * static_cast<std::size_t>(bpp);
  const unsigned char* previous = nullptr;
  std::int32_t previousRow = -1;
  for (std::int32_t i = 0; i < dstHeight; ++i, dst += dstRow) {
    const std::int32_t sy = pickStepIndex(i, yStep, srcHeight - 1);
    if (sy == previousRow) {  // an upscaled row repeats the one before
      std::memcpy(dst, previous, dstRow);
      continue;
    }
    columns.pick(src + static_cast<std::size_t>(sy) * srcRow, dst);
    previous = dst;
    previousRow = sy;
  }
  return 1;
}

}  // namespace detail
}  // namespace tavix
