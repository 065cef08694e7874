// The mipmap chain, built in-house: each level halves the one before (in
// place, where the chain is made while it is uploaded). The averaged halving of RGB and RGBA rows is
// vectorised with SSE2 where the target has it; results are the same bytes
// as the plain loop's.
#include "core/stages.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavix {
namespace detail {

namespace {

using Byte = unsigned char;

// Means of `pairs` 2 x 2 blocks, the block of output pixel x starting at
// input pixel 2x of the rows `upper` and `lower` (the same row at the bottom
// of an odd height, where the mean of a block is that of a pair).
template <int C>
void averagePairsPlain(const Byte* upper, const Byte* lower, Byte* out, std::int32_t pairs) {
  for (std::int32_t x = 0; x < pairs; ++x, upper += 2 * C, lower += 2 * C, out += C)
    for (int k = 0; k < C; ++k)
      out[k] = static_cast<Byte>((upper[k] + upper[C + k] + lower[k] + lower[C + k]) >> 2);
}

template <int C>
void averagePairs(const Byte* upper, const Byte* lower, Byte* out, std::int32_t pairs) {
  averagePairsPlain<C>(upper, lower, out, pairs);
}

#if defined(__SSE2__)
// The vectorised rows. Samples are widened to 16 bits, so every sum is exact
// and the shift truncates as the plain loop does. Each step loads its input
// before it stores, and its stores land before any input a later step reads,
// so the rows may be halved in place. No load reaches past the end of a row.

// RGBA: 4 output pixels from 8 input pixels of each row per step.
inline __m128i meansOfFourPairs(__m128i upper, __m128i lower) {
  const __m128i zero = _mm_setzero_si128();
  // Vertical sums of pixels 0 and 1, and of pixels 2 and 3, 16 bits a sample.
  __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
  __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
  // Add each pixel's partner (the other 64-bit half).
  first = _mm_add_epi16(first, _mm_shuffle_epi32(first, 0x4E));
  second = _mm_add_epi16(second, _mm_shuffle_epi32(second, 0x4E));
  return _mm_srli_epi16(_mm_unpacklo_epi64(first, second), 2);
}

template <>
void averagePairs<4>(const Byte* upper, const Byte* lower, Byte* out, std::int32_t pairs) {
  std::int32_t x = 0;
  for (; x + 4 <= pairs; x += 4, upper += 32, lower += 32, out += 16) {
    const __m128i a = meansOfFourPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)));
    const __m128i b =
        meansOfFourPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 16)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  }
  averagePairsPlain<4>(upper, lower, out, pairs - x);
}

// RGB: 2 output pixels from the first 12 of 16 loaded bytes of each row.
// Returns the six 16-bit means in lanes 0 to 5.
inline __m128i meansOfTwoPairs(__m128i upper, __m128i lower) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i firstThree = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  // Vertical sums v0..v15 of the 16 bytes, in two registers.
  const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
  const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
  // h[i] = v[i] + v[i + 3]: the pair sums sit at i = 0..2 and 6..8.
  const __m128i hlo = _mm_add_epi16(lo, _mm_or_si128(_mm_srli_si128(lo, 6), _mm_slli_si128(hi, 10)));
  const __m128i hhi = _mm_add_epi16(hi, _mm_srli_si128(hi, 6));
  // h[3..10]: lanes 3..5 hold the second pixel's sums.
  const __m128i shifted = _mm_or_si128(_mm_srli_si128(hlo, 6), _mm_slli_si128(hhi, 10));
  const __m128i sums =
      _mm_or_si128(_mm_and_si128(firstThree, hlo), _mm_andnot_si128(firstThree, shifted));
  return _mm_srli_epi16(sums, 2);
}

template <>
void averagePairs<3>(const Byte* upper, const Byte* lower, Byte* out, std::int32_t pairs) {
  // 4 output pixels a step from input bytes 0..23 of each row; the loads
  // reach byte 27, inside the next pair, so one pair more must follow.
  const __m128i firstSix = _mm_set_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1);
  std::int32_t x = 0;
  for (; x + 4 < pairs; x += 4, upper += 24, lower += 24, out += 12) {
    const __m128i a = meansOfTwoPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower)));
    const __m128i b =
        meansOfTwoPairs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 12)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 12)));
    // Bytes: a's six, two unused, b's six, two unused; close the gap.
    const __m128i packed = _mm_packus_epi16(a, b);
    const __m128i joined = _mm_or_si128(_mm_and_si128(firstSix, packed),
                                        _mm_andnot_si128(firstSix, _mm_srli_si128(packed, 2)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), joined);
    const std::int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(joined, 8));
    std::memcpy(out + 8, &last, 4);
  }
  averagePairsPlain<3>(upper, lower, out, pairs - x);
}
#endif

