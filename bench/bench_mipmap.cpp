// The averaged mipmap chain of a 4096 x 4096 RGBA and RGB image on the real
// (headless, software) GL, beside GLU's gluBuild2DMipmaps, glGenerateMipmap
// and the floor: the same levels uploaded from buffers made beforehand. Then
// the halving alone (every level, no upload) beside a memcpy of the whole
// chain's bytes (level 0 included: the bytes the halving reads). Each figure is the median of several repetitions, the contenders
// taking turns within each repetition.
//   bench_mipmap [repetitions]   (default 9)
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>
#include <EGL/egl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl_context.h"
#include "core/stages.h"
#include "gl/upload.h"

namespace {

using Clock = std::chrono::steady_clock;

// A power of two halves evenly down to 1: 4096 takes 12 halvings, so the chain has 13 levels with
// level 0.
constexpr int kSide = 4096;

// The CPU contenders store one byte of their result here. A volatile write has to be carried out,
// so the byte has to be computed.
volatile unsigned char sink;

struct Level {
  int width;
  int height;
  std::vector<unsigned char> bytes;
};

// Takes a copy, so sorting leaves the caller's times in run order. An even count averages the
// middle pair: 1, 2, 4, 9 gives 3. The vector must not be empty, which main ensures by running at
// least one repetition.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs f with a fresh texture object bound and returns the time until the GL
// has finished; the texture is deleted outside the timing.
double timeUpload(const std::function<void()>& f) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Drains commands still queued, so that earlier work is not charged to f.
  glFinish();
  const Clock::time_point start = Clock::now();
  f();
  // GL calls may return before their work is done; waiting here brings that work into the measured
  // time.
  glFinish();
  const double ms = millisecondsSince(start);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(1, &texture);
  return ms;
}

// One competitor. run does its own timing and returns milliseconds, so each contender decides what
// lies inside the measured span; times gains one entry per repetition.
struct Contender {
  const char* name;
  std::function<double()> run;
  std::vector<double> times;
};

