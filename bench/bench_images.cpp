/*
 * Supplies the benchmarks' test pictures, as PNG files on disk or as a pixel buffer in memory.
 * Both routes take their samples from a Content generator, made afresh for each picture and called
 * row by row, left to right, channel by channel. Its noise state moves on with every sample, so
 * that order is part of the result: the same size and channel count give the same samples again.
 * Files are cached by name, and one that exists and isn't empty is returned unwritten.
 */
#include "bench_images.h"

#include <png.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tavix_bench {

std::vector<BenchImage> standardImages() {
  return {
      {"4096x4096 RGB", "rgb4096.png", 4096, 4096, 2},
      {"4096x4096 RGBA", "rgba4096.png", 4096, 4096, 6},
      {"2048x2048 RGB", "rgb2048.png", 2048, 2048, 2},
      {"1000x700 RGB", "rgb1000x700.png", 1000, 700, 2},
      {"512x512 palette", "pal512.png", 512, 512, 3},
      {"256x256 grey", "grey256.png", 256, 256, 0},
      {"4096x4096 grey", "grey4096.png", 4096, 4096, 0},
  };
}

namespace {

// Truncates instead of rounding: 127.9 gives 127, while -3 gives 0 and 260 gives 255.
unsigned clampByte(double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<unsigned>(v); }

// Smooth waves plus a little noise, different per channel.
struct Content {
  std::uint32_t seed = 2463534242u;
  // A xorshift step. The seed must never be zero, since zero would stay zero. The remainder 0 to
  // 12 minus 6 gives noise from -6 to 6.
  int noise() {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return static_cast<int>(seed % 13) - 6;
  }
  // Channels 0 to 2 swing between 38 and 218 before noise. The ramp for other channels reaches
  // just under 214 at the far corner of a 4096x4096 picture, so clamping matters only for larger
  // ones.
  unsigned sample(int channel, std::uint32_t x, std::uint32_t y) {
    const double fx = x, fy = y;
    double v;
    switch (channel) {
      case 0: v = 128 + 90 * std::sin(fx * 0.0031 + fy * 0.0017); break;
      case 1: v = 128 + 90 * std::sin(fx * 0.0023 - fy * 0.0029 + 1.0); break;
      case 2: v = 128 + 90 * std::cos((fx + fy) * 0.0019); break;
      default: v = 64 + 150 * (fx + fy) / 8192.0; break;
    }
    return clampByte(v + noise());
  }
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

}  // namespace

std::string ensureImage(const std::string& dir, const BenchImage& image) {
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + image.file;
  if (exists(path)) return path;
  // Written under another name and renamed at the end, so an interrupted run leaves no
  // half-written PNG that the next run would take as finished.
  const std::string partial = path + ".part";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + partial);

  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    throw std::runtime_error("libpng could not write " + partial);
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, image.width, image.height, 8, image.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  if (image.colorType == 3) {
    for (int i = 0; i < 256; ++i)
      palette.push_back({static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                         static_cast<png_byte>((i * 7) & 255)});
    // Entry 100 is (100, 155, 188), since 700 & 255 is 188. The palette must be set before
    // png_write_info, which writes it out.
    png_set_PLTE(png, info, palette.data(), 256);
  }
  png_write_info(png, info);

  const int channels = image.colorType == 6 ? 4 : image.colorType == 2 ? 3 : 1;
  std::vector<png_byte> row(static_cast<std::size_t>(image.width) * channels);
  Content content;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x)
      for (int c = 0; c < channels; ++c)
        row[static_cast<std::size_t>(x) * channels + c] =
            static_cast<png_byte>(content.sample(channels == 1 ? 0 : c, x, y));
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
  std::rename(partial.c_str(), path.c_str());
  return path;
}

std::vector<unsigned char> photoPixels(std::uint32_t width, std::uint32_t height, int channels) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * channels);
  Content content;
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        pixels[i++] = static_cast<unsigned char>(content.sample(channels == 1 ? 0 : c, x, y));
  return pixels;
}

}  // namespace tavix_bench
