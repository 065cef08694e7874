// Loading while drawing on the real headless GL: 32 photo-like 2048 x 2048
// and 4 4096 x 4096 RGB files through an AsyncLoader with 4 workers, in two
// render loops of the same run.
//
//   bench_async [--images DIR] [--reps N]   (N runs of each unpaced contender, default 5)
//
// - paced: 60 Hz: draw a small scene into a framebuffer object, upload(4.0),
//   sleep to the next 16.7 ms tick. Prints the time upload() takes per
//   frame over the frames that uploaded anything (median, 99th percentile,
//   max), beside the GL's own allocation time for each level size measured
//   here alone (glTexImage2D with no pixels on fresh texture objects, the
//   slowest of several samples).
// - unpaced: the same loop without the sleep, against bindPngTextures with
//   the same 4 threads on the same files, the two taking turns (N runs
//   each, median); peak resident memory of each alone in a child process.
// - pixel buffer objects: bands of the size upload(4.0) uses, from client
//   memory and through a buffer object, to see whether the loader should
//   use them.
//
// Targets are printed beside the figures.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <tavix/async.h>
#include <tavix/loader.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "bench_support.h"
#include "gl_context.h"
#include "gl/queue.h"
#include "memory_probe.h"

namespace {

using tavix_bench::Clock;
using tavix_bench::median;
using tavix_bench::msSince;

constexpr int kSmallFiles = 32;
constexpr int kLargeFiles = 4;
constexpr int kFiles = kSmallFiles + kLargeFiles;
constexpr int kThreads = 4;
constexpr double kBudgetMs = 4.0;
constexpr double kFrameMs = 1000.0 / 60.0;
constexpr double kFrameTargetMs = 6.0;
constexpr double kUnpacedTarget = 1.25;

// The q-quantile by rank: the smallest value at or above a fraction q of them.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
  if (rank < 1) rank = 1;
  return v[rank - 1];
}

// The files: the 4096 x 4096 ones spread among the others.
std::vector<std::string> makeFiles(const std::string& dir) {
  std::vector<std::string> files(kFiles);
  std::vector<std::thread> writers;
  for (int i = 0; i < kFiles; ++i) {
    writers.emplace_back([&, i] {
      const bool large = i % 9 == 0;
      char name[32];
      std::snprintf(name, sizeof name, large ? "async4096-%02d.png" : "async2048-%02d.png", i);
      const std::uint32_t side = large ? 4096 : 2048;
      files[i] = tavix_bench::ensureImage(dir, {"", name, side, side, 2});
    });
  }
  for (std::thread& w : writers) w.join();
  return files;
}

// ---- The scene: a few textured quads into a small framebuffer object ----

struct Scene {
  GLuint framebuffer = 0;
  GLuint color = 0;
  std::vector<GLuint> textures;  // what is loaded so far; the last few are drawn

