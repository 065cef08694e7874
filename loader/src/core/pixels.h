// The program's own pixels as a source (pixels.cpp): rows in memory taken
// as a PNG's decoded rows would be, with what libpng does to a file's rows
// (grey to RGB, alpha stripped, 16 bits scaled to 8 or kept, gamma) done
// here, then the same plan and the same stages. libpng's gamma tables,
// made as libpng makes them (pixel_gamma.cpp).
#ifndef TAVIX_CORE_PIXELS_H
#define TAVIX_CORE_PIXELS_H

#include <tavix/image.h>

#include <cstddef>
#include <cstdint>

#include "core/buffer.h"
#include "core/decode.h"

namespace tavix {
namespace detail {

// Rows of `width` pixels of `channels` samples (1 grey, 2 grey and alpha,
// 3 RGB, 4 RGBA) of `bytesPerSample` bytes (1, or 2 in the machine's byte
// order), top row first, `rowBytes` apart.
struct PixelSource {
  const unsigned char* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int channels = 0;
  int bytesPerSample = 0;
  std::size_t rowBytes = 0;
};

PixelSource pixelSource(const void* pixels, int width, int height, int channels, int bytesPerSample,
                        std::size_t rowBytes);
// Whether the source describes pixels at all: a pointer, sides of 1 or
// more, 1 to 4 channels, 1 or 2 bytes a sample, rows at least a row apart.
bool validPixels(const PixelSource& source);

// The header a PNG of these pixels would have (no tRNS, not interlaced).
PngHeader pixelHeader(const PixelSource& source);

// Decodes the pixels through `destination` as decodeThrough decodes a
// PNG: streamed into the sink it chooses (finished, or undone after a
// failure), or prepared whole into `image`. Checks the modes and the
// source (LOAD_ERROR_INVALID_MODE). Writes `info` as a load of the PNG
// would (depth 8 or 16). Gamma as for a file without gAMA with
// LoadOptions::correctPixelGamma, else none. Never on a decoding thread of
// its own. 0 on failure, with the reason recorded.
int decodePixelsThrough(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
                        LoadSettings& settings, Destination& destination, Image& image);
// Every level into `image`, with settings already taken (any thread).
int preparePixels(const PixelSource& source, const LoadOptions& options, ImageInfo* info,
                  LoadSettings& settings, Image& image);

// ---- pixel_gamma.cpp: libpng's gamma correction, table for table ----

// The colour samples' correction libpng makes for a file whose gamma is
// fileGamma, shown on a screen of screenGamma (png_set_gamma), for samples
// of 8 bits, 16 bits kept, or 16 bits scaled to 8.
class GammaTable {
 public:
  // 1 with the table made; 0 when libpng would correct nothing (the
  // overall exponent within 0.05 of 1: `on()` is then false) or memory ran
  // out (LOAD_ERROR_OUT_OF_MEMORY recorded).
  int make(double screenGamma, double fileGamma, bool sixteen, bool keep16);
  bool on() const { return on_; }
  // An 8-bit sample corrected.
  std::uint8_t correct8(std::uint8_t v) const { return table8_[v]; }
  // A 16-bit sample corrected at 16 bits (keep16).
  std::uint16_t correct16(std::uint16_t v) const { return table16_[v]; }
  // A 16-bit sample corrected and scaled to 8 bits.
  std::uint8_t correct16to8(std::uint16_t v) const { return table8_[v >> 5]; }

 private:
  bool on_ = false;
  Buffer block_;
  const std::uint8_t* table8_ = nullptr;    // 256 entries, or 2048 for 16 to 8
  const std::uint16_t* table16_ = nullptr;  // 65536 entries
};

// libpng's scaling of a 16-bit sample to 8 bits (png_set_scale_16).
inline std::uint8_t scale16to8(std::uint32_t v) {
  return static_cast<std::uint8_t>((v * 255u + 32895u) >> 16);
}

}  // namespace detail
}  // namespace tavix

#endif  // TAVIX_CORE_PIXELS_H
