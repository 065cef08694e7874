// Alpha synthesised from colour: the colour key, the arithmetic rules and
// the program's callback.
#include "core/boundary.h"
#include "core/settings.h"
#include "core/stages.h"

#include <array>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define TAVIX_ALPHA_SSE2 1
#include <emmintrin.h>
#else
#define TAVIX_ALPHA_SSE2 0
#endif

namespace tavix {
namespace detail {

int colorKey[3] = {0, 0, 0};
AlphaCallback alphaCallback = defaultAlphaCallback;

std::uint8_t defaultAlphaCallback(std::uint8_t, std::uint8_t, std::uint8_t) { return 255; }

namespace {

// ---- One pixel at a time: the callback, short tails, machines without SSE2 ----

// Exact integer tables, so that no rule divides per pixel and no floating
// point rounds.
constexpr std::array<std::uint8_t, 766> makeThirds() {  // v / 3 for v = 0..765
  std::array<std::uint8_t, 766> t{};
  for (unsigned v = 0; v < t.size(); ++v) t[v] = static_cast<std::uint8_t>(v / 3);
  return t;
}
// The integer square root of q = 0..65025: n for every q from n * n up to
// (n + 1) * (n + 1) - 1.
constexpr std::array<std::uint8_t, 65026> makeRoots() {
  std::array<std::uint8_t, 65026> t{};
  std::size_t q = 0;
  for (unsigned n = 0; n < 255; ++n)
    for (const std::size_t next = (n + 1) * (n + 1); q < next; ++q)
      t[q] = static_cast<std::uint8_t>(n);
  t[65025] = 255;
  return t;
}
constexpr std::array<std::uint8_t, 766> kThirds = makeThirds();
constexpr std::array<std::uint8_t, 65026> kRoots = makeRoots();

inline unsigned atMost(unsigned value, unsigned limit) { return value < limit ? value : limit; }
inline unsigned sumOf(unsigned r, unsigned g, unsigned b) { return r + g + b; }
// Multiplied, not looked up in a table of squares: GCC 12's loop vectoriser
// fails with an internal error on that lookup followed by a clamp (-O3).
inline unsigned squaresOf(unsigned r, unsigned g, unsigned b) { return r * r + g * g + b * b; }

// Pixel by pixel in order; `rule` is inlined, so no call is made per pixel
// but the callback's own.
template <typename Rule>
void convert(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba, const Rule& rule) {
  for (const unsigned char* end = rgb + pixels * 3; rgb != end; rgb += 3, rgba += 4) {
    rgba[0] = rgb[0];
    rgba[1] = rgb[1];
    rgba[2] = rgb[2];
    rgba[3] = static_cast<unsigned char>(rule(rgb[0], rgb[1], rgb[2]));
  }
}

// ---- Four pixels at a time (SSE2) ----
//
// Four pixels sit in the four 32-bit lanes of a vector, red in the low byte,
// then green and blue, and a zero top byte where the alpha goes. Seen as
// 16-bit halves, the masked vector holds (red, blue) and the vector shifted
// right by 8 holds (green, 0), so one multiply-add of each with itself, or
// with ones, gives q or s per lane.
#if TAVIX_ALPHA_SSE2

inline __m128i redBlue(__m128i px) { return _mm_and_si128(px, _mm_set1_epi32(0x00FF00FF)); }
inline __m128i green(__m128i px) { return _mm_srli_epi16(px, 8); }
inline __m128i sums(__m128i px) {
  return _mm_madd_epi16(_mm_add_epi16(redBlue(px), green(px)), _mm_set1_epi16(1));
}
inline __m128i squares(__m128i px) {
  const __m128i rb = redBlue(px);
  const __m128i g = green(px);
  return _mm_add_epi32(_mm_madd_epi16(rb, rb), _mm_madd_epi16(g, g));
}
// Every value here is below 2^18, so the signed comparison is exact.
inline __m128i atMost(__m128i v, int limit) {
  const __m128i l = _mm_set1_epi32(limit);
  const __m128i over = _mm_cmpgt_epi32(v, l);
  return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, l));
}
// v / 3 for v = 0..765 per lane: (v * 21846) >> 16 is exact in that range
// (and the lane's upper half stays 0).
inline __m128i thirds(__m128i v) { return _mm_mulhi_epu16(v, _mm_set1_epi32(21846)); }

// Pixels 8 at a time from 24 bytes (two overlapping 16-byte loads, nothing
// read past them), each group of four spread into lanes; then the rest one
// by one. `rule` gives the alpha (0..255) of each lane.
template <typename Rule>
void convertWide(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba,
                 const Rule& rule) {
  const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
  std::size_t i = 0;
  for (; i + 8 <= pixels; i += 8, rgb += 24, rgba += 32) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb));      // pixels 0..4
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + 8));  // pixels 4..7
    const __m128i low = _mm_and_si128(
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(x, _mm_srli_si128(x, 3)),
                           _mm_unpacklo_epi32(_mm_srli_si128(x, 6), _mm_srli_si128(x, 9))),
        colour);
    const __m128i high = _mm_and_si128(
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_srli_si128(y, 4), _mm_srli_si128(y, 7)),
                           _mm_unpacklo_epi32(_mm_srli_si128(y, 10), _mm_srli_si128(y, 13))),
        colour);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba),
                     _mm_or_si128(low, _mm_slli_epi32(rule.four(low), 24)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rgba + 16),
                     _mm_or_si128(high, _mm_slli_epi32(rule.four(high), 24)));
  }
  convert(rgb, pixels - i, rgba, rule);
}

