// Decoding with no graphics API: tavix's decode-only entries beside the
// floor, libpng's decode alone into one buffer (png_read_image through a
// row table), on the photo-like 4096 x 4096 RGB picture; the sink copying
// each band into a buffer that exists before the call, with its peak memory
// above what the process held before the call; and many files at once.
//
//   bench_decode [--reps N] [--images DIR] [--files N] [--threads N]
//
// Contenders run interleaved, rep by rep; the tables show medians.
#include <png.h>
#include <tavix/image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "memory_probe.h"
#include "png_fixture.h"

namespace {

using tavix_bench::BenchImage;

// ---- The floor ----

bool decodeFloor(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep* rows = nullptr;
  unsigned char* pixels = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    std::free(pixels);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  png_read_update_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const std::size_t rowbytes = png_get_rowbytes(png, info);
  pixels = static_cast<unsigned char*>(std::malloc(rowbytes * height));
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + rowbytes * y;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  std::free(pixels);
  std::fclose(file);
  return true;
}

// ---- tavix ----

bool decodeWhole(const char* path, int minChannels) {
  tavix::DecodeOptions options;
  options.minChannels = minChannels;
  tavix::DecodedImage image;
  if (!tavix::decodePngFile(path, options, &image)) return false;
  tavix::freeDecodedImage(&image);
  return true;
}

// The sink's target: a block the caller had before the call (a mapped
// staging buffer, say), as big as the layout says.
struct Target {
  unsigned char* memory = nullptr;
  std::size_t size = 0;
  tavix::DecodedImage layout{};
};

int targetBegin(void* user, const tavix::DecodedImage& layout) {
  Target& t = *static_cast<Target*>(user);
  t.layout = layout;
  return layout.size <= t.size;
}

int targetRows(void* user, int level, int y, int count, const unsigned char* data) {
  Target& t = *static_cast<Target*>(user);
  const tavix::ImageLevel& l = t.layout.levels[level];
  std::memcpy(t.memory + l.offset + l.rowBytes * static_cast<std::size_t>(y), data,
              l.rowBytes * static_cast<std::size_t>(count));
  return 1;
}

bool decodeToSink(const char* path, Target& target) {
  tavix::DecodeSink sink;
  sink.user = &target;
  sink.begin = targetBegin;
  sink.rows = targetRows;
  return tavix::decodePngFileToSink(path, tavix::DecodeOptions{}, sink, nullptr) != 0;
}

enum Contender { kFloor, kWhole, kWholeRgba, kSink, kContenders };
const char* const kNames[kContenders] = {"libpng alone (png_read_image)", "decodePngFile",
                                         "decodePngFile, minChannels 4",
                                         "decodePngFileToSink into the caller's buffer"};

bool run(Contender c, const char* path, Target& target) {
  switch (c) {
    case kFloor: return decodeFloor(path);
    case kWhole: return decodeWhole(path, 0);
    case kWholeRgba: return decodeWhole(path, 4);
    case kSink: return decodeToSink(path, target);
    default: return false;
  }
}

// Peak resident memory of one call above what was resident before it (the
// sink's target allocated and touched first), in MB.
double peakAboveMb(Contender c, const char* path, Target& target) {
  if (!tavix_test::resetPeakResident()) return -1;
  const std::size_t before = tavix_test::residentBytes();
  if (!run(c, path, target)) return -1;
  const std::size_t peak = tavix_test::peakResidentBytes();
  return peak > before ? static_cast<double>(peak - before) / (1024.0 * 1024.0) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  tavix_bench::Arguments args = tavix_bench::readArguments(argc, argv, 2);
  int files = 16;
  int threads = 4;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--files") == 0) files = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--threads") == 0) threads = std::max(1, std::atoi(argv[i + 1]));
  }
  const BenchImage big{"4096x4096 RGB", "rgb4096.png", 4096, 4096, 2};
  const std::string path = tavix_bench::ensureImage(args.images, big);
  Target target;
  target.size = std::size_t{4096} * 4096 * 4;
  target.memory = static_cast<unsigned char*>(std::malloc(target.size));
  std::memset(target.memory, 1, target.size);

  // The child mode: one contender alone, its peak above the process's.
  if (!args.peak.empty()) {
    const Contender c = static_cast<Contender>(std::atoi(args.peak[0].c_str()));
    run(c, path.c_str(), target);  // warm: libpng's and the file's first touches
    std::printf("%.1f\n", peakAboveMb(c, path.c_str(), target));
    return 0;
  }

  std::vector<std::vector<double>> ms;
  const long failed = tavix_bench::timeInterleaved(
      kContenders, args.reps,
      [&](std::size_t k) { return run(static_cast<Contender>(k), path.c_str(), target); }, ms);
  if (failed >= 0) {
    std::fprintf(stderr, "%s failed: %s\n", kNames[failed], tavix::loadErrorText(tavix::lastLoadError()));
    return 1;
  }
  std::printf("## %s, %d reps (medians)\n\n", big.name.c_str(), args.reps);
  std::printf("| contender | median ms | ratio to libpng alone | peak MB above the call's start |\n");
  std::printf("|---|---|---|---|\n");
  const double floorMs = tavix_bench::median(ms[kFloor]);
  for (int k = 0; k < kContenders; ++k) {
    double peak = -1;
    const std::string command = std::string(argv[0]) + " --images '" + args.images + "' --peak " +
                                std::to_string(k) + " 0";
    std::FILE* child = popen(command.c_str(), "r");
    if (child) {
      if (std::fscanf(child, "%lf", &peak) != 1) peak = -1;
      pclose(child);
    }
    std::printf("| %s | %.1f | %.3f | %.1f |\n", kNames[k], tavix_bench::median(ms[k]),
                tavix_bench::median(ms[k]) / floorMs, peak);
  }

  // Many files: single decodes one after another against decodePngFiles,
  // each keeping its 16 images until all are made, as a program that
  // decodes them for later does.
  const BenchImage medium{"2048x2048 RGB", "rgb2048.png", 2048, 2048, 2};
  const std::string one = tavix_bench::ensureImage(args.images, medium);
  std::vector<const char*> paths(static_cast<std::size_t>(files), one.c_str());
  std::vector<tavix::DecodedImage> images(paths.size());
  std::vector<std::vector<double>> batchMs;
  const long batchFailed = tavix_bench::timeInterleaved(
      2, args.reps,
      [&](std::size_t k) {
        int decoded = 0;
        if (k == 0) {
          for (std::size_t i = 0; i < paths.size(); ++i)
            decoded += tavix::decodePngFile(paths[i], tavix::DecodeOptions{}, &images[i]);
        } else {
          decoded = tavix::decodePngFiles(paths.data(), files, tavix::DecodeOptions{},
                                          images.data(), threads);
        }
        for (tavix::DecodedImage& image : images) tavix::freeDecodedImage(&image);
        return decoded == files;
      },
      batchMs);
  if (batchFailed >= 0) {
    std::fprintf(stderr, "the batch failed\n");
    return 1;
  }
  const double single = tavix_bench::median(batchMs[0]);
  const double batch = tavix_bench::median(batchMs[1]);
  std::printf("\n## %d files of %s\n\n", files, medium.name.c_str());
  std::printf("| contender | median ms | speed-up |\n|---|---|---|\n");
  std::printf("| %d single decodePngFile calls | %.1f | 1.00 |\n", files, single);
  std::printf("| decodePngFiles, %d threads | %.1f | %.2f |\n", threads, batch, single / batch);
  std::free(target.memory);
  return 0;
}
