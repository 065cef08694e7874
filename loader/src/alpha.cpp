// Alpha synthesised from colour: the colour key, the arithmetic rules and
// the program's callback.
#include "internal.h"

#include <cmath>

namespace tavix {
namespace detail {

// Kept exactly as setColorKey received it; the reduction to 8 bits happens only when a conversion
// uses the key.
int colorKey[3] = {0, 0, 0};
// Not null at start, and setAlphaCallback keeps it so; the conversion calls it without a check.
AlphaCallback alphaCallback = defaultAlphaCallback;

std::uint8_t defaultAlphaCallback(std::uint8_t, std::uint8_t, std::uint8_t) { return 255; }

namespace {

// One loop per rule: the rule is inlined, so no call is made per pixel
// (except the callback's own).
template <typename Rule>
void convert(const unsigned char* rgb, std::size_t pixels, unsigned char* rgba, Rule rule) {
  const unsigned char* end = rgb + pixels * 3;
  for (; rgb != end; rgb += 3, rgba += 4) {
    // Widened to unsigned so that the rules can add and square without wrapping at 8 bits: a sum
    // reaches 765, a sum of squares 195075.
    const unsigned r = rgb[0], g = rgb[1], b = rgb[2];
    rgba[0] = static_cast<unsigned char>(r);
    rgba[1] = static_cast<unsigned char>(g);
    rgba[2] = static_cast<unsigned char>(b);
    rgba[3] = static_cast<unsigned char>(rule(r, g, b));
  }
}

// Compares before dividing, so the result fits a byte. With divisor 2, a value of 509 gives 254,
// while 511 exceeds 510 and gives 255.
inline unsigned clampedTo255(unsigned value, unsigned divisor) {
  return value > 255 * divisor ? 255 : value / divisor;
}

}  // namespace

Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode) {
  // The module's key and callback are read here and passed on; the overload below works from its
  // arguments alone.
  return synthesizeAlpha(rgb, pixels, alphaMode, colorKey, alphaCallback);
}

Buffer synthesizeAlpha(const unsigned char* rgb, std::size_t pixels, AlphaMode alphaMode,
                       const int key[3], AlphaCallback callback) {
  // Zero pixels still ask for one byte, since malloc(0) may return null and would then look like a
  // failed allocation.
  Buffer out(static_cast<unsigned char*>(std::malloc(pixels * 4 > 0 ? pixels * 4 : 1)));
  if (!out) return out;
  unsigned char* rgba = out.get();
  switch (alphaMode) {
    case ALPHA_FROM_CALLBACK: {
      convert(rgb, pixels, rgba, [callback](unsigned r, unsigned g, unsigned b) -> unsigned {
        return callback(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                        static_cast<std::uint8_t>(b));
      });
      break;
    }
    case ALPHA_COLOR_KEY: {
      // Only the low 8 bits count, so a key component of 256 matches 0 and -1 matches 255.
      const unsigned kr = key[0] & 0xFF, kg = key[1] & 0xFF, kb = key[2] & 0xFF;
      convert(rgb, pixels, rgba, [=](unsigned r, unsigned g, unsigned b) -> unsigned {
        return r == kr && g == kg && b == kb ? 0 : 255;
      });
      break;
    }
    case ALPHA_SUM:
      convert(rgb, pixels, rgba,
              [](unsigned r, unsigned g, unsigned b) { return clampedTo255(r + g + b, 1); });
      break;
    case ALPHA_SUM_HALF:
      convert(rgb, pixels, rgba,
              [](unsigned r, unsigned g, unsigned b) { return clampedTo255(r + g + b, 2); });
      break;
    case ALPHA_SUM_THIRD:
      // Needs no clamp: the largest sum, 765, gives exactly 255.
      convert(rgb, pixels, rgba, [](unsigned r, unsigned g, unsigned b) { return (r + g + b) / 3; });
      break;
    case ALPHA_SQUARES:
      convert(rgb, pixels, rgba, [](unsigned r, unsigned g, unsigned b) {
        // Saturates early: a single channel at 16 already gives 256, hence 255.
        return clampedTo255(r * r + g * g + b * b, 1);
      });
      break;
    case ALPHA_SQUARES_HALF:
      convert(rgb, pixels, rgba, [](unsigned r, unsigned g, unsigned b) {
        return clampedTo255(r * r + g * g + b * b, 2);
      });
      break;
    case ALPHA_SQUARES_THIRD:
      convert(rgb, pixels, rgba, [](unsigned r, unsigned g, unsigned b) {
        return clampedTo255(r * r + g * g + b * b, 3);
      });
      break;
    case ALPHA_MAGNITUDE:
      // For q <= 65025 the double square root of q is exact at perfect
      // squares and at least 1/510 below the next integer elsewhere, so
      // truncating it gives the integer square root.
      convert(rgb, pixels, rgba, [](unsigned r, unsigned g, unsigned b) -> unsigned {
        const unsigned q = r * r + g * g + b * b;
        // 65025 is 255 squared, so larger sums saturate; the colour (3, 4, 0) gives 25 and alpha
        // 5.
        return q > 65025 ? 255 : static_cast<unsigned>(std::sqrt(static_cast<double>(q)));
      });
      break;
    default:
      // An unknown mode returns an empty buffer, just as a failed allocation does.
      out.reset();
      break;
  }
  return out;
}

}  // namespace detail

void setColorKey(int red, int green, int blue) {
  detail::colorKey[0] = red;
  detail::colorKey[1] = green;
  detail::colorKey[2] = blue;
}

void setAlphaCallback(AlphaCallback callback) {
  // Null restores the default, which makes every pixel opaque.
  detail::alphaCallback = callback ? callback : detail::defaultAlphaCallback;
}

}  // namespace tavix
