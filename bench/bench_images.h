// Photo-like PNG files for the benchmarks: smooth gradients with noise,
// written with libpng's default compression, so that decoding costs what it
// costs on real pictures.
#ifndef TAVIX_BENCH_IMAGES_H
#define TAVIX_BENCH_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

namespace tavix_bench {

struct BenchImage {
  std::string name;      // e.g. "4096x4096 RGB"
  std::string file;      // file name inside the image directory
  std::uint32_t width;
  std::uint32_t height;
  int colorType;         // 0 grey, 2 RGB, 3 palette, 6 RGBA
};

// The standard set: 4096x4096 RGB and RGBA, 2048x2048 RGB, 1000x700 RGB,
// 512x512 palette, 256x256 and 4096x4096 grey.
std::vector<BenchImage> standardImages();

// Writes `image` into `dir` unless a file of that name is already there.
// Returns the full path.
std::string ensureImage(const std::string& dir, const BenchImage& image);

// The same photo-like content in memory: `channels` 8-bit samples a pixel,
// rows packed, top row first.
std::vector<unsigned char> photoPixels(std::uint32_t width, std::uint32_t height, int channels);

}  // namespace tavix_bench

#endif
