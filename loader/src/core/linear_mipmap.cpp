// Mipmap levels averaged in linear light: colour samples are decoded from
// their transfer curve (sRGB's, or a plain 2.2 power), averaged (weighted
// by alpha where there is alpha), and encoded back with rounding. Averaging
// the stored values instead darkens every edge between light and dark, and
// lets the colour of transparent pixels bleed into the picture.
#include "core/stages.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

namespace tavix {
namespace detail {

namespace {

// The transfer curves, from a stored value v in [0, 1] to linear light.
double toLinear(double v, bool srgb) {
  if (!srgb) return std::pow(v, 2.2);
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Linear light of every stored value, and the thresholds between them: a
// linear value v encodes as the number of codes k >= 1 with
// v >= threshold[k], the linear value of the midpoint (k - 0.5) / max. So
// each code is the nearest one, and an exact midpoint rounds up.
struct Curve {
  std::unique_ptr<float[]> linear;     // max + 1 entries
  std::unique_ptr<float[]> threshold;  // max + 2 entries; [0] unused, [max + 1] infinite
  unsigned max = 0;
  // 8-bit curves only: a first guess of the code from the float's exponent
  // and top 8 mantissa bits, never more than one code off.
  std::unique_ptr<std::uint8_t[]> guess;
};

constexpr int kGuessShift = 15;                 // keeps 8 mantissa bits
constexpr std::uint32_t kGuessLowBits = 0x33000000u;  // 2^-25: below it, code 0
constexpr std::uint32_t kGuessHighBits = 0x3F800000u;  // 1.0

std::uint32_t bitsOf(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Fills `c`; false (nothing kept) when its tables cannot be allocated.
bool makeCurve(unsigned max, bool srgb, Curve& c) {
  const std::uint32_t buckets = ((kGuessHighBits - kGuessLowBits) >> kGuessShift) + 1;
  c.linear.reset(new (std::nothrow) float[max + 1]);
  c.threshold.reset(new (std::nothrow) float[max + 2]);
  if (max == 255) c.guess.reset(new (std::nothrow) std::uint8_t[buckets]);
  if (!c.linear || !c.threshold || (max == 255 && !c.guess)) {
    c = Curve();
    return false;
  }
  c.max = max;
  c.threshold[0] = 0.0f;
  for (unsigned k = 0; k <= max; ++k) {
    c.linear[k] = static_cast<float>(toLinear(static_cast<double>(k) / max, srgb));
    if (k > 0) c.threshold[k] = static_cast<float>(toLinear((k - 0.5) / max, srgb));
  }
  c.threshold[max + 1] = std::numeric_limits<float>::infinity();
  if (max == 255) {
    unsigned code = 0;
    for (std::uint32_t i = 0; i < buckets; ++i) {
      const std::uint32_t bits = kGuessLowBits + (i << kGuessShift);
      float low;
      std::memcpy(&low, &bits, sizeof low);
      while (code < max && low >= c.threshold[code + 1]) ++code;
      c.guess[i] = static_cast<std::uint8_t>(code);
    }
  }
  return true;
}

// Built on first use (the 16-bit ones are 512 KiB each), shared by threads:
// the curve, or null when it cannot be built now.
const Curve* builtCurve(unsigned max, bool srgb) {
  static std::mutex building;
  static Curve curves[4];
  static std::atomic<bool> built[4] = {};
  const int i = (max == 255 ? 0 : 2) + (srgb ? 1 : 0);
  if (built[i].load(std::memory_order_acquire)) return &curves[i];
  std::lock_guard<std::mutex> lock(building);
  if (!built[i].load(std::memory_order_relaxed)) {
    if (!makeCurve(max, srgb, curves[i])) return nullptr;
    built[i].store(true, std::memory_order_release);
  }
  return &curves[i];
}

// v is a mean of linear values in [0, 1].
inline unsigned encode8(const Curve& c, float v) {
  const std::uint32_t bits = bitsOf(v);
  if (bits < kGuessLowBits) return 0;  // also -0 and denormals
  if (bits >= kGuessHighBits) return 255;
  const unsigned code = c.guess[(bits - kGuessLowBits) >> kGuessShift];
  return code + (v >= c.threshold[code + 1] ? 1u : 0u);
}

inline unsigned encode16(const Curve& c, float v) {
  // How many thresholds lie at or below v: a binary search over 65535.
  const float* first = c.threshold.get() + 1;
  return static_cast<unsigned>(std::upper_bound(first, first + c.max, v) - first);
}

inline unsigned sample(const unsigned char* p, int sampleBytes) {
  if (sampleBytes == 1) return *p;
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline void put(unsigned char* p, int sampleBytes, unsigned v) {
  if (sampleBytes == 1) {
    *p = static_cast<unsigned char>(v);
    return;
  }
  const auto w = static_cast<std::uint16_t>(v);
  std::memcpy(p, &w, 2);
}

// One output pixel from the four pixels of its block (repeated where the
// block has no partner).
template <int S>
inline unsigned encode(const Curve& c, float v) {
  return S == 1 ? encode8(c, v) : encode16(c, v);
}

template <int C, int S>
inline void blendBlock(const Curve& c, const unsigned char* const p[4], unsigned char* out) {
  constexpr bool kAlpha = C == 2 || C == 4;
  constexpr int kColours = kAlpha ? C - 1 : C;
  const float* linear = c.linear.get();
  unsigned alphaSum = 0;
  float weight[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  if (kAlpha) {
    unsigned alpha[4];
    for (int i = 0; i < 4; ++i) alphaSum += alpha[i] = sample(p[i] + S * (C - 1), S);
    put(out + S * (C - 1), S, (alphaSum + 2) / 4);
    // Each pixel's colour counts by its alpha; a block with no alpha at all
    // takes the plain mean.
    if (alphaSum != 0) {
      const float scale = 1.0f / static_cast<float>(alphaSum);
      for (int i = 0; i < 4; ++i) weight[i] = static_cast<float>(alpha[i]) * scale;
    }
  }
  for (int k = 0; k < kColours; ++k) {
    const float v = linear[sample(p[0] + S * k, S)] * weight[0] +
                    linear[sample(p[1] + S * k, S)] * weight[1] +
                    linear[sample(p[2] + S * k, S)] * weight[2] +
                    linear[sample(p[3] + S * k, S)] * weight[3];
    put(out + S * k, S, encode<S>(c, v));
  }
}

template <int C, int S>
void halveLinear(const Curve& c, std::int32_t width, const unsigned char* upper,
                 const unsigned char* lower, unsigned char* out, bool dropOdd) {
  constexpr std::size_t kPixel = static_cast<std::size_t>(C) * S;
  const std::int32_t pairs = width / 2;
  const bool tail = width % 2 != 0 && !(dropOdd && width > 1);
  const std::int32_t outWidth = pairs + (tail ? 1 : 0);
  for (std::int32_t x = 0; x < outWidth; ++x, out += kPixel) {
    const std::size_t left = 2 * static_cast<std::size_t>(x) * kPixel;
    const std::size_t right = 2 * x + 1 < width ? left + kPixel : left;
    const unsigned char* const block[4] = {upper + left, upper + right, lower + left,
                                           lower + right};
    blendBlock<C, S>(c, block, out);
  }
}

// The 8-bit rows, the common case, as plain loops over raw tables. Each
// output pixel's block is pixels 2x and 2x + 1 of both rows (the same
// pixel twice where there is no partner).
template <int C>
void halveLinear8(const Curve& c, std::int32_t width, const unsigned char* upper,
                  const unsigned char* lower, unsigned char* out, bool dropOdd) {
  constexpr bool kAlpha = C == 2 || C == 4;
  constexpr int kColours = kAlpha ? C - 1 : C;
  const float* lin = c.linear.get();
  const std::int32_t pairs = width / 2;
  const bool tail = width % 2 != 0 && !(dropOdd && width > 1);
  const std::int32_t outWidth = pairs + (tail ? 1 : 0);
  for (std::int32_t x = 0; x < outWidth; ++x, out += C) {
    const unsigned char* a = upper + 2 * static_cast<std::size_t>(x) * C;
    const unsigned char* b = x < pairs ? a + C : a;
    const unsigned char* d = lower + 2 * static_cast<std::size_t>(x) * C;
    const unsigned char* e = x < pairs ? d + C : d;
    if (kAlpha) {
      const unsigned aa = a[C - 1], ab = b[C - 1], ad = d[C - 1], ae = e[C - 1];
      const unsigned sum = aa + ab + ad + ae;
      out[C - 1] = static_cast<unsigned char>((sum + 2) >> 2);
      if (sum != 0 && sum != 4 * 255) {
        // Each pixel's colour counts by its alpha.
        const float scale = 1.0f / static_cast<float>(sum);
        for (int k = 0; k < kColours; ++k) {
          const float v = lin[a[k]] * static_cast<float>(aa) + lin[b[k]] * static_cast<float>(ab) +
                          lin[d[k]] * static_cast<float>(ad) + lin[e[k]] * static_cast<float>(ae);
          out[k] = static_cast<unsigned char>(encode8(c, v * scale));
        }
        continue;
      }
    }
    // No alpha, all opaque, or all transparent: the plain mean.
    for (int k = 0; k < kColours; ++k) {
      const float v = (lin[a[k]] + lin[b[k]]) + (lin[d[k]] + lin[e[k]]);
      out[k] = static_cast<unsigned char>(encode8(c, v * 0.25f));
    }
  }
}

template <int S>
void halveLinearFor(std::int32_t channels, const Curve& c, std::int32_t width,
                    const unsigned char* upper, const unsigned char* lower, unsigned char* out,
                    bool dropOdd) {
  if (S == 1) {
    switch (channels) {
      case 1: halveLinear8<1>(c, width, upper, lower, out, dropOdd); return;
      case 2: halveLinear8<2>(c, width, upper, lower, out, dropOdd); return;
      case 3: halveLinear8<3>(c, width, upper, lower, out, dropOdd); return;
      default: halveLinear8<4>(c, width, upper, lower, out, dropOdd); return;
    }
  }
  switch (channels) {
    case 1: halveLinear<1, S>(c, width, upper, lower, out, dropOdd); break;
    case 2: halveLinear<2, S>(c, width, upper, lower, out, dropOdd); break;
    case 3: halveLinear<3, S>(c, width, upper, lower, out, dropOdd); break;
    default: halveLinear<4, S>(c, width, upper, lower, out, dropOdd); break;
  }
}

}  // namespace

bool linearCurvesReady(std::int32_t sampleBytes, bool srgb) {
  return builtCurve(sampleBytes == 2 ? 65535 : 255, srgb) != nullptr;
}

void halveRowLinear(std::int32_t channels, std::int32_t sampleBytes, bool srgb,
                    std::int32_t width, const unsigned char* upper, const unsigned char* lower,
                    unsigned char* out, bool dropOdd) {
  // Built already (linearCurvesReady): a lookup of a flag.
  const Curve* c = builtCurve(sampleBytes == 2 ? 65535 : 255, srgb);
  if (!c) return;
  if (sampleBytes == 2)
    halveLinearFor<2>(channels, *c, width, upper, lower, out, dropOdd);
  else
    halveLinearFor<1>(channels, *c, width, upper, lower, out, dropOdd);
}

}  // namespace detail
}  // namespace tavix