// Needs a current GL context and a non-null generateMipmap. The lambdas below capture locals by
// reference, so pixels and levels must keep their storage until the last run.
void benchImage(int components, int repetitions, PFNGLGENERATEMIPMAPPROC generateMipmap) {
  const GLenum format = components == 4 ? GL_RGBA : GL_RGB;
  const std::size_t bytes = static_cast<std::size_t>(kSide) * kSide * components;
  std::vector<unsigned char> pixels(bytes);
  // A fixed seed per component count gives the same noise in every run of the program.
  unsigned seed = 2024u + static_cast<unsigned>(components);
  for (unsigned char& b : pixels) {
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the lowest bits of such a generator repeat after very few
    // steps.
    b = static_cast<unsigned char>(seed >> 16);
  }

  // The levels below level 0, made once for the floor and the memcpy.
  std::vector<Level> levels;
  // Counts the levels below level 0 only: 22369620 bytes for RGBA, about 21.3 MiB beside the 64
  // MiB of level 0.
  std::size_t chainBytes = 0;
  {
    int w = kSide, h = kSide;
    const unsigned char* src = pixels.data();
    while (w > 1 || h > 1) {
      // Rounds up, so a side of 1 stays 1 while the other side is still being halved.
      const int nw = (w + 1) / 2, nh = (h + 1) / 2;
      Level l{nw, nh, std::vector<unsigned char>(static_cast<std::size_t>(nw) * nh * components)};
      tavix::detail::halveImage(components, w, h, src, l.bytes.data(), true);
      levels.push_back(std::move(l));
      // The source has to be taken from the stored level: l has just been moved from and no longer
      // holds the bytes.
      src = levels.back().bytes.data();
      w = nw;
      h = nh;
      chainBytes += levels.back().bytes.size();
    }
  }
  // The whole chain, level 0 included: the bytes the halving reads.
  std::vector<unsigned char> chainCopySource(pixels);
  for (const Level& l : levels)
    chainCopySource.insert(chainCopySource.end(), l.bytes.begin(), l.bytes.end());

  const unsigned char* level0 = pixels.data();
  // The order matters: the ratios at the end pick these contenders by index, 0 to 3.
  std::vector<Contender> uploads = {
      {"uploadMipmapChain (averaged)",
       [&] {
         return timeUpload([&] {
           tavix::detail::uploadMipmapChain(components, kSide, kSide, format, level0, true);
         });
       },
       {}},
      {"gluBuild2DMipmaps",
       [&] {
         return timeUpload([&] {
           gluBuild2DMipmaps(GL_TEXTURE_2D, components, kSide, kSide, format, GL_UNSIGNED_BYTE,
                             level0);
         });
       },
       {}},
      {"glTexImage2D + glGenerateMipmap",
       [&] {
         return timeUpload([&] {
           // The bare component count serves as internal format, the legacy form in which 3 means
           // RGB and 4 means RGBA.
           glTexImage2D(GL_TEXTURE_2D, 0, components, kSide, kSide, 0, format, GL_UNSIGNED_BYTE,
                        level0);
           // Builds the lower levels from level 0, so it must follow the upload of that level.
           generateMipmap(GL_TEXTURE_2D);
         });
       },
       {}},
      {"uploads alone (floor)",
       [&] {
         return timeUpload([&] {
           glTexImage2D(GL_TEXTURE_2D, 0, components, kSide, kSide, 0, format, GL_UNSIGNED_BYTE,
                        level0);
           // levels[0] holds the first halving, hence GL level 1; the loop ends with the 1 x 1
           // image as level 12.
           GLint level = 1;
           for (const Level& l : levels)
             glTexImage2D(GL_TEXTURE_2D, level++, components, l.width, l.height, 0, format,
                          GL_UNSIGNED_BYTE, l.bytes.data());
         });
       },
       {}},
  };
  // The halving as the chain does it: level 1 from level 0 into the scratch
  // buffer, every later level in place.
  auto halveAll = [&](unsigned char* scratch) {
    int w = kSide, h = kSide;
    const unsigned char* src = level0;
    // Stops when halveImage returns false. The first pass reads level0 and writes elsewhere, so
    // the source pixels survive for the next repetition; after it, src and scratch are the same
    // buffer.
    while (tavix::detail::halveImage(components, w, h, src, scratch, true)) {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      src = scratch;
    }
    sink = scratch[0];
  };
  // Every level row by row, as the streaming chain makes them, into buffers
  // already touched: the classic averaging, or linear light.
  std::vector<unsigned char> touchedLevels(chainBytes, 1);
  // Lays the levels one after another in touchedLevels, whose size is exactly their sum, so dst
  // ends just past the last byte.
  auto halveRows = [&](bool linear) {
    int w = kSide, h = kSide;
    const unsigned char* src = level0;
    unsigned char* dst = touchedLevels.data();
    while (w > 1 || h > 1) {
      const int nw = (w + 1) / 2, nh = (h + 1) / 2;
      const std::size_t in = static_cast<std::size_t>(w) * components;
      const std::size_t out = static_cast<std::size_t>(nw) * components;
      for (int y = 0; y < nh; ++y) {
        const unsigned char* upper = src + in * (2 * static_cast<std::size_t>(y));
        // With an odd height the last row has no partner and is paired with itself. A height of 5
        // gives 3 rows, the third from row 4 twice. At this image size no halved level has an odd
        // height.
        const unsigned char* lower = 2 * y + 1 < h ? upper + in : upper;
        if (linear)
          tavix::detail::halveRowLinear(components, 1, false, w, upper, lower, dst + out * y, false);
        else
          tavix::detail::halveRow(components, 1, w, upper, lower, dst + out * y, true, false);
      }
      // The level just written becomes the next source, so src must be set before dst moves on.
      src = dst;
      dst += out * nh;
      w = nw;
      h = nh;
    }
    sink = touchedLevels[0];
  };
  // Level 1 is the largest level written, 16 MiB for RGBA, so a buffer of its size holds each
  // later one too.
  const std::size_t scratchBytes = levels.front().bytes.size();
  const std::size_t copyBytes = chainCopySource.size();
  // Buffers written once before timing: the same work without first-touch
  // page faults, for reference.
  std::vector<unsigned char> touchedScratch(scratchBytes, 1), touchedCopy(copyBytes, 1);
  // Indexed by position in the ratios below, like the uploads: 0 against 1, 2 against 3, and 5
  // against 4.
  std::vector<Contender> cpu = {
      {"halving alone (all levels)",
       [&] {
         // The clock starts before malloc, so allocation and the first touch of fresh pages count,
         // as they do for the memcpy below.
         const Clock::time_point start = Clock::now();
         unsigned char* scratch = static_cast<unsigned char*>(std::malloc(scratchBytes));
         halveAll(scratch);
         std::free(scratch);
         return millisecondsSince(start);
       },
       {}},
      {"memcpy of the chain's bytes",
       [&] {
         const Clock::time_point start = Clock::now();
         unsigned char* fresh = static_cast<unsigned char*>(std::malloc(copyBytes));
         std::memcpy(fresh, chainCopySource.data(), copyBytes);
         sink = fresh[copyBytes - 1];
         std::free(fresh);
         return millisecondsSince(start);
       },
       {}},
      {"  halving, scratch already touched",
       [&] {
         const Clock::time_point start = Clock::now();
         halveAll(touchedScratch.data());
         return millisecondsSince(start);
       },
       {}},
      {"  memcpy, buffer already touched",
       [&] {
         const Clock::time_point start = Clock::now();
         std::memcpy(touchedCopy.data(), chainCopySource.data(), copyBytes);
         sink = touchedCopy[copyBytes - 1];
         return millisecondsSince(start);
       },
       {}},
      {"halving row by row, classic",
       [&] {
         const Clock::time_point start = Clock::now();
         halveRows(false);
         return millisecondsSince(start);
       },
       {}},
      {"halving row by row, linear light",
       [&] {
         const Clock::time_point start = Clock::now();
         halveRows(true);
         return millisecondsSince(start);
       },
       {}},
  };

  // The rows are tightly packed. At the default alignment of 4, GL would expect the 6-byte rows of
  // the 2 x 2 RGB level to be padded to 8.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (Contender& c : uploads) c.run();  // warm up the driver's paths once
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t i = 0; i < uploads.size(); ++i) {
      // Each repetition starts one contender later: with four uploads, r = 1 runs 1, 2, 3, 0. No
      // contender is thus tied to the first place.
      Contender& c = uploads[(i + static_cast<std::size_t>(r)) % uploads.size()];
      c.times.push_back(c.run());
    }
    for (std::size_t i = 0; i < cpu.size(); ++i) {
      Contender& c = cpu[(i + static_cast<std::size_t>(r)) % cpu.size()];
      c.times.push_back(c.run());
    }
  }
  // GL keeps an error flag until it is read, so one check after the runs is enough; the figures
  // are printed all the same.
  if (glGetError() != GL_NO_ERROR) std::printf("  (a GL error was raised)\n");

  std::printf("%dx%d %s, chain %.1f MiB (level 0 %.1f MiB), %d repetitions (median ms)\n", kSide,
              kSide, components == 4 ? "RGBA" : "RGB", (bytes + chainBytes) / 1048576.0,
              bytes / 1048576.0, repetitions);
  for (const Contender& c : uploads) std::printf("  %-36s %8.2f\n", c.name, median(c.times));
  for (const Contender& c : cpu) std::printf("  %-36s %8.2f\n", c.name, median(c.times));
  const double chain = median(uploads[0].times), glu = median(uploads[1].times),
               generate = median(uploads[2].times), floor = median(uploads[3].times),
               halving = median(cpu[0].times), copy = median(cpu[1].times);
  auto verdict = [](bool met) { return met ? "met" : "MISSED"; };
  // The verdict uses the unrounded times: a ratio of 1.1004 prints as 1.100 and still counts as
  // missed.
  std::printf("  chain / floor             %5.3f  (target <= 1.10: %s)\n", chain / floor,
              verdict(chain <= 1.10 * floor));
  std::printf("  gluBuild2DMipmaps / chain %5.3f  (target >= 1.15: %s)\n", glu / chain,
              verdict(glu >= 1.15 * chain));
  std::printf("  glGenerateMipmap / chain  %5.3f  (target >= 1.00: %s)\n", generate / chain,
              verdict(generate >= chain));
  std::printf("  halving / memcpy          %5.3f  (target <= 2.00: %s)\n", halving / copy,
              verdict(halving <= 2 * copy));
  std::printf("  the same, touched buffers %5.3f\n", median(cpu[2].times) / median(cpu[3].times));
  // Both row-by-row contenders write into the same touched buffer, so their ratio is free of
  // allocation cost.
  const double linear = median(cpu[5].times) / median(cpu[4].times);
  std::printf("  linear light / classic    %5.3f  (target <= 3.00: %s)\n", linear,
              verdict(linear <= 3.0));
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which max raises to 1, so there is a time to take
  // the median of.
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!tavix_test::ensureGlContext()) {
    std::fprintf(stderr, "no headless EGL context\n");
    return 1;
  }
  // Looked up at run time, after the context has been made current.
  auto generateMipmap =
      reinterpret_cast<PFNGLGENERATEMIPMAPPROC>(eglGetProcAddress("glGenerateMipmap"));
  if (!generateMipmap) {
    std::fprintf(stderr, "no glGenerateMipmap\n");
    return 1;
  }
  std::printf("GL: %s, %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
              reinterpret_cast<const char*>(glGetString(GL_VERSION)));
  benchImage(4, repetitions, generateMipmap);
  benchImage(3, repetitions, generateMipmap);
  // A missed target is only printed; the exit status stays 0.
  return 0;
}
