// Skyboxes from one picture and textures from the program's own pixels, on
// the real headless GL, each beside the load it stands in for:
// - a horizontal cross of six photo-like 1024 x 1024 RGB faces (4096 x 3072,
//   the empty cells black) and a horizontal strip of them (6144 x 1024) by
//   bindPngCubeMapImage, beside bindPngCubeMap of the six faces' files with
//   one worker thread and with one per core;
// - 2048 x 2048 photo-like RGBA pixels by bindPixelsTexture (8-bit, and
//   16-bit scaled to 8 with gamma correction), beside bindPngMemory of the
//   8-bit pixels as a PNG, and beside the floor: one glTexImage2D of the
//   pixels as they are.
//
//   bench_pictures [--reps N] [--images DIR] [--mode 0|-1]
//
// Both mipmap modes by default (level 0 and MIP_BUILD_AVERAGED). Contenders
// run interleaved, rep by rep; the tables show medians of the wall time from
// the first call to glFinish, and for the cube maps each contender's peak
// memory alone in a child process (its VmHWM).
#include <GL/gl.h>
#include <tavix/loader.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "gl_context.h"
#include "memory_probe.h"
#include "png_fixture.h"

namespace {

constexpr std::uint32_t kFace = 1024;
constexpr std::uint32_t kPixels = 2048;

enum class Kind {
  CrossPicture,
  StripPicture,
  SixFilesOneThread,
  SixFilesEveryCore,
  Pixels,
  Pixels16Gamma,
  PngOfPixels,
  Floor
};

struct Contender {
  Kind kind;
  tavix::MipmapMode mip;
};

std::string contenderName(const Contender& c) {
  const char* names[] = {"bindPngCubeMapImage, horizontal cross",
                         "bindPngCubeMapImage, horizontal strip",
                         "bindPngCubeMap, six files, 1 thread",
                         "bindPngCubeMap, six files, a thread per core",
                         "bindPixelsTexture",
                         "bindPixelsTexture, 16-bit samples scaled to 8 and gamma corrected",
                         "bindPngMemory of the same pixels",
                         "glTexImage2D of the pixels (the floor)"};
  return std::string(names[static_cast<int>(c.kind)]) + ", " +
         (c.mip == 0 ? "level 0" : "MIP_BUILD_AVERAGED");
}

struct Inputs {
  std::string cross;
  std::string strip;
  std::vector<std::string> faces;
  std::vector<const char*> facePaths;
  std::vector<unsigned char> pixels;  // RGBA
  std::vector<std::uint16_t> pixels16;  // the same at 16 bits
  tavix_test::Bytes png;              // the same pixels as a PNG
};

// Writes `bytes` to `path` unless a file is there already.
void writeOnce(const std::string& path, const std::function<tavix_test::Bytes()>& bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return;
  }
  const tavix_test::Bytes png = bytes();
  if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
  }
}

// The six faces in their cells of a columns x rows picture, the empty
// cells black.
tavix_test::Bytes picture(const std::vector<std::vector<unsigned char>>& faces, int columns,
                          int rows, const int (&cells)[6][2]) {
  tavix_test::PngImage image;
  image.width = columns * kFace;
  image.height = rows * kFace;
  image.colorType = 2;
  image.rows.assign(static_cast<std::size_t>(image.width) * image.height * 3, 0);
  for (int f = 0; f < 6; ++f)
    for (std::uint32_t y = 0; y < kFace; ++y)
      std::memcpy(&image.rows[((cells[f][1] * kFace + y) * image.width + cells[f][0] * kFace) * 3],
                  &faces[f][static_cast<std::size_t>(y) * kFace * 3], kFace * 3);
  return tavix_test::encodePng(image);
}

// The files, made once into `dir`: six faces cut from one photo-like
// picture, and the cross and the strip of them.
void makeInputs(const std::string& dir, bool withPixels, Inputs& in) {
  in.cross = dir + "/cross" + std::to_string(kFace) + ".png";
  in.strip = dir + "/strip" + std::to_string(kFace) + ".png";
  std::vector<std::vector<unsigned char>> faces;
  const auto cut = [&faces] {
    if (!faces.empty()) return;
    const std::vector<unsigned char> photo = tavix_bench::photoPixels(3 * kFace, 2 * kFace, 3);
    for (int f = 0; f < 6; ++f) {
      std::vector<unsigned char> face(static_cast<std::size_t>(kFace) * kFace * 3);
      for (std::uint32_t y = 0; y < kFace; ++y)
        std::memcpy(&face[static_cast<std::size_t>(y) * kFace * 3],
                    &photo[((f / 3 * kFace + y) * 3 * kFace + f % 3 * kFace) * 3], kFace * 3);
      faces.push_back(std::move(face));
    }
  };
  for (int i = 0; i < 6; ++i) {
    in.faces.push_back(dir + "/cutface" + std::to_string(kFace) + "_" + std::to_string(i) + ".png");
    writeOnce(in.faces.back(), [&] {
      cut();
      tavix_test::PngImage image;
      image.width = kFace;
      image.height = kFace;
      image.colorType = 2;
      image.rows = faces[i];
      return tavix_test::encodePng(image);
    });
  }
  for (const std::string& f : in.faces) in.facePaths.push_back(f.c_str());
  const int crossCells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {3, 1}};
  const int stripCells[6][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}};
  writeOnce(in.cross, [&] {
    cut();
    return picture(faces, 4, 3, crossCells);
  });
  writeOnce(in.strip, [&] {
    cut();
    return picture(faces, 6, 1, stripCells);
  });
  if (!withPixels) return;
  in.pixels = tavix_bench::photoPixels(kPixels, kPixels, 4);
  in.pixels16.resize(in.pixels.size());
  for (std::size_t i = 0; i < in.pixels.size(); ++i)
    in.pixels16[i] = static_cast<std::uint16_t>(in.pixels[i] * 257 + (i & 0xFF));
  tavix_test::PngImage image;
  image.width = kPixels;
  image.height = kPixels;
  image.colorType = 6;
  image.rows = in.pixels;
  in.png = tavix_test::encodePng(image);
}

}  // namespace

