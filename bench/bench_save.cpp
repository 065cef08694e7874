// Saving a 1920 x 1080 photo-like screenshot on the real headless GL:
// tavix's savePngScreenshot (its read-back, the flip and the temporary file
// and rename included) beside bare libpng writing the same pixels, already
// in memory, at the same settings, and beside stb_image_write's PNG writer
// when it was found at configure time. Median times and file sizes.
//
//   bench_save [--reps N] [--dir DIR] [--sweep]
//
// The picture is bench_images' photo-like content, uploaded into the colour
// texture of a framebuffer that is then the read buffer. Files go to DIR
// (default: a new directory under /tmp, removed afterwards). Contenders run
// interleaved, rep by rep, in a rotating order. --sweep also times bare
// libpng alone, into memory, over zlib levels, strategies and PNG filters:
// the figures SAVE_FAST and SAVE_SMALL were chosen by.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>
#include <sys/stat.h>
#include <tavix/save.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "gl_context.h"
#include "gl/read.h"

#ifdef TAVIX_BENCH_STB_WRITE
#include <stb/stb_image_write.h>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

using tavix_bench::median;

long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// ---- Bare libpng: the rows already in memory, top row first ----

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void noFlush(png_structp) {}

// Into `file`, or into `memory` when file is null. The same chunks as tavix
// writes: IHDR, gAMA, IDAT, IEND.
bool barePng(std::FILE* file, std::vector<unsigned char>* memory, const unsigned char* rgb,
             const tavix::detail::Compression& c) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (file)
    png_init_io(png, file);
  else
    png_set_write_fn(png, memory, appendBytes, noFlush);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_gAMA_fixed(png, info, 45455);
  png_set_compression_level(png, c.level);
  png_set_compression_strategy(png, c.strategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, c.filters);
  png_write_info(png, info);
  for (int y = 0; y < kHeight; ++y)
    png_write_row(png, rgb + static_cast<std::size_t>(y) * kWidth * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool bareFile(const std::string& path, const unsigned char* rgb, tavix::SaveCompression setting) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = barePng(file, nullptr, rgb, tavix::detail::compressionFor(setting));
  return std::fclose(file) == 0 && ok;
}

// ---- Contenders ----

enum Kind { kTavixFast, kBareFast, kStb, kTavixSmall, kBareSmall, kReadBack };

const char* kindName(Kind k) {
  switch (k) {
    case kTavixFast:
      return "tavix savePngScreenshot, SAVE_FAST (default)";
    case kBareFast:
      return "bare libpng, SAVE_FAST's settings";
    case kStb:
      return "stb_image_write stbi_write_png";
    case kTavixSmall:
      return "tavix savePngScreenshot, SAVE_SMALL";
    case kBareSmall:
      return "bare libpng, SAVE_SMALL's settings";
    case kReadBack:
      return "glReadPixels alone (RGB), for scale";
  }
  return "?";
}

struct Bench {
  std::string dir;
  std::vector<unsigned char> rgb;       // the picture, top row first
  std::vector<unsigned char> readBack;  // scratch for kReadBack

  std::string path(Kind k) const {
    return dir + "/" + std::to_string(static_cast<int>(k)) + ".png";
  }

  bool run(Kind k) {
    switch (k) {
      case kTavixFast:
      case kTavixSmall:
        tavix::setSaveCompression(k == kTavixFast ? tavix::SAVE_FAST : tavix::SAVE_SMALL);
        return tavix::savePngScreenshot(path(k).c_str(), 0, 0, kWidth, kHeight, 0) == 1;
      case kBareFast:
        return bareFile(path(k), rgb.data(), tavix::SAVE_FAST);
      case kBareSmall:
        return bareFile(path(k), rgb.data(), tavix::SAVE_SMALL);
      case kStb:
#ifdef TAVIX_BENCH_STB_WRITE
        return stbi_write_png(path(k).c_str(), kWidth, kHeight, 3, rgb.data(), kWidth * 3) != 0;
#else
        return false;
#endif
      case kReadBack:
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, readBack.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return glGetError() == GL_NO_ERROR;
    }
    return false;
  }
};

// The picture in the colour texture of a bound framebuffer, bottom row
// first as GL rows go, so that the framebuffer shows it upright.
bool drawPicture(const std::vector<unsigned char>& rgb) {
  std::vector<unsigned char> bottomUp(rgb.size());
  const std::size_t row = static_cast<std::size_t>(kWidth) * 3;
  for (int y = 0; y < kHeight; ++y)
    std::copy_n(rgb.begin() + static_cast<long>(row * y), row,
                bottomUp.begin() + static_cast<long>(row * (kHeight - 1 - y)));
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGB, GL_UNSIGNED_BYTE,
               bottomUp.data());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE &&
         glGetError() == GL_NO_ERROR;
}

// A picture like a program's window: flat panels, a gradient bar, a grid of
// one-pixel lines, and rows of glyph-like dots.
std::vector<unsigned char> windowPixels() {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  unsigned seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      int r = 236, g = 236, b = 240;                           // the window
      if (x < 300) r = 40, g = 44, b = 52;                     // a side panel
      if (y < 40) r = 60 + x * 120 / kWidth, g = 90, b = 160;  // a gradient title bar
      if (x > 400 && y > 100 && (x % 64 == 0 || y % 48 == 0)) r = g = b = 200;  // a grid
      const bool textRow = y > 120 && (y % 24) < 14 && x > 420 && x < 1800;
      if (textRow) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 5 == 0) r = g = b = 30;  // glyph strokes
      }
      p[0] = static_cast<unsigned char>(r);
      p[1] = static_cast<unsigned char>(g);
      p[2] = static_cast<unsigned char>(b);
    }
  }
  return rgb;
}