#else

template <typename Rule>
void convertWide(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba,
                 const Rule& rule) {
  convert(rgb, pixels, rgba, rule);
}

#endif

// ---- The rules ----
//
// Each threshold is 255 times the rule's divisor, so "255 where v > 255 d,
// else v / d" is min(v, 255 d) / d and no rule needs a branch.

struct ColorKeyRule {
  unsigned red, green, blue;  // low 8 bits of the key
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return ((r ^ red) | (g ^ green) | (b ^ blue)) != 0 ? 255u : 0u;
  }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const {
    const __m128i key = _mm_set1_epi32(static_cast<int>(red | green << 8 | blue << 16));
    return _mm_andnot_si128(_mm_cmpeq_epi32(px, key), _mm_set1_epi32(255));
  }
#endif
};

struct SumRule {
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return atMost(sumOf(r, g, b), 255);
  }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const { return atMost(sums(px), 255); }
#endif
};

struct SumHalfRule {
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return atMost(sumOf(r, g, b), 510) / 2;
  }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const { return _mm_srli_epi32(atMost(sums(px), 510), 1); }
#endif
};

struct SumThirdRule {  // s is at most 765: no clamp
  unsigned operator()(unsigned r, unsigned g, unsigned b) const { return kThirds[sumOf(r, g, b)]; }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const { return thirds(sums(px)); }
#endif
};

struct SquaresRule {
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return atMost(squaresOf(r, g, b), 255);
  }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const { return atMost(squares(px), 255); }
#endif
};

struct SquaresHalfRule {
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return atMost(squaresOf(r, g, b), 510) / 2;
  }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const { return _mm_srli_epi32(atMost(squares(px), 510), 1); }
#endif
};

struct SquaresThirdRule {
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return kThirds[atMost(squaresOf(r, g, b), 765)];
  }
#if TAVIX_ALPHA_SSE2
  __m128i four(__m128i px) const { return thirds(atMost(squares(px), 765)); }
#endif
};

// The root is taken only of q up to 65025.
struct MagnitudeRule {
  unsigned operator()(unsigned r, unsigned g, unsigned b) const {
    return kRoots[atMost(squaresOf(r, g, b), 65025)];
  }
#if TAVIX_ALPHA_SSE2
  // q is exact in single precision and the square root is correctly rounded,
  // so it is exactly n at q = n * n; between squares it stays at least 1/512
  // below the next integer, far more than the rounding can cover. Truncated,
  // it is the integer square root.
  __m128i four(__m128i px) const {
    const __m128 q = _mm_min_ps(_mm_cvtepi32_ps(squares(px)), _mm_set1_ps(65025.0f));
    return _mm_cvttps_epi32(_mm_sqrt_ps(q));
  }
#endif
};

struct CallbackRule {
  AlphaCallback callback;
  unsigned operator()(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    return callback(r, g, b);
  }
};

}  // namespace

Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode) {
  return synthesizeAlpha(rgb, pixels, alphaMode, colorKey, alphaCallback);
}

Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode,
                       const int key[3], AlphaCallback callback) {
  Buffer out(static_cast<unsigned char*>(std::malloc(pixels * 4 > 0 ? pixels * 4 : 1)));
  if (out && !synthesizeAlphaInto(rgb, pixels, out.get(), alphaMode, key, callback)) out.reset();
  return out;
}

bool synthesizeAlphaInto(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba,
                         AlphaMode alphaMode, const int key[3], AlphaCallback callback) {
  switch (alphaMode) {
    case ALPHA_FROM_CALLBACK:  // once per pixel, in pixel order
      convert(rgb, pixels, rgba, CallbackRule{callback});
      return true;
    case ALPHA_COLOR_KEY:
      convertWide(rgb, pixels, rgba,
                  ColorKeyRule{key[0] & 0xFFu, key[1] & 0xFFu, key[2] & 0xFFu});
      return true;
    case ALPHA_SUM: convertWide(rgb, pixels, rgba, SumRule{}); return true;
    case ALPHA_SUM_HALF: convertWide(rgb, pixels, rgba, SumHalfRule{}); return true;
    case ALPHA_SUM_THIRD: convertWide(rgb, pixels, rgba, SumThirdRule{}); return true;
    case ALPHA_SQUARES: convertWide(rgb, pixels, rgba, SquaresRule{}); return true;
    case ALPHA_SQUARES_HALF: convertWide(rgb, pixels, rgba, SquaresHalfRule{}); return true;
    case ALPHA_SQUARES_THIRD: convertWide(rgb, pixels, rgba, SquaresThirdRule{}); return true;
    case ALPHA_MAGNITUDE: convertWide(rgb, pixels, rgba, MagnitudeRule{}); return true;
    default: return false;
  }
}

}  // namespace detail

void setColorKey(int red, int green, int blue) {
  detail::atBoundary([&] {
    std::lock_guard<std::mutex> lock(detail::moduleSettingsMutex());
    detail::colorKey[0] = red;
    detail::colorKey[1] = green;
    detail::colorKey[2] = blue;
  });
}

void setAlphaCallback(AlphaCallback callback) {
  detail::atBoundary([&] {
    std::lock_guard<std::mutex> lock(detail::moduleSettingsMutex());
    detail::alphaCallback = callback ? callback : detail::defaultAlphaCallback;
  });
}

}  // namespace tavix
