// Fitting the sides to powers of two within the GL's limit, and the
// nearest-neighbour resampling that goes with it.
#include "internal.h"

#include <cstring>

namespace tavix {
namespace detail {

std::int32_t maxTextureSize = 0;

std::int32_t largestPowerOfTwoAtMost(std::int32_t n) {
  if (n < 1) return 0;
  std::int32_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

void settleMaxTextureSize() {
  if (maxTextureSize != 0) return;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // A maximum that is not a power of two is rounded down to one, so that
  // every fitted side is a size the GL accepts.
  maxTextureSize = largestPowerOfTwoAtMost(size);
}

std::int32_t fitTextureSize(std::int32_t n) { return fitTextureSize(n, maxTextureSize); }

std::int32_t fitTextureSize(std::int32_t n, std::int32_t maxSize) {
  if (n > maxSize) return maxSize;
  for (int k = 0; k <= 23; ++k) {
    const std::int32_t side = std::int32_t{1} << k;
    if (side >= n) return side;
  }
  return maxSize;
}

namespace {

// The source index for destination index i: the product of i and the 32-bit
// step, formed in double precision and truncated.
inline std::int32_t sourceIndex(std::int32_t i, float step) {
  return static_cast<std::int32_t>(static_cast<double>(i) * static_cast<double>(step));
}

template <std::size_t Bpp>
void copyRow(const unsigned char* src, const std::size_t* columns, std::int32_t count,
             unsigned char* dst) {
  for (std::int32_t j = 0; j < count; ++j, dst += Bpp) std::memcpy(dst, src + columns[j], Bpp);
}

void copyRowAny(const unsigned char* src, const std::size_t* columns, std::int32_t count,
                std::size_t bpp, unsigned char* dst) {
  for (std::int32_t j = 0; j < count; ++j, dst += bpp) std::memcpy(dst, src + columns[j], bpp);
}

}  // namespace

int resampleNearest(std::int32_t bpp, const unsigned char* src, std::int32_t srcWidth,
                    std::int32_t srcHeight, unsigned char* dst, std::int32_t dstWidth,
                    std::int32_t dstHeight) {
  if (dstWidth <= 0 || dstHeight <= 0 || bpp <= 0) return 1;
  const float xStep = static_cast<float>(static_cast<double>(srcWidth) / dstWidth);
  const float yStep = static_cast<float>(static_cast<double>(srcHeight) / dstHeight);
  const std::size_t pixel = static_cast<std::size_t>(bpp);
  const std::size_t srcRow = static_cast<std::size_t>(srcWidth) * pixel;
  const std::size_t dstRow = static_cast<std::size_t>(dstWidth) * pixel;

  // The column picks are the same for every row: byte offsets, once.
  Buffer table(static_cast<unsigned char*>(std::malloc(sizeof(std::size_t) * static_cast<std::size_t>(dstWidth))));
  if (!table) return 0;
  auto* columns = reinterpret_cast<std::size_t*>(table.get());
  for (std::int32_t j = 0; j < dstWidth; ++j)
    columns[j] = static_cast<std::size_t>(sourceIndex(j, xStep)) * pixel;

  const unsigned char* previous = nullptr;
  std::int32_t previousRow = -1;
  for (std::int32_t i = 0; i < dstHeight; ++i, dst += dstRow) {
    const std::int32_t sy = sourceIndex(i, yStep);
    if (sy == previousRow) {  // an upscaled row repeats the one before
      std::memcpy(dst, previous, dstRow);
      continue;
    }
    const unsigned char* row = src + static_cast<std::size_t>(sy) * srcRow;
    switch (bpp) {
      case 1: copyRow<1>(row, columns, dstWidth, dst); break;
      case 3: copyRow<3>(row, columns, dstWidth, dst); break;
      case 4: copyRow<4>(row, columns, dstWidth, dst); break;
      default: copyRowAny(row, columns, dstWidth, pixel, dst); break;
    }
    previous = dst;
    previousRow = sy;
  }
  return 1;
}

}  // namespace detail
}  // namespace tavix
