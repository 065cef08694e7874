// Palette images for the gamma checks and for the paletted route, shared
// by the recording-GL and the real-GL palette tests.
#ifndef TAVIX_TEST_PALETTE_FILES_H
#define TAVIX_TEST_PALETTE_FILES_H

#include <cstdint>
#include <vector>

#include "png_fixture.h"

namespace tavix_test {

enum class Gamma { None, ViewingGamma22, GamaChunkLinear };

// Entry i: red runs through 0, 64, 128, 192, 255 (values whose corrections
// are known), green and blue vary.
inline Bytes gammaPalette(unsigned entries) {
  static const unsigned char kReds[] = {0, 64, 128, 192, 255};
  Bytes p;
  for (unsigned i = 0; i < entries; ++i) {
    p.push_back(kReds[i % 5]);
    p.push_back(static_cast<unsigned char>(i * 37 + 11));
    p.push_back(static_cast<unsigned char>(255 - i));
  }
  return p;
}

// The reds of the first five entries once corrected: unchanged with the
// defaults; exponent 2.2 with VIEWING_GAMMA=2.2 and no gAMA; exponent 1/2.2
// with a gAMA of 100000 and the default screen gamma.
inline std::vector<unsigned> correctedReds(Gamma g) {
  switch (g) {
    case Gamma::ViewingGamma22:
      return {0, 12, 56, 137, 255};
    case Gamma::GamaChunkLinear:
      return {0, 136, 186, 224, 255};
    default:
      return {0, 64, 128, 192, 255};
  }
}

// A one-row palette image holding every index once: pixel x is index x.
// With Gamma::GamaChunkLinear it carries a gAMA chunk of 100000.
inline Bytes everyIndexOnce(int depth, unsigned entries, bool interlaced, Gamma g) {
  PngImage png;
  png.width = entries;
  png.height = 1;
  png.bitDepth = depth;
  png.colorType = 3;
  png.interlaced = interlaced;
  png.palette = gammaPalette(entries);
  std::vector<unsigned> row;
  for (unsigned i = 0; i < entries; ++i) row.push_back(i);
  png.rows = packSamples(row, depth);
  const Bytes file = encodePng(png);
  return g == Gamma::GamaChunkLinear ? insertChunk(file, "gAMA", be32(100000), At::AfterIhdr)
                                     : file;
}

// `entries` colours of their own: entry i is (i * 37 + 11, 255 - i * 13,
// i * 101 + 7), each byte taken modulo 256.
inline Bytes distinctColours(unsigned entries) {
  Bytes p;
  for (unsigned i = 0; i < entries; ++i) {
    p.push_back(static_cast<unsigned char>(i * 37 + 11));
    p.push_back(static_cast<unsigned char>(255 - i * 13));
    p.push_back(static_cast<unsigned char>(i * 101 + 7));
  }
  return p;
}

// The index of pixel (x, y) in patternedPalette's images.
inline unsigned patternIndex(std::uint32_t x, std::uint32_t y, unsigned entries) {
  return (x * 7 + y * 3) % entries;
}

// A w x h palette image of `depth` bits, pixel (x, y) index
// patternIndex(x, y, entries), with `palette` (distinctColours(entries)
// when empty).
inline PngImage patternedPalette(int depth, unsigned entries, std::uint32_t w, std::uint32_t h,
                                 bool interlaced = false, Bytes palette = {}) {
  PngImage png;
  png.width = w;
  png.height = h;
  png.bitDepth = depth;
  png.colorType = 3;
  png.interlaced = interlaced;
  png.palette = palette.empty() ? distinctColours(entries) : palette;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::vector<unsigned> row;
    for (std::uint32_t x = 0; x < w; ++x) row.push_back(patternIndex(x, y, entries));
    const Bytes packed = packSamples(row, depth);
    png.rows.insert(png.rows.end(), packed.begin(), packed.end());
  }
  return png;
}

}  // namespace tavix_test

#endif
