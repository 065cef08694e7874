// libpng's gamma correction of colour samples, table for table as libpng
// 1.6 makes it with floating-point arithmetic (png.c and pngrtran.c:
// png_set_gamma's fixed-point values, the 0.05 threshold, the 8-bit table,
// the 16-bit table, and the 16-to-8 table of 11-bit inputs it uses when
// 16-bit samples are scaled to 8), so that the program's pixels get
// exactly the samples a PNG file of them gets.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/load_error.h"
#include "core/pixels.h"

namespace tavix {
namespace detail {

namespace {

constexpr double kFixedOne = 100000.0;     // PNG_FP_1
constexpr std::int32_t kThreshold = 5000;  // PNG_GAMMA_THRESHOLD_FIXED: 0.05

// png_set_gamma's conversion: a value below 128 is a gamma (else libpng
// takes it as fixed point already), times 100000, rounded.
std::int32_t toFixed(double gamma) {
  if (gamma > 0 && gamma < 128) gamma *= kFixedOne;
  return static_cast<std::int32_t>(std::floor(gamma + 0.5));
}

bool significant(std::int32_t fixed) {
  return fixed < 100000 - kThreshold || fixed > 100000 + kThreshold;
}

// png_muldiv(a, b, 100000), png_reciprocal2 and png_product2, in double as
// libpng computes them; 0 where libpng's would overflow.
std::int32_t fixedResult(double r) {
  r = std::floor(r + 0.5);
  return r <= 2147483647.0 && r >= -2147483648.0 ? static_cast<std::int32_t>(r) : 0;
}
std::int32_t product(std::int32_t a, std::int32_t b) {
  double r = a;
  r *= b;
  r /= kFixedOne;
  return fixedResult(r);
}
std::int32_t reciprocal2(std::int32_t a, std::int32_t b) {
  if (a == 0 || b == 0) return 0;
  double r = 1e15 / a;
  r /= b;
  return fixedResult(r);
}
std::int32_t product2(std::int32_t a, std::int32_t b) {
  double r = a * 1e-5;
  r *= b;
  return fixedResult(r);
}

std::uint16_t correct16bit(unsigned value, std::int32_t gamma) {
  if (value == 0 || value >= 65535) return static_cast<std::uint16_t>(value);
  return static_cast<std::uint16_t>(
      std::floor(65535 * std::pow(static_cast<std::int32_t>(value) / 65535., gamma * .00001) + .5));
}

}  // namespace

int GammaTable::make(double screenGamma, double fileGamma, bool sixteen, bool keep16) {
  on_ = false;
  const std::int32_t screen = toFixed(screenGamma);
  const std::int32_t file = toFixed(fileGamma);
  // The overall correction, file gamma times screen gamma, against 1.
  const std::int32_t overall = product(screen, file);
  if (overall != 0 && !significant(overall)) return 0;

  if (!sixteen) {
    block_.reset(static_cast<unsigned char*>(std::malloc(256)));
    if (!block_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    std::uint8_t* table = block_.get();
    const std::int32_t gamma = reciprocal2(file, screen);
    for (unsigned v = 0; v < 256; ++v)
      table[v] = significant(gamma) && v > 0 && v < 255
                     ? static_cast<std::uint8_t>(std::floor(
                           255 * std::pow(static_cast<int>(v) / 255., gamma * .00001) + .5))
                     : static_cast<std::uint8_t>(v);
    table8_ = table;
  } else if (keep16) {
    // No sBIT chunk: all 16 bits count (libpng's shift 0), one table.
    block_.reset(static_cast<unsigned char*>(std::malloc(65536 * sizeof(std::uint16_t))));
    if (!block_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    std::uint16_t* table = reinterpret_cast<std::uint16_t*>(block_.get());
    const std::int32_t gamma = reciprocal2(file, screen);
    const double fmax = 1.0 / ((std::int32_t{1} << 16) - 1);
    for (std::uint32_t v = 0; v < 65536; ++v)
      table[v] = significant(gamma) ? static_cast<std::uint16_t>(std::floor(
                                          65535. * std::pow(v * fmax, gamma * .00001) + .5))
                                    : static_cast<std::uint16_t>(v);
    table16_ = table;
  } else {
    // Scaled to 8 bits: the input's top 11 bits (libpng's shift 5) pick
    // the output, each 8-bit value taking the inputs up to the boundary
    // halfway to the next.
    constexpr unsigned kInputs = 2048;
    constexpr unsigned kMax = kInputs - 1;
    block_.reset(static_cast<unsigned char*>(std::malloc(kInputs)));
    if (!block_) return loadFailed(LOAD_ERROR_OUT_OF_MEMORY);
    std::uint8_t* table = block_.get();
    const std::int32_t gamma = product2(file, screen);
    unsigned last = 0;
    for (unsigned i = 0; i < 255; ++i) {
      const unsigned out = i * 257u;
      std::uint32_t bound = correct16bit(out + 128u, gamma);
      bound = (bound * kMax + 32768u) / 65535u + 1u;
      for (; last < bound && last < kInputs; ++last) table[last] = static_cast<std::uint8_t>(i);
    }
    for (; last < kInputs; ++last) table[last] = 255;
    table8_ = table;
  }
  on_ = true;
  return 1;
}

}  // namespace detail
}  // namespace tavix
