// Premultiplied alpha: each colour sample times its pixel's alpha, rounded.
#include "internal.h"

#include <cstring>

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
void premultiply8(unsigned char* px, std::size_t pixels) {
  for (unsigned char* end = px + pixels * C; px != end; px += C) {
    const unsigned a = px[C - 1];
    for (int k = 0; k < C - 1; ++k) px[k] = static_cast<unsigned char>(scale8(px[k], a));
  }
}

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
