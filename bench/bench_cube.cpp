// Cube maps and array textures on the real headless GL: a cube map of six
// photo-like 2048 x 2048 RGB faces and an array of sixteen 1024 x 1024 RGB
// layers, each loaded by bindPngCubeMap / bindPngArray with 1, 2, 4 and 8
// worker threads and by six (sixteen) bindPngTexture calls into 2D
// textures, in the same run.
//
//   bench_cube [--reps N] [--images DIR] [--mode 0|-1]
//
// Both mipmap modes by default (level 0 and MIP_BUILD_AVERAGED,
// ALPHA_NONE); --mode picks one. Contenders run interleaved, rep by rep
// (the order rotating); the table shows medians of the wall time from the
// first call to glFinish. Peak memory is each contender alone in a child
// process (its VmHWM); "allowed" is the single calls' peak plus `threads`
// prepared images.
#include <GL/gl.h>
#include <tavix/loader.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "gl_context.h"
#include "memory_probe.h"

namespace {

constexpr int kThreads[] = {1, 2, 4, 8};

struct Target {
  const char* name;  // "cube map", "array"
  bool cube;
  int files;
  std::uint32_t side;
};
constexpr Target kTargets[] = {{"cube map", true, 6, 2048}, {"array", false, 16, 1024}};

struct Contender {
  int target;  // index into kTargets
  int threads;  // 0: the single calls
  tavix::MipmapMode mip;
};

std::string contenderName(const Contender& c) {
  const Target& t = kTargets[c.target];
  const std::string mode = c.mip == 0 ? "level 0" : "MIP_BUILD_AVERAGED";
  if (c.threads == 0)
    return std::string(t.name) + ", " + mode + ", " + std::to_string(t.files) +
           " bindPngTexture calls";
  return std::string(t.name) + ", " + mode + ", " + (t.cube ? "bindPngCubeMap, " : "bindPngArray, ") +
         std::to_string(c.threads) + (c.threads == 1 ? " thread" : " threads");
}

// Loads every file, waits for the GL, deletes the textures. False if
// anything failed.
bool run(const Contender& c, const std::vector<const char*>& paths) {
  const Target& t = kTargets[c.target];
  tavix::LoadOptions options;
  options.mipmapMode = c.mip;
  std::vector<GLuint> names;
  bool ok = true;
  if (c.threads == 0) {
    for (int i = 0; i < t.files; ++i) {
      names.push_back(tavix::bindPngTexture(paths[i], options, nullptr, GL_CLAMP_TO_EDGE,
                                            GL_NEAREST, GL_NEAREST));
      ok = ok && names.back() != 0;
    }
  } else {
    names.push_back(t.cube ? tavix::bindPngCubeMap(paths.data(), options, nullptr,
                                                   GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST,
                                                   c.threads)
                           : tavix::bindPngArray(paths.data(), t.files, options, nullptr,
                                                 GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST,
                                                 c.threads));
    ok = names.back() != 0;
  }
  glFinish();
  glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
  return ok;
}

// Peak resident memory of one contender alone in a child process, in MB.
double peakMb(const char* self, const std::string& dir, const Contender& c) {
  return tavix_bench::contenderPeakMb(self, dir,
                                      std::to_string(c.target) + " " + std::to_string(c.threads) +
                                          " " + std::to_string(c.mip));
}

// One prepared image in MB: level 0's RGB bytes, and the halved levels
// with the mipmap builder.
double imageMb(const Target& t, tavix::MipmapMode mip) {
  const double level0 = 3.0 * t.side * t.side / (1024.0 * 1024.0);
  return mip == 0 ? level0 : level0 * 4.0 / 3.0;
}

}  // namespace

int main(int argc, char** argv) {
  // --peak: target, threads, mode
  const tavix_bench::Arguments args = tavix_bench::readArguments(argc, argv, 3);
  const int reps = args.reps;
  const std::string& dir = args.images;
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 2;
  }

  // The files of each target: photo-like RGB pictures of its side.
  std::vector<std::string> files[2];
  std::vector<const char*> paths[2];
  for (int t = 0; t < 2; ++t) {
    const Target& target = kTargets[t];
    for (int i = 0; i < target.files; ++i) {
      char file[32];
      std::snprintf(file, sizeof file, "%s%u_%02d.png", target.cube ? "face" : "layer",
                    target.side, i);
      const std::string label = std::to_string(target.side) + "x" + std::to_string(target.side) + " RGB";
      files[t].push_back(
          tavix_bench::ensureImage(dir, {label, file, target.side, target.side, 2}));
    }
    for (const std::string& f : files[t]) paths[t].push_back(f.c_str());
  }

  if (!args.peak.empty()) {
    const int peakTarget = std::atoi(args.peak[0].c_str());
    if (peakTarget < 0 || peakTarget > 1) return 3;
    const Contender alone{peakTarget, std::atoi(args.peak[1].c_str()),
                          std::atoi(args.peak[2].c_str())};
    if (!run(alone, paths[peakTarget])) return 3;
    std::printf("%zu\n", tavix_test::peakResidentBytes() / 1024);
    return 0;
  }

  std::vector<Contender> contenders;
  for (int t = 0; t < 2; ++t)
    for (tavix::MipmapMode mip : args.modes) {
      contenders.push_back({t, 0, mip});
      for (int threads : kThreads) contenders.push_back({t, threads, mip});
    }
  for (const Contender& c : contenders) run(c, paths[c.target]);  // warm the file cache and the driver
  std::vector<std::vector<double>> ms;
  const long failed = tavix_bench::timeInterleaved(
      contenders.size(), reps,
      [&](std::size_t k) { return run(contenders[k], paths[contenders[k].target]); }, ms);
  if (failed >= 0) {
    std::fprintf(stderr, "%s: the load failed\n", contenderName(contenders[failed]).c_str());
    return 1;
  }

  std::printf("\n%ld cores, GL_RENDERER %s, a cube map of 6 x 2048x2048 RGB and an array of "
              "16 x 1024x1024 RGB, %d reps (median)\n\n",
              sysconf(_SC_NPROCESSORS_ONLN),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), reps);
  std::printf("| contender | median ms | speed-up over the single calls | peak MB | allowed MB |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  double singleMs = 0;
  double singlePeak = 0;
  for (std::size_t j = 0; j < contenders.size(); ++j) {
    const Contender& c = contenders[j];
    const double m = tavix_bench::median(ms[j]);
    const double peak = peakMb(argv[0], dir, c);
    if (c.threads == 0) {
      singleMs = m;
      singlePeak = peak;
      std::printf("| %s | %.0f | 1.00 | %.0f | |\n", contenderName(c).c_str(), m, peak);
    } else {
      const double allowed = singlePeak + c.threads * imageMb(kTargets[c.target], c.mip);
      std::printf("| %s | %.0f | %.2f | %.0f | %.0f |\n", contenderName(c).c_str(), m,
                  singleMs / m, peak, allowed);
    }
    std::fflush(stdout);
  }
  return 0;
}
