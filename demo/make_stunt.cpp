// Writes the demo's picture (stunt_picture.h) as an 8-bit PNG holding only
// IHDR, IDAT and IEND.
//   make_stunt OUTPUT [upright | mirrored | flipped | rgba]
// upright (the default) is Stunt.png as the build makes it, 8-bit RGB. The
// others exist for the end-to-end test: mirrored is flipped left to right,
// flipped is upside down, and rgba is the upright picture with an alpha
// channel that is 0 everywhere (the demo must still show it opaque).
#include "stunt_picture.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum class Variant { Upright, Mirrored, Flipped, Rgba };

// Fills `pixels` (channels bytes per pixel, rows top first).
void paint(Variant variant, int channels, std::vector<unsigned char>& pixels) {
  std::size_t at = 0;
  for (int y = 0; y < stunt::kHeight; ++y) {
    double v = (y + 0.5) / stunt::kHeight;
    if (variant == Variant::Flipped) v = 1.0 - v;
    for (int x = 0; x < stunt::kWidth; ++x) {
      double u = (x + 0.5) / stunt::kWidth;
      if (variant == Variant::Mirrored) u = 1.0 - u;
      const stunt::Rgb c = stunt::colourAt(u, v);
      pixels[at++] = c.r;
      pixels[at++] = c.g;
      pixels[at++] = c.b;
      if (channels == 4) pixels[at++] = 0;
    }
  }
}

// Returns 1 when the file is written. No object with a destructor lives in
// this frame: libpng's errors jump back to the setjmp below.
int writePng(const char* path, int colourType, png_bytep* rows) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return 0;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, stunt::kWidth, stunt::kHeight, 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Variant variant = Variant::Upright;
  const char* name = argc == 3 ? argv[2] : "upright";
  if (argc < 2 || argc > 3) name = "";
  if (std::strcmp(name, "upright") == 0) variant = Variant::Upright;
  else if (std::strcmp(name, "mirrored") == 0) variant = Variant::Mirrored;
  else if (std::strcmp(name, "flipped") == 0) variant = Variant::Flipped;
  else if (std::strcmp(name, "rgba") == 0) variant = Variant::Rgba;
  else {
    std::fprintf(stderr, "usage: make_stunt OUTPUT [upright|mirrored|flipped|rgba]\n");
    return 2;
  }

  const int channels = variant == Variant::Rgba ? 4 : 3;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(stunt::kWidth) * stunt::kHeight * channels);
  paint(variant, channels, pixels);
  std::vector<png_bytep> rows(stunt::kHeight);
  for (int y = 0; y < stunt::kHeight; ++y)
    rows[y] = pixels.data() + static_cast<std::size_t>(y) * stunt::kWidth * channels;

  if (!writePng(argv[1], channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, rows.data())) {
    std::fprintf(stderr, "make_stunt: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
