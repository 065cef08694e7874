// Many textures at once on the real headless GL: 16 photo-like 2048 x 2048
// RGB files loaded by 16 bindPngTexture calls and by one bindPngTextures
// with 1, 2, 4 and 8 worker threads.
//
//   bench_batch [--reps N] [--images DIR] [--mode 0|-1]
//
// Both mipmap modes by default (level 0 and MIP_BUILD_AVERAGED, ALPHA_NONE);
// --mode picks one.
//
// Contenders run interleaved, rep by rep (the order rotating), and the
// table shows medians of the wall time, from the first call to glFinish.
// Peak memory is each contender alone in a child process (its VmHWM).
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

constexpr int kFiles = 16;
constexpr int kThreads[] = {1, 2, 4, 8};

struct Contender {
  int threads;  // 0: the single calls
  tavix::MipmapMode mip;
};

std::string contenderName(const Contender& c) {
  const std::string mode = c.mip == 0 ? "level 0" : "MIP_BUILD_AVERAGED";
  if (c.threads == 0) return mode + ", 16 bindPngTexture calls";
  return mode + ", bindPngTextures, " + std::to_string(c.threads) +
         (c.threads == 1 ? " thread" : " threads");
}

// Loads every file, waits for the GL, deletes the textures. False if a file
// failed.
bool run(const Contender& c, const std::vector<const char*>& paths) {
  GLuint names[kFiles] = {};
  int loaded = 0;
  if (c.threads == 0) {
    for (int i = 0; i < kFiles; ++i) {
      names[i] = tavix::bindPngTexture(paths[i], c.mip, tavix::ALPHA_NONE, nullptr, GL_CLAMP,
                                       GL_NEAREST, GL_NEAREST);
      loaded += names[i] != 0;
    }
  } else {
    loaded = tavix::bindPngTextures(paths.data(), kFiles, c.mip, tavix::ALPHA_NONE, nullptr, names,
                                    GL_CLAMP, GL_NEAREST, GL_NEAREST, c.threads);
  }
  glFinish();
  glDeleteTextures(kFiles, names);
  return loaded == kFiles;
}

// Peak resident memory of one contender alone in a child process, in MB.
double peakMb(const char* self, const std::string& dir, const Contender& c) {
  return tavix_bench::contenderPeakMb(self, dir,
                                      std::to_string(c.threads) + " " + std::to_string(c.mip));
}

}  // namespace

int main(int argc, char** argv) {
  const tavix_bench::Arguments args = tavix_bench::readArguments(argc, argv, 2);  // threads, mode
  const int reps = args.reps;
  const std::string& dir = args.images;
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 2;
  }

  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    char file[32];
    std::snprintf(file, sizeof file, "batch%02d.png", i);
    files.push_back(tavix_bench::ensureImage(dir, {"2048x2048 RGB", file, 2048, 2048, 2}));
  }
  std::vector<const char*> paths;
  for (const std::string& f : files) paths.push_back(f.c_str());

  if (!args.peak.empty()) {
    if (!run({std::atoi(args.peak[0].c_str()), std::atoi(args.peak[1].c_str())}, paths)) return 3;
    std::printf("%zu\n", tavix_test::peakResidentBytes() / 1024);
    return 0;
  }

  std::vector<Contender> contenders;
  for (tavix::MipmapMode mip : args.modes) {
    contenders.push_back({0, mip});
    for (int t : kThreads) contenders.push_back({t, mip});
  }
  for (const Contender& c : contenders) run(c, paths);  // warm the file cache and the driver
  std::vector<std::vector<double>> ms;
  const long failed = tavix_bench::timeInterleaved(
      contenders.size(), reps, [&](std::size_t k) { return run(contenders[k], paths); }, ms);
  if (failed >= 0) {
    std::fprintf(stderr, "%s: a file failed\n", contenderName(contenders[failed]).c_str());
    return 1;
  }

  std::printf("\n%ld cores, GL_RENDERER %s, %d files of 2048x2048 RGB, %d reps (median)\n\n",
              sysconf(_SC_NPROCESSORS_ONLN),
              reinterpret_cast<const char*>(glGetString(GL_RENDERER)), kFiles, reps);
  std::printf("| contender | median ms | speed-up over the single calls | peak MB |\n");
  std::printf("|---|---:|---:|---:|\n");
  double singleMs = 0;
  for (std::size_t j = 0; j < contenders.size(); ++j) {
    const double m = tavix_bench::median(ms[j]);
    if (contenders[j].threads == 0) singleMs = m;
    std::printf("| %s | %.0f | %.2f | %.0f |\n", contenderName(contenders[j]).c_str(), m,
                singleMs / m, peakMb(argv[0], dir, contenders[j]));
    std::fflush(stdout);
  }
  return 0;
}