  bool make() {
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 256, 256);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glViewport(0, 0, 256, 256);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  }
  // Draws, then waits for the GL as a swap would.
  void draw(double turn) {
    glClearColor(0.1f, 0.2f, 0.3f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    const std::size_t shown = std::min<std::size_t>(textures.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) {
      glBindTexture(GL_TEXTURE_2D, textures[textures.size() - 1 - i]);
      const float x = -1.0f + 0.25f * static_cast<float>(i);
      const float s = static_cast<float>(std::fmod(turn, 1.0));
      glBegin(GL_QUADS);
      glTexCoord2f(s, 0);
      glVertex2f(x, -0.5f);
      glTexCoord2f(s + 1, 0);
      glVertex2f(x + 0.25f, -0.5f);
      glTexCoord2f(s + 1, 1);
      glVertex2f(x + 0.25f, 0.5f);
      glTexCoord2f(s, 1);
      glVertex2f(x, 0.5f);
      glEnd();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glFinish();
  }
  void dropTextures() {
    if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    textures.clear();
  }
};

// ---- The GL's own allocations ----

// glTexImage2D with no pixels, each on a fresh texture object kept until
// done() so that none reuses another's memory.
struct AllocationSampler {
  std::vector<GLuint> kept;
  std::vector<double> ms2048, ms4096;

  void sample(GLsizei side) {
    GLuint name = 0;
    glGenTextures(1, &name);
    kept.push_back(name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    const Clock::time_point start = Clock::now();
    glTexImage2D(GL_TEXTURE_2D, 0, 3, side, side, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    (side == 4096 ? ms4096 : ms2048).push_back(msSince(start));
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  void done() {
    if (!kept.empty()) glDeleteTextures(static_cast<GLsizei>(kept.size()), kept.data());
    kept.clear();
  }
};

// ---- The render loops ----

struct Frame {
  double uploadMs;
  long steps;           // upload steps in the frame
  long allocations;     // of them, level allocations
  double allocationMs;  // the time those took, as the loader timed its steps
};

struct LoopResult {
  std::vector<Frame> frames;
  double wallMs = 0;         // first submit to the last texture done, glFinish included
  double drawMs = 0;         // median scene draw
  double drawTotalMs = 0;    // the GL thread's time drawing,
  double uploadTotalMs = 0;  //   in upload(),
  double idleUploadMs = 0;   //   and in upload() calls that found nothing to do
  long allocations = 0;
  bool ok = true;
};

// Submits every file from a thread of its own, then runs the render loop
// until all are done: paced at 60 Hz, or as fast as it goes. With a
// sampler, every tenth frame also times one allocation of its own, outside
// upload(), while the workers decode (the paced loop only).
LoopResult renderLoop(const std::vector<std::string>& files, Scene& scene, bool paced,
                      AllocationSampler* sampler = nullptr) {
  LoopResult result;
  tavix::AsyncLoader loader(kThreads);
  std::vector<int> tickets(files.size(), 0);
  const Clock::time_point start = Clock::now();
  std::thread submitter([&] {
    for (std::size_t i = 0; i < files.size(); ++i)
      tickets[i] =
          loader.submit(files[i].c_str(), tavix::LoadOptions(), GL_CLAMP, GL_LINEAR, GL_LINEAR);
  });
  submitter.join();
  std::vector<bool> seen(files.size(), false);
  std::vector<double> draws;
  Clock::time_point tick = Clock::now();
  long stepsBefore = 0;
  long allocationsBefore = 0;
  double allocationMsBefore = 0;
  int frame = 0;
  while (loader.pending() > 0) {
    const Clock::time_point drawStart = Clock::now();
    scene.draw(frame * 0.01);
    draws.push_back(msSince(drawStart));
    const Clock::time_point uploadStart = Clock::now();
    loader.upload(kBudgetMs);
    const double uploadMs = msSince(uploadStart);
    const tavix::detail::AsyncCounters c = tavix::detail::asyncCounters(loader);
    result.frames.push_back({uploadMs, c.steps - stepsBefore,
                             c.levelAllocations - allocationsBefore,
                             c.allocationMs - allocationMsBefore});
    stepsBefore = c.steps;
    allocationsBefore = c.levelAllocations;
    allocationMsBefore = c.allocationMs;
    for (std::size_t i = 0; i < tickets.size(); ++i) {
      GLuint name = 0;
      if (!seen[i] && loader.state(tickets[i], &name, nullptr, nullptr) == tavix::ASYNC_DONE) {
        seen[i] = true;
        scene.textures.push_back(name);
      }
    }
    if (sampler && frame % 10 == 5 && loader.pending() > 0)
      sampler->sample((frame / 10) % 2 == 0 ? 4096 : 2048);
    ++frame;
    if (paced) {
      tick += std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double, std::milli>(kFrameMs));
      if (tick < Clock::now()) tick = Clock::now();  // late: the next frame starts now
      std::this_thread::sleep_until(tick);
    }
  }
  glFinish();
  result.wallMs = msSince(start);
  result.drawMs = median(draws);
  for (double d : draws) result.drawTotalMs += d;
  for (const Frame& f : result.frames) {
    result.uploadTotalMs += f.uploadMs;
    if (f.steps == 0) result.idleUploadMs += f.uploadMs;
  }
  result.allocations = allocationsBefore;
  for (int t : tickets)
    if (loader.state(t, nullptr, nullptr, nullptr) != tavix::ASYNC_DONE) result.ok = false;
  return result;
}

double batchRun(const std::vector<std::string>& files) {
  std::vector<const char*> paths;
  for (const std::string& f : files) paths.push_back(f.c_str());
  std::vector<GLuint> names(files.size(), 0);
  const Clock::time_point start = Clock::now();
  const int loaded = tavix::bindPngTextures(paths.data(), kFiles, tavix::LoadOptions(), nullptr,
                                            names.data(), GL_CLAMP, GL_LINEAR, GL_LINEAR, kThreads);
  glFinish();
  const double ms = msSince(start);
  glDeleteTextures(kFiles, names.data());
  return loaded == kFiles ? ms : -1;
}

// ---- Pixel buffer objects ----

enum class BandSource { Client, BufferCopied, BufferFilled };

// One level's rows in bands of `bandRows` from `source` into fresh storage;
// the time of the bands alone (the storage made first, not counted).
// BufferCopied: each band copied into a buffer object mapped for it, then
// uploaded from there, as the loader would have to from its decoded image.
// BufferFilled: only the upload from buffers filled beforehand, the most a
// decoder writing straight into buffer objects could gain.
double bandsMs(GLsizei side, int bandRows, BandSource source,
               const std::vector<unsigned char>& pixels) {
  const std::size_t rowBytes = static_cast<std::size_t>(side) * 3;
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, 3, side, side, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  std::vector<GLuint> buffers;
  const int bands = (side + bandRows - 1) / bandRows;
  if (source == BandSource::BufferFilled) {
    buffers.assign(static_cast<std::size_t>(bands), 0);
    glGenBuffers(bands, buffers.data());
    for (int b = 0; b < bands; ++b) {
      const int y = b * bandRows;
      const int rows = std::min(bandRows, side - y);
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[b]);
      glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(rowBytes * rows),
                   pixels.data() + rowBytes * y, GL_STATIC_DRAW);
    }
  }
  GLuint stream = 0;
  if (source == BandSource::BufferCopied) glGenBuffers(1, &stream);
  glFinish();
  const Clock::time_point start = Clock::now();
  for (int b = 0; b < bands; ++b) {
    const int y = b * bandRows;
    const int rows = std::min(bandRows, side - y);
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(rows);
    const unsigned char* from = pixels.data() + rowBytes * y;
    if (source == BandSource::Client) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, side, rows, GL_RGB, GL_UNSIGNED_BYTE, from);
      continue;
    }
    if (source == BandSource::BufferCopied) {
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, stream);
      glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
      void* map = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes),
                                   GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
      std::memcpy(map, from, bytes);
      glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER);
    } else {
      glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffers[b]);
    }
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, side, rows, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
  }
  glFinish();
  const double ms = msSince(start);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  if (stream != 0) glDeleteBuffers(1, &stream);
  if (!buffers.empty()) glDeleteBuffers(bands, buffers.data());
  glDeleteTextures(1, &texture);
  return ms;
}