// One output row from two input rows (the same row twice at the bottom of
// an odd height, or for a height of 1). The block of output pixel x starts
// at input pixel 2x. Where a block has no partner pixel (a width of 1, or
// the last block of an odd width) its own pixel stands in: a single row
// pairs with itself, so (a + b + a + b) / 4 = (a + b) / 2, and the last
// block of an odd width is the mean of its upper and lower pixel. With
// `dropOdd` (the GL's rule, sides halved with the remainder dropped) the
// last pixel of an odd width above 1 makes no output pixel. Nothing past a
// row is read, and each output byte lands at or before every input byte of
// `upper` still to be read, so the output may overwrite the upper row.
template <int C>
void halveRow8(std::int32_t width, const Byte* upper, const Byte* lower, Byte* dst, bool averaged,
               bool dropOdd) {
  const std::int32_t pairs = width / 2;
  const bool tail = width % 2 != 0 && !(dropOdd && width > 1);
  if (!averaged) {
    const std::int32_t outWidth = pairs + (tail ? 1 : 0);
    for (std::int32_t x = 0; x < outWidth; ++x)
      for (int k = 0; k < C; ++k)
        dst[static_cast<std::size_t>(x) * C + k] = upper[2 * C * static_cast<std::size_t>(x) + k];
    return;
  }
  averagePairs<C>(upper, lower, dst, pairs);
  if (tail) {
    const std::size_t last = static_cast<std::size_t>(width - 1) * C;
    Byte* out = dst + static_cast<std::size_t>(pairs) * C;
    for (int k = 0; k < C; ++k)
      out[k] = static_cast<Byte>((upper[last + k] + lower[last + k]) >> 1);
  }
}

// 16-bit samples, in the machine's byte order; the same rules.
inline unsigned load16(const Byte* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void store16(Byte* p, unsigned v) {
  const auto w = static_cast<std::uint16_t>(v);
  std::memcpy(p, &w, 2);
}

template <int C>
void halveRow16(std::int32_t width, const Byte* upper, const Byte* lower, Byte* dst, bool averaged,
                bool dropOdd) {
  const std::int32_t pairs = width / 2;
  const bool tail = width % 2 != 0 && !(dropOdd && width > 1);
  constexpr std::size_t kPixel = 2 * C;
  for (std::int32_t x = 0; x < pairs; ++x, upper += 2 * kPixel, lower += 2 * kPixel, dst += kPixel)
    for (int k = 0; k < C; ++k) {
      if (!averaged) {
        store16(dst + 2 * k, load16(upper + 2 * k));
        continue;
      }
      store16(dst + 2 * k, (load16(upper + 2 * k) + load16(upper + kPixel + 2 * k) +
                            load16(lower + 2 * k) + load16(lower + kPixel + 2 * k)) >> 2);
    }
  if (tail)
    for (int k = 0; k < C; ++k)
      store16(dst + 2 * k, averaged ? (load16(upper + 2 * k) + load16(lower + 2 * k)) >> 1
                                    : load16(upper + 2 * k));
}

template <int C>
void halve(std::int32_t width, std::int32_t height, const Byte* src, Byte* dst, bool averaged) {
  const std::int32_t outWidth = (width + 1) / 2;
  const std::int32_t outHeight = (height + 1) / 2;
  const std::size_t row = static_cast<std::size_t>(width) * C;
  for (std::int32_t y = 0; y < outHeight; ++y, dst += static_cast<std::size_t>(outWidth) * C) {
    const Byte* upper = src + row * (2 * static_cast<std::size_t>(y));
    const Byte* lower = 2 * y + 1 < height ? upper + row : upper;
    halveRow8<C>(width, upper, lower, dst, averaged, false);
  }
}

}  // namespace

int halveImage(std::int32_t components, std::int32_t width, std::int32_t height,
               const unsigned char* src, unsigned char* dst, bool averaged) {
  if (width < 1 || height < 1 || (width == 1 && height == 1)) return 0;
  switch (components) {
    case 3: halve<3>(width, height, src, dst, averaged); return 1;
    case 4: halve<4>(width, height, src, dst, averaged); return 1;
    case 1: halve<1>(width, height, src, dst, averaged); return 1;
    case 2: halve<2>(width, height, src, dst, averaged); return 1;
    default: return 0;
  }
}

void halveRow(std::int32_t channels, std::int32_t sampleBytes, std::int32_t width,
              const unsigned char* upper, const unsigned char* lower, unsigned char* out,
              bool averaged, bool dropOdd) {
  if (sampleBytes == 2) {
    switch (channels) {
      case 1: halveRow16<1>(width, upper, lower, out, averaged, dropOdd); return;
      case 2: halveRow16<2>(width, upper, lower, out, averaged, dropOdd); return;
      case 3: halveRow16<3>(width, upper, lower, out, averaged, dropOdd); return;
      default: halveRow16<4>(width, upper, lower, out, averaged, dropOdd); return;
    }
  }
  switch (channels) {
    case 1: halveRow8<1>(width, upper, lower, out, averaged, dropOdd); return;
    case 2: halveRow8<2>(width, upper, lower, out, averaged, dropOdd); return;
    case 3: halveRow8<3>(width, upper, lower, out, averaged, dropOdd); return;
    default: halveRow8<4>(width, upper, lower, out, averaged, dropOdd); return;
  }
}

LevelSides halvedSides(LevelSides sides, bool dropOdd) {
  if (dropOdd) {
    sides.width = sides.width > 1 ? sides.width / 2 : 1;
    sides.height = sides.height > 1 ? sides.height / 2 : 1;
  } else {
    sides.width = (sides.width + 1) / 2;
    sides.height = (sides.height + 1) / 2;
  }
  return sides;
}

int chainLength(LevelSides sides, bool dropOdd) {
  int levels = 1;
  for (; sides.width > 1 || sides.height > 1; ++levels) sides = halvedSides(sides, dropOdd);
  return levels;
}

}  // namespace detail
}  // namespace tavix