namespace {

bool run(const Contender& c, const Inputs& in) {
  tavix::LoadOptions options;
  options.mipmapMode = c.mip;
  options.alphaMode = tavix::ALPHA_FROM_FILE;
  GLuint name = 0;
  switch (c.kind) {
    case Kind::CrossPicture:
      name = tavix::bindPngCubeMapImage(in.cross.c_str(), tavix::CUBE_CROSS_HORIZONTAL, options,
                                        nullptr, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
      break;
    case Kind::StripPicture:
      name = tavix::bindPngCubeMapImage(in.strip.c_str(), tavix::CUBE_STRIP_HORIZONTAL, options,
                                        nullptr, GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
      break;
    case Kind::SixFilesOneThread:
    case Kind::SixFilesEveryCore:
      name =
          tavix::bindPngCubeMap(in.facePaths.data(), options, nullptr, GL_CLAMP_TO_EDGE, GL_NEAREST,
                                GL_NEAREST, c.kind == Kind::SixFilesOneThread ? 1 : 0);
      break;
    case Kind::Pixels:
      name = tavix::bindPixelsTexture(in.pixels.data(), kPixels, kPixels, 4, 1, kPixels * 4,
                                      options, nullptr, GL_REPEAT, GL_NEAREST, GL_NEAREST);
      break;
    case Kind::Pixels16Gamma:
      // A screen gamma of 2.2 / 1.6: the pixels' correction is not the identity.
      tavix::setViewingGamma(1.6);
      options.correctPixelGamma = true;
      name = tavix::bindPixelsTexture(in.pixels16.data(), kPixels, kPixels, 4, 2, kPixels * 8,
                                      options, nullptr, GL_REPEAT, GL_NEAREST, GL_NEAREST);
      tavix::setViewingGamma(1.0);
      break;
    case Kind::PngOfPixels:
      name = tavix::bindPngMemory(in.png.data(), in.png.size(), options, nullptr, GL_REPEAT,
                                  GL_NEAREST, GL_NEAREST);
      break;
    case Kind::Floor: {
      glGenTextures(1, &name);
      glBindTexture(GL_TEXTURE_2D, name);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPixels, kPixels, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   in.pixels.data());
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      break;
    }
  }
  glFinish();
  if (name != 0) glDeleteTextures(1, &name);
  return name != 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --peak: kind, mode (the cube maps)
  const tavix_bench::Arguments args = tavix_bench::readArguments(argc, argv, 2);
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 2;
  }
  Inputs in;
  makeInputs(args.images, args.peak.empty(), in);
  if (!args.peak.empty()) {
    const Contender alone{static_cast<Kind>(std::atoi(args.peak[0].c_str())),
                          std::atoi(args.peak[1].c_str())};
    if (!run(alone, in)) return 3;
    std::printf("%zu\n", tavix_test::peakResidentBytes() / 1024);
    return 0;
  }

  std::vector<Contender> contenders;
  for (tavix::MipmapMode mip : args.modes)
    for (Kind k : {Kind::CrossPicture, Kind::StripPicture, Kind::SixFilesOneThread,
                   Kind::SixFilesEveryCore, Kind::Pixels, Kind::Pixels16Gamma, Kind::PngOfPixels})
      contenders.push_back({k, mip});
  contenders.push_back({Kind::Floor, 0});
  for (const Contender& c : contenders) run(c, in);  // warm the file cache and the driver
  std::vector<std::vector<double>> ms;
  const long failed = tavix_bench::timeInterleaved(
      contenders.size(), args.reps, [&](std::size_t k) { return run(contenders[k], in); }, ms);
  if (failed >= 0) {
    std::fprintf(stderr, "%s: the load failed\n", contenderName(contenders[failed]).c_str());
    return 1;
  }

  std::printf("\n%ld cores, GL_RENDERER %s, %d reps (median)\n\n", sysconf(_SC_NPROCESSORS_ONLN),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), args.reps);
  std::printf("| contender | median ms | peak MB |\n|---|---:|---:|\n");
  for (std::size_t j = 0; j < contenders.size(); ++j) {
    const Contender& c = contenders[j];
    const bool cube = c.kind == Kind::CrossPicture || c.kind == Kind::StripPicture ||
                      c.kind == Kind::SixFilesOneThread || c.kind == Kind::SixFilesEveryCore;
    std::string peak;
    if (cube) {
      char text[32];
      std::snprintf(text, sizeof text, "%.0f",
                    tavix_bench::contenderPeakMb(
                        argv[0], args.images,
                        std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.mip)));
      peak = text;
    }
    std::printf("| %s | %.1f | %s |\n", contenderName(c).c_str(), tavix_bench::median(ms[j]),
                peak.c_str());
    std::fflush(stdout);
  }
  return 0;
}
