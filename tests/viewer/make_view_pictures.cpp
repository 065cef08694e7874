// Writes the pictures of tavix-view's end-to-end test into a directory:
//   make_view_pictures DIR
//   stunt.png     the demo's picture (stunt_picture.h), 300 x 200 RGB
//   mirrored.png  the same, mirrored left to right
//   wide.png      the demo's picture at 1200 x 400, wider than the test's
//                 screen (640 x 480)
//   holed.png     the demo's picture as RGBA with a transparent box
//                 (view_pictures.h)
//   levels.png    256 x 128 RGB whose mipmap levels differ (view_pictures.h)
//   texels.png    48 x 48 RGB of single texels, distinct corners (view_pictures.h)
//   large.png     1024 x 768 RGB of 8 x 8 blocks, each its own colour
//                 (view_pictures.h)
//   damaged.png   stunt.png with the CRC of its IDAT chunk changed, so that
//                 it no longer matches the chunk
//   text.png      a text file, not a PNG file
// Every PNG is 8-bit without interlacing and holds only IHDR, IDAT and IEND.
#include "view_pictures.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<unsigned char> pixels;  // rows top first
};

enum class Variant { Upright, Mirrored, Holed };

Image stuntImage(int width, int height, Variant variant) {
  Image image;
  image.width = width;
  image.height = height;
  image.channels = variant == Variant::Holed ? 4 : 3;
  image.pixels.reserve(static_cast<std::size_t>(width) * height * image.channels);
  for (int y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    for (int x = 0; x < width; ++x) {
      double u = (x + 0.5) / width;
      const stunt::Rgb c = stunt::colourAt(variant == Variant::Mirrored ? 1.0 - u : u, v);
      image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
      if (image.channels == 4)
        image.pixels.push_back(stunt::inside(view_pictures::kHole, u, v) ? 0 : 255);
    }
  }
  return image;
}

// An RGB picture of the sides with the colour colourAt(x, y) gives.
template <typename ColourAt>
Image rgbImage(int width, int height, ColourAt colourAt) {
  Image image;
  image.width = width;
  image.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const stunt::Rgb c = colourAt(x, y);
      image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
    }
  return image;
}

// Returns true when the file is written. No object with a destructor lives
// in this frame: libpng's errors jump back to the setjmp below.
bool writePng(const char* path, const Image& image, png_bytep* rows) {
  std::FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8,
               image.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

bool write(const std::string& path, const Image& image) {
  std::vector<png_bytep> rows(image.height);
  const std::size_t stride = static_cast<std::size_t>(image.width) * image.channels;
  for (int y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data()) + y * stride;
  return writePng(path.c_str(), image, rows.data());
}

bool readFile(const std::string& path, std::vector<unsigned char>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  unsigned char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;)
    bytes.insert(bytes.end(), block, block + n);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool writeFile(const std::string& path, const void* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

// A copy of the PNG at `from` with the last byte of its first IDAT chunk's
// CRC inverted.
bool writeDamaged(const std::string& from, const std::string& to) {
  std::vector<unsigned char> bytes;
  if (!readFile(from, bytes)) return false;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {  // chunk by chunk after the signature
    const std::size_t length = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                               (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    if (at + 12 + length > bytes.size()) return false;
    if (std::memcmp(&bytes[at + 4], "IDAT", 4) == 0) {
      bytes[at + 11 + length] ^= 0xFF;
      return writeFile(to, bytes.data(), bytes.size());
    }
    at += 12 + length;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_view_pictures DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";
  const char text[] = "not a PNG file\n";
  const bool ok = write(dir + "stunt.png", stuntImage(stunt::kWidth, stunt::kHeight, Variant::Upright)) &&
                  write(dir + "mirrored.png", stuntImage(stunt::kWidth, stunt::kHeight, Variant::Mirrored)) &&
                  write(dir + "wide.png", stuntImage(1200, 400, Variant::Upright)) &&
                  write(dir + "holed.png", stuntImage(stunt::kWidth, stunt::kHeight, Variant::Holed)) &&
                  write(dir + "levels.png", rgbImage(view_pictures::kLevelsWidth, view_pictures::kLevelsHeight,
                                                     view_pictures::levelsColourAt)) &&
                  write(dir + "texels.png", rgbImage(view_pictures::kTexelsSide, view_pictures::kTexelsSide,
                                                     view_pictures::texelsColourAt)) &&
                  write(dir + "large.png", rgbImage(view_pictures::kLargeWidth, view_pictures::kLargeHeight,
                                                    view_pictures::largeColourAt)) &&
                  writeDamaged(dir + "stunt.png", dir + "damaged.png") &&
                  writeFile(dir + "text.png", text, sizeof text - 1);
  if (!ok) {
    std::fprintf(stderr, "make_view_pictures: cannot write the pictures into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
