// Premultiplied alpha: each colour sample times its pixel's alpha, rounded.
#include "core/stages.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define TAVIX_PREMULTIPLY_SSE2 1
#include <emmintrin.h>
#else
#define TAVIX_PREMULTIPLY_SSE2 0
#endif
// AVX2, where the processor has it (asked at run time), with GCC and clang.
#if TAVIX_PREMULTIPLY_SSE2 && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__x86_64__) || defined(__i386__))
#define TAVIX_PREMULTIPLY_AVX2 1
#include <immintrin.h>
#else
#define TAVIX_PREMULTIPLY_AVX2 0
#endif

namespace tavix {
namespace detail {

namespace {

// (c * a + 127) / 255 without a division: for x up to 65535 + 127,
// x / 255 = (x + 1 + (x >> 8)) >> 8.
inline unsigned scale8(unsigned c, unsigned a) {
  const unsigned x = c * a + 127u;
  return (x + 1u + (x >> 8)) >> 8;
}

// (c * a + 32767) / 65535; the product fits in 32 bits (at most
// 65535 * 65535 + 32767 < 2^32).
inline unsigned scale16(unsigned c, unsigned a) { return (c * a + 32767u) / 65535u; }

template <int C>
void premultiply8Plain(unsigned char* px, std::size_t pixels) {
  for (unsigned char* end = px + pixels * C; px != end; px += C) {
    const unsigned a = px[C - 1];
    for (int k = 0; k < C - 1; ++k) px[k] = static_cast<unsigned char>(scale8(px[k], a));
  }
}

#if TAVIX_PREMULTIPLY_SSE2
// Eight samples at a time in 16-bit lanes: each times its pixel's alpha
// (the alpha lane times 255: a lane holding 255 in `alphaLanes` wins the
// maximum), plus 127, then divided by 255 exactly: for t below 2^16,
// t / 255 = (t * 0x8081) >> 23. No lane passes 65535.
inline __m128i scaleLanes(__m128i x, __m128i alpha, __m128i alphaLanes) {
  const __m128i m = _mm_max_epi16(alpha, alphaLanes);
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, m), _mm_set1_epi16(127));
  return _mm_srli_epi16(_mm_mulhi_epu16(t, _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

template <int C>
__m128i alphaOf(__m128i x) {
  if (C == 4) return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xFF), 0xFF);
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xF5), 0xF5);  // lanes 1 and 3 each
}

#if TAVIX_PREMULTIPLY_AVX2
// The same with 32 bytes a step. Unpacking and packing work within each
// 128-bit half, so the bytes come back in their order.
template <int C>
__attribute__((target("avx2"))) std::size_t premultiplyAvx2(unsigned char* px, std::size_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i alphaLanes = C == 4 ? _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,
                                                       255, 0, 0, 0)
                                    : _mm256_set_epi16(255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255,
                                                       0, 255, 0, 255, 0);
  const __m256i bias = _mm256_set1_epi16(127);
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(0x8081));
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + i));
    __m256i half[2] = {_mm256_unpacklo_epi8(x, zero), _mm256_unpackhi_epi8(x, zero)};
    for (__m256i& h : half) {
      const __m256i alpha = C == 4 ? _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(h, 0xFF), 0xFF)
                                   : _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(h, 0xF5), 0xF5);
      const __m256i t =
          _mm256_add_epi16(_mm256_mullo_epi16(h, _mm256_max_epi16(alpha, alphaLanes)), bias);
      h = _mm256_srli_epi16(_mm256_mulhi_epu16(t, magic), 7);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(px + i), _mm256_packus_epi16(half[0], half[1]));
  }
  return i;
}

bool hasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <int C>
void premultiply8(unsigned char* px, std::size_t pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i alphaLanes = C == 4 ? _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0)
                                    : _mm_set_epi16(255, 0, 255, 0, 255, 0, 255, 0);
  const std::size_t bytes = pixels * C;
  std::size_t i = 0;
#if TAVIX_PREMULTIPLY_AVX2
  if (hasAvx2()) i = premultiplyAvx2<C>(px, bytes);
#endif
  for (; i + 16 <= bytes; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i));
    const __m128i lo = _mm_unpacklo_epi8(x, zero);
    const __m128i hi = _mm_unpackhi_epi8(x, zero);
    const __m128i out = _mm_packus_epi16(scaleLanes(lo, alphaOf<C>(lo), alphaLanes),
                                         scaleLanes(hi, alphaOf<C>(hi), alphaLanes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + i), out);
  }
  premultiply8Plain<C>(px + i, (bytes - i) / C);
}
#else
template <int C>
void premultiply8(unsigned char* px, std::size_t pixels) {
  premultiply8Plain<C>(px, pixels);
}
#endif

template <int C>
void premultiply16(unsigned char* px, std::size_t pixels) {
  for (unsigned char* end = px + pixels * 2 * C; px != end; px += 2 * C) {
    std::uint16_t s[C];
    std::memcpy(s, px, sizeof s);
    for (int k = 0; k < C - 1; ++k) s[k] = static_cast<std::uint16_t>(scale16(s[k], s[C - 1]));
    std::memcpy(px, s, sizeof s);
  }
}

}  // namespace

void premultiplyRow(unsigned char* pixels, std::size_t count, std::int32_t channels,
                    std::int32_t sampleBytes) {
  if (sampleBytes == 2) {
    if (channels == 4) premultiply16<4>(pixels, count);
    if (channels == 2) premultiply16<2>(pixels, count);
    return;
  }
  if (channels == 4) premultiply8<4>(pixels, count);
  if (channels == 2) premultiply8<2>(pixels, count);
}

}  // namespace detail
}  // namespace tavix