void pixelBufferObjects(int reps) {
  std::printf("\n## Bands from client memory and through pixel buffer objects\n\n");
  std::printf("A level's rows in bands of about a quarter of upload(4.0)'s budget (1 ms at\n");
  std::printf("1.7 GB/s), into storage made beforehand; median of %d, the three taking turns.\n\n",
              reps);
  std::printf(
      "| level | rows a band | client memory ms | buffer object, copied in, ms | "
      "buffer object, filled beforehand, ms |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (GLsizei side : {2048, 4096}) {
    const int bandRows = static_cast<int>((1700u << 10) / (static_cast<unsigned>(side) * 3));
    std::vector<unsigned char> pixels(static_cast<std::size_t>(side) * side * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7);
    std::vector<double> ms[3];
    for (int rep = 0; rep < reps; ++rep)
      for (int k = 0; k < 3; ++k) {
        const int which = (k + rep) % 3;
        ms[which].push_back(bandsMs(side, bandRows, static_cast<BandSource>(which), pixels));
      }
    std::printf("| %dx%d RGB | %d | %.1f | %.1f | %.1f |\n", side, side, bandRows, median(ms[0]),
                median(ms[1]), median(ms[2]));
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

void printLoop(const char* title, const LoopResult& r, double slowestLargeAllocation) {
  std::vector<double> active;
  for (const Frame& f : r.frames)
    if (f.steps > 0) active.push_back(f.uploadMs);
  std::vector<double> sorted = active;
  std::sort(sorted.begin(), sorted.end());
  // Each allocation is a step the GL cannot divide: as many of the longest
  // frames are set aside.
  std::vector<double> rest(
      sorted.begin(),
      sorted.end() -
          std::min<std::ptrdiff_t>(r.allocations, static_cast<std::ptrdiff_t>(sorted.size())));
  const double maxMs = sorted.empty() ? 0 : sorted.back();
  const double p99Rest = quantile(rest, 0.99);
  const double maxRest = rest.empty() ? 0 : rest.back();
  const double frameCap = kFrameTargetMs + slowestLargeAllocation;
  std::printf("\n## %s\n\n", title);
  std::printf(
      "%zu frames, %zu uploaded something, %ld level allocations; %.0f ms from the "
      "first submit to the last texture; scene draw %.2f ms a frame (median)\n",
      r.frames.size(), active.size(), r.allocations, r.wallMs, r.drawMs);
  std::printf(
      "The GL thread: %.0f ms in upload() (%.1f of it in calls with nothing to do), %.0f ms "
      "drawing\n\n",
      r.uploadTotalMs, r.idleUploadMs, r.drawTotalMs);
  std::printf("| upload(%.1f) per frame that uploaded | ms | target |\n|---|---:|---|\n",
              kBudgetMs);
  std::printf("| median | %.2f | |\n", median(active));
  std::printf("| 99th percentile | %.2f | |\n", quantile(active, 0.99));
  std::printf("| max | %.2f | <= %.1f + %.1f (slowest 4096 x 4096 allocation) = %.1f: %s |\n",
              maxMs, kFrameTargetMs, slowestLargeAllocation, frameCap,
              maxMs <= frameCap ? "met" : "MISSED");
  std::printf("| 99th percentile, the %ld longest set aside | %.2f | <= %.1f: %s |\n",
              r.allocations, p99Rest, kFrameTargetMs, p99Rest <= kFrameTargetMs ? "met" : "MISSED");
  std::printf("| max, the %ld longest set aside | %.2f | |\n", r.allocations, maxRest);
  // What a frame took beyond its allocations, as the loader timed them.
  double beyond = 0;
  for (const Frame& f : r.frames) beyond = std::max(beyond, f.uploadMs - f.allocationMs);
  std::printf("| max of a frame less its allocations' own time | %.2f | <= %.1f: %s |\n", beyond,
              kFrameTargetMs, beyond <= kFrameTargetMs ? "met" : "MISSED");
  std::printf("\nThe ten longest frames (ms; allocations in them, their ms):");
  std::vector<Frame> longest = r.frames;
  std::sort(longest.begin(), longest.end(),
            [](const Frame& a, const Frame& b) { return a.uploadMs > b.uploadMs; });
  for (std::size_t i = 0; i < longest.size() && i < 10; ++i)
    std::printf(" %.1f (%ld, %.1f)", longest[i].uploadMs, longest[i].allocations,
                longest[i].allocationMs);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const tavix_bench::Arguments args = tavix_bench::readArguments(argc, argv, 1);  // async, batch
  const std::string& dir = args.images;
  const int reps = args.reps;
  const std::string peak = args.peak.empty() ? "" : args.peak[0];
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 2;
  }
  const std::vector<std::string> files = makeFiles(dir);
  Scene scene;
  if (!scene.make()) {
    std::fprintf(stderr, "no framebuffer object\n");
    return 2;
  }

  if (!peak.empty()) {  // one contender alone, for its peak resident memory
    if (peak == "batch") {
      if (batchRun(files) < 0) return 3;
    } else if (!renderLoop(files, scene, false).ok) {
      return 3;
    }
    std::printf("%zu\n", tavix_test::peakResidentBytes() / 1024);
    return 0;
  }

  double loadAverage[3] = {0, 0, 0};
  getloadavg(loadAverage, 3);
  std::printf(
      "%ld cores, GL_RENDERER %s, load average %.1f; %d files of 2048x2048 RGB and %d of "
      "4096x4096 RGB, %d worker threads, upload(%.1f)\n",
      sysconf(_SC_NPROCESSORS_ONLN), reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
      loadAverage[0], kSmallFiles, kLargeFiles, kThreads, kBudgetMs);

  // The GL's own allocation times: alone, before and after the loops, and
  // in the paced loop between its frames.
  AllocationSampler alone;
  AllocationSampler inLoop;
  for (int i = 0; i < 6; ++i) {
    alone.sample(2048);
    alone.sample(4096);
  }
  alone.done();

  // Warm the file cache and the driver.
  batchRun(files);

  const LoopResult paced = renderLoop(files, scene, true, &inLoop);
  scene.dropTextures();
  inLoop.done();

  std::vector<double> asyncMs;
  std::vector<double> batchMs;
  for (int rep = 0; rep < reps; ++rep) {
    for (int k = 0; k < 2; ++k) {
      if ((k + rep) % 2 == 0) {
        const LoopResult r = renderLoop(files, scene, false);
        scene.dropTextures();
        asyncMs.push_back(r.ok ? r.wallMs : -1);
      } else {
        batchMs.push_back(batchRun(files));
      }
    }
  }
  const LoopResult unpaced = renderLoop(files, scene, false);
  scene.dropTextures();

  for (int i = 0; i < 6; ++i) {
    alone.sample(2048);
    alone.sample(4096);
  }
  alone.done();
  auto slowest = [](const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
  };
  const double slowest4096 = std::max(slowest(alone.ms4096), slowest(inLoop.ms4096));
  std::printf(
      "\n## The GL's own allocation of a level's storage (glTexImage2D, no pixels, fresh "
      "objects)\n\n");
  std::printf(
      "| level | alone: samples, median ms, slowest ms | in the paced loop, the workers "
      "decoding: samples, median ms, slowest ms |\n|---|---|---|\n");
  std::printf("| 2048x2048 RGB | %zu, %.1f, %.1f | %zu, %.1f, %.1f |\n", alone.ms2048.size(),
              median(alone.ms2048), slowest(alone.ms2048), inLoop.ms2048.size(),
              median(inLoop.ms2048), slowest(inLoop.ms2048));
  std::printf("| 4096x4096 RGB | %zu, %.1f, %.1f | %zu, %.1f, %.1f |\n", alone.ms4096.size(),
              median(alone.ms4096), slowest(alone.ms4096), inLoop.ms4096.size(),
              median(inLoop.ms4096), slowest(inLoop.ms4096));

  printLoop("Paced: 60 Hz, draw, upload(4.0), sleep to the next tick", paced, slowest4096);
  printLoop("Unpaced: draw, upload(4.0), no sleep (its last run)", unpaced, slowest4096);

  const double a = median(asyncMs);
  const double b = median(batchMs);
  std::printf("\n## Unpaced against bindPngTextures (%d threads), %d runs each taking turns\n\n",
              kThreads, reps);
  std::printf("| contender | median ms | runs ms | peak MB |\n|---|---:|---|---:|\n");
  auto runs = [](const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += (s.empty() ? "" : ", ") + std::to_string(static_cast<int>(x + 0.5));
    return s;
  };
  const double asyncPeak = tavix_bench::contenderPeakMb(argv[0], dir, "async");
  const double batchPeak = tavix_bench::contenderPeakMb(argv[0], dir, "batch");
  std::printf("| AsyncLoader, unpaced loop | %.0f | %s | %.0f |\n", a, runs(asyncMs).c_str(),
              asyncPeak);
  std::printf("| bindPngTextures | %.0f | %s | %.0f |\n", b, runs(batchMs).c_str(), batchPeak);
  const double image = 4096.0 * 4096.0 * 3.0 / (1024.0 * 1024.0);  // MB as childPeakMb counts them
  std::printf(
      "\nTime: %.2f times the batch's (target <= %.2f: %s). Peak: %.0f MB over the batch's "
      "(target <= one image, %.0f MB: %s).\n",
      a / b, kUnpacedTarget, a / b <= kUnpacedTarget ? "met" : "MISSED", asyncPeak - batchPeak,
      image, asyncPeak - batchPeak <= image ? "met" : "MISSED");

  pixelBufferObjects(std::max(reps, 5));
  return 0;
}
