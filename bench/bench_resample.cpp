// resampleNearest beside GLU's gluScaleImage on the same buffers, and beside
// a plain memcpy of the destination bytes into a freshly allocated buffer.
// Every run allocates its destination anew, as the loader does, and the
// figure is the median of several runs.
//   build/bench/bench_resample [reps]
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_context.h"
#include "core/stages.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping work whose result is never read.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

// Returns the middle of the sorted times; for an even count that is the upper of the middle two,
// so 4 runs give the third smallest. reps must be at least 1, or there is no element to return.
template <typename F>
double medianMs(int reps, F&& run) {
  std::vector<double> ms;
  run();  // warm-up: code, source pages and the allocator
  for (int r = 0; r < reps; ++r) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

struct Case {
  const char* name;
  int bpp;
  int srcWidth, srcHeight, dstWidth, dstHeight;
};

void runCase(const Case& c, int reps) {
  // Widening the first factor makes the whole product std::size_t arithmetic, not int.
  const std::size_t srcBytes = std::size_t(c.srcWidth) * c.srcHeight * c.bpp;
  const std::size_t dstBytes = std::size_t(c.dstWidth) * c.dstHeight * c.bpp;
  std::vector<unsigned char> src(srcBytes);
  // An xorshift state must not be zero, since zero would only produce zeros.
  std::uint32_t seed = 2463534242u;
  for (auto& b : src) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    b = static_cast<unsigned char>(seed);
  }
  // Filled here, so the timed memcpy does not pay for the first touch of its source.
  std::vector<unsigned char> copySource(dstBytes, 0x5a);

  const double resample = medianMs(reps, [&] {
    auto* dst = static_cast<unsigned char*>(std::malloc(dstBytes));
    tavix::detail::resampleNearest(c.bpp, src.data(), c.srcWidth, c.srcHeight, dst, c.dstWidth,
                                   c.dstHeight);
    // Must stand before free: it makes the written bytes count as used while the buffer is still
    // alive.
    keep(dst);
    std::free(dst);
  });
  const double copy = medianMs(reps, [&] {
    auto* dst = static_cast<unsigned char*>(std::malloc(dstBytes));
    std::memcpy(dst, copySource.data(), dstBytes);
    keep(dst);
    std::free(dst);
  });
  const GLenum format = c.bpp == 4 ? GL_RGBA : GL_RGB;
  GLint gluResult = 0;
  // Runs a third as often, but at least once: 15 gives 5, and 2 gives 1. gluResult keeps the
  // status of the last run, where 0 means success.
  const double glu = medianMs(std::max(1, reps / 3), [&] {
    auto* dst = static_cast<unsigned char*>(std::malloc(dstBytes));
    gluResult = gluScaleImage(format, c.srcWidth, c.srcHeight, GL_UNSIGNED_BYTE, src.data(),
                              c.dstWidth, c.dstHeight, GL_UNSIGNED_BYTE, dst);
    keep(dst);
    std::free(dst);
  });

  // Decimal megabytes, so dividing by milliseconds and multiplying by 1e3 gives MB/s: 3.1 MB in 2
  // ms is 1550 MB/s.
  const double mb = double(dstBytes) / 1e6;
  std::printf("%s: %dx%d -> %dx%d, %d bytes/pixel, %.1f MB of destination\n", c.name, c.srcWidth,
              c.srcHeight, c.dstWidth, c.dstHeight, c.bpp, mb);
  std::printf("  resampleNearest  %9.3f ms  %8.0f MB/s\n", resample, mb / resample * 1e3);
  std::printf("  memcpy           %9.3f ms  %8.0f MB/s\n", copy, mb / copy * 1e3);
  std::printf("  gluScaleImage    %9.3f ms  %8.0f MB/s%s\n", glu, mb / glu * 1e3,
              gluResult == 0 ? "" : "  (gluScaleImage failed)");
  // Both sides write the same number of bytes, so the throughput ratio is simply the inverse ratio
  // of the times.
  std::printf("  throughput vs gluScaleImage: %.1fx (target >= 10x)   time vs memcpy: %.2fx "
              "(target <= 2x)\n",
              glu / resample, resample / copy);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // gluScaleImage reads the pixel store state from GL, so it needs a current context although it
  // draws nothing.
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless GL context\n");
    return 1;
  }
  // GLU applies pack alignment to the destination and unpack alignment to the source. A value of 1
  // matches the tightly packed buffers at any width.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::printf("median of %d runs (gluScaleImage: %d), destination allocated afresh each run\n",
              reps, std::max(1, reps / 3));
  // Both cases enlarge to the next powers of two: 1000 and 700 both become 1024, 4000 and 3000
  // both become 4096.
  runCase({"RGB", 3, 1000, 700, 1024, 1024}, reps);
  runCase({"RGBA", 4, 4000, 3000, 4096, 4096}, reps);
  return 0;
}