// Bare libpng into memory over the settings worth trying.
void sweep(const char* picture, const std::vector<unsigned char>& rgb, int reps) {
  struct Strategy {
    const char* name;
    int value;
  };
  const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                 {"filtered", Z_FILTERED},
                                 {"rle", Z_RLE},
                                 {"huffman", Z_HUFFMAN_ONLY}};
  struct Filter {
    const char* name;
    int value;
  };
  const Filter filters[] = {{"none", PNG_FILTER_NONE},   {"sub", PNG_FILTER_SUB},
                            {"up", PNG_FILTER_UP},       {"avg", PNG_FILTER_AVG},
                            {"paeth", PNG_FILTER_PAETH}, {"all (adaptive)", PNG_ALL_FILTERS}};
  std::printf("\nbare libpng into memory, %dx%d RGB %s picture, medians of %d reps\n\n", kWidth,
              kHeight, picture, reps);
  std::printf("| zlib level | strategy | filter | median ms | bytes |\n|---:|---|---|---:|---:|\n");
  for (const Strategy& s : strategies) {
    // Z_RLE and Z_HUFFMAN_ONLY do not search for matches: the level changes nothing.
    const std::vector<int> levels = s.value == Z_RLE || s.value == Z_HUFFMAN_ONLY
                                        ? std::vector<int>{1}
                                        : std::vector<int>{1, 2, 3, 6, 9};
    for (int level : levels) {
      for (const Filter& f : filters) {
        std::vector<double> ms;
        std::size_t bytes = 0;
        for (int rep = 0; rep < reps; ++rep) {
          std::vector<unsigned char> out;
          out.reserve(rgb.size());
          const tavix_bench::Clock::time_point start = tavix_bench::Clock::now();
          barePng(nullptr, &out, rgb.data(), tavix::detail::Compression{level, s.value, f.value});
          ms.push_back(tavix_bench::msSince(start));
          bytes = out.size();
        }
        std::printf("| %d | %s | %s | %.1f | %zu |\n", level, s.name, f.name, median(ms), bytes);
        std::fflush(stdout);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 15;
  std::string dir;
  bool doSweep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc)
      reps = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc)
      dir = argv[++i];
    else if (a == "--sweep")
      doSweep = true;
  }
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 2;
  }
  bool ownDir = false;
  if (dir.empty()) {
    char pattern[] = "/tmp/tavix-bench-save-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    dir = pattern;
    ownDir = true;
  }

  Bench bench;
  bench.dir = dir;
  bench.rgb = tavix_bench::photoPixels(kWidth, kHeight, 3);
  bench.readBack.resize(bench.rgb.size());
  if (!drawPicture(bench.rgb)) {
    std::fprintf(stderr, "cannot draw the picture into a framebuffer\n");
    return 2;
  }

  std::vector<Kind> kinds = {kTavixFast, kBareFast, kTavixSmall, kBareSmall, kReadBack};
#ifdef TAVIX_BENCH_STB_WRITE
  kinds.insert(kinds.begin() + 2, kStb);
#endif
  for (Kind k : kinds) {  // warm the file cache, the driver and the allocator
    if (!bench.run(k)) {
      std::fprintf(stderr, "%s failed\n", kindName(k));
      return 1;
    }
  }
  std::vector<std::vector<double>> ms;
  const long failed = tavix_bench::timeInterleaved(
      kinds.size(), reps, [&](std::size_t c) { return bench.run(kinds[c]); }, ms);
  if (failed >= 0) {
    std::fprintf(stderr, "%s failed\n", kindName(kinds[failed]));
    return 1;
  }
  tavix::setSaveCompression(tavix::SAVE_FAST);

  std::printf("%ld cores, GL_RENDERER %s, %dx%d RGB photo-like screenshot, medians of %d reps\n\n",
              sysconf(_SC_NPROCESSORS_ONLN),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kWidth, kHeight, reps);
  std::printf("| contender | median ms | file bytes |\n|---|---:|---:|\n");
  double t[6] = {};
  for (std::size_t j = 0; j < kinds.size(); ++j) {
    t[kinds[j]] = median(ms[j]);
    if (kinds[j] == kReadBack)
      std::printf("| %s | %.1f | |\n", kindName(kinds[j]), t[kinds[j]]);
    else
      std::printf("| %s | %.1f | %ld |\n", kindName(kinds[j]), t[kinds[j]],
                  fileSize(bench.path(kinds[j])));
  }
  std::printf("\ntavix SAVE_FAST / bare libpng at its settings: %.3f (target at most 1.2)\n",
              t[kTavixFast] / t[kBareFast]);
  std::printf("tavix SAVE_SMALL / bare libpng at its settings: %.3f\n",
              t[kTavixSmall] / t[kBareSmall]);
#ifdef TAVIX_BENCH_STB_WRITE
  std::printf("tavix SAVE_FAST / stb_image_write: %.3f (target below 1)\n",
              t[kTavixFast] / t[kStb]);
#else
  std::printf("stb_image_write not found at configure time (Debian: libstb-dev): skipped\n");
#endif
  std::fflush(stdout);

  if (doSweep) {
    sweep("photo-like", bench.rgb, std::max(3, reps / 5));
    sweep("window-like", windowPixels(), std::max(3, reps / 5));
  }

  for (Kind k : kinds) std::remove(bench.path(k).c_str());
  if (ownDir) rmdir(dir.c_str());
  return 0;
}
