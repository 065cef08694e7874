// The mipmap chain, built in-house: each level halves the one before, in
// place in one scratch buffer.
#include "internal.h"

namespace tavix {
namespace detail {

namespace {

// One pass over the output. The block of output pixel (x, y) starts at input
// pixel (2x, 2y); where a side is 1, or odd and at its last block, the
// missing partner is the block's own pixel again, so the mean of a pair is
// (a + a + b + b) / 4 = (a + b) / 2 and nothing past a row or the image is
// read. Each output byte lands at or before every input byte still to be
// read, so dst may equal src.
template <int C>
void halve(std::int32_t width, std::int32_t height, const unsigned char* src, unsigned char* dst,
           bool averaged) {
  const std::int32_t outWidth = (width + 1) / 2;
  const std::int32_t outHeight = (height + 1) / 2;
  const std::size_t row = static_cast<std::size_t>(width) * C;
  for (std::int32_t y = 0; y < outHeight; ++y) {
    const unsigned char* upper = src + row * (2 * static_cast<std::size_t>(y));
    const unsigned char* lower = 2 * y + 1 < height ? upper + row : upper;
    if (!averaged) {
      for (std::int32_t x = 0; x < outWidth; ++x, dst += C)
        for (int k = 0; k < C; ++k) dst[k] = upper[2 * C * static_cast<std::size_t>(x) + k];
      continue;
    }
    for (std::int32_t x = 0; x < outWidth; ++x, dst += C) {
      const std::size_t left = 2 * C * static_cast<std::size_t>(x);
      const std::size_t right = 2 * x + 1 < width ? left + C : left;
      for (int k = 0; k < C; ++k)
        dst[k] = static_cast<unsigned char>(
            (upper[left + k] + upper[right + k] + lower[left + k] + lower[right + k]) / 4);
    }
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

int uploadMipmapChain(std::int32_t components, std::int32_t width, std::int32_t height,
                      GLenum format, const unsigned char* pixels, bool averaged) {
  // Level 1 is the largest level the scratch buffer ever holds.
  const std::size_t bytes = static_cast<std::size_t>((width + 1) / 2) *
                            static_cast<std::size_t>((height + 1) / 2) *
                            static_cast<std::size_t>(components);
  Buffer scratch(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  if (!scratch) return 0;

  glTexImage2D(GL_TEXTURE_2D, 0, components, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  const unsigned char* source = pixels;
  for (GLint level = 1; halveImage(components, width, height, source, scratch.get(), averaged);
       ++level) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    glTexImage2D(GL_TEXTURE_2D, level, components, width, height, 0, format, GL_UNSIGNED_BYTE,
                 scratch.get());
    source = scratch.get();
  }
  return 1;
}

namespace {

// Bytes of every level below level 0, down to 1 x 1.
std::size_t halvedBytes(std::int32_t components, std::int32_t width, std::int32_t height) {
  std::size_t bytes = 0;
  while (width > 1 || height > 1) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    bytes += static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
             static_cast<std::size_t>(components);
  }
  return bytes;
}

}  // namespace

Buffer halveAllLevels(std::int32_t components, std::int32_t width, std::int32_t height,
                      const unsigned char* pixels, bool averaged) {
  const std::size_t bytes = halvedBytes(components, width, height);
  Buffer levels(static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1)));
  if (!levels) return levels;
  const unsigned char* source = pixels;
  unsigned char* out = levels.get();
  while (halveImage(components, width, height, source, out, averaged)) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    source = out;
    out += static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(components);
  }
  return levels;
}

void uploadMipmapLevels(std::int32_t components, std::int32_t width, std::int32_t height,
                        GLenum format, const unsigned char* pixels, const unsigned char* levels) {
  glTexImage2D(GL_TEXTURE_2D, 0, components, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  for (GLint level = 1; width > 1 || height > 1; ++level) {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    glTexImage2D(GL_TEXTURE_2D, level, components, width, height, 0, format, GL_UNSIGNED_BYTE,
                 levels);
    levels += static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
              static_cast<std::size_t>(components);
  }
}

}  // namespace detail
}  // namespace tavix
