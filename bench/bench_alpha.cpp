// Alpha synthesis alone: every synthesised mode converting a 4096 x 4096 RGB
// buffer to RGBA, against a memcpy of the output's size into a freshly
// allocated buffer (which pays the same page faults as the conversion's own
// fresh output). Prints the median of several runs per mode.
//
//   build/bench/bench_alpha [reps]      (default 9)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/stages.h"

namespace {

constexpr std::size_t kSide = 4096;
constexpr std::size_t kPixels = kSide * kSide;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Photo-like content: smooth gradients and soft shapes with sensor-like
// noise, dark shadows (some pure black, so the colour key matches now and
// then) and blown-out highlights, so every clamp is taken in places and
// branches are neither always nor never taken.
std::vector<unsigned char> photoLike() {
  std::vector<unsigned char> rgb(kPixels * 3);
  unsigned seed = 2463534242u;
  for (std::size_t y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < kSide; ++x) {
      const double u = static_cast<double>(x) / kSide;
      const double v = static_cast<double>(y) / kSide;
      const double light = 0.5 + 0.5 * std::sin(6.0 * u + 2.0 * std::cos(5.0 * v)) *
                                     std::cos(4.0 * v - 3.0 * u);
      const double base[3] = {light * (0.9 + 0.3 * u), light * (0.8 + 0.2 * std::sin(9.0 * v)),
                              light * (1.1 - 0.6 * u)};
      for (int c = 0; c < 3; ++c) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const double noise = static_cast<double>(seed % 17) - 8.0;
        double value = base[c] * 300.0 - 30.0 + noise;  // below 0 and above 255 in places
        value = std::min(255.0, std::max(0.0, value));
        rgb[(y * kSide + x) * 3 + static_cast<std::size_t>(c)] = static_cast<unsigned char>(value);
      }
    }
  }
  return rgb;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

struct Mode {
  const char* name;
  tavix::AlphaMode mode;
};

// A callback a program might pass: alpha from the green sample.
std::uint8_t greenAsAlpha(std::uint8_t, std::uint8_t green, std::uint8_t) { return green; }

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::vector<unsigned char> rgb = photoLike();
  const std::size_t outBytes = kPixels * 4;
  std::vector<unsigned char> source(outBytes, 77);  // memcpy's source, already resident

  const Mode modes[] = {
      {"ALPHA_COLOR_KEY", tavix::ALPHA_COLOR_KEY},
      {"ALPHA_SUM", tavix::ALPHA_SUM},
      {"ALPHA_SUM_HALF", tavix::ALPHA_SUM_HALF},
      {"ALPHA_SUM_THIRD", tavix::ALPHA_SUM_THIRD},
      {"ALPHA_SQUARES", tavix::ALPHA_SQUARES},
      {"ALPHA_SQUARES_HALF", tavix::ALPHA_SQUARES_HALF},
      {"ALPHA_SQUARES_THIRD", tavix::ALPHA_SQUARES_THIRD},
      {"ALPHA_MAGNITUDE", tavix::ALPHA_MAGNITUDE},
      {"ALPHA_FROM_CALLBACK (default)", tavix::ALPHA_FROM_CALLBACK},
      {"ALPHA_FROM_CALLBACK (green)", tavix::ALPHA_FROM_CALLBACK},
  };
  constexpr std::size_t kModes = sizeof modes / sizeof modes[0];
  std::vector<double> copyMs;
  std::vector<std::vector<double>> modeMs(kModes);
  unsigned checksum = 0;

  // Rounds interleave the copy and every mode, so drift in the machine's
  // speed touches all of them alike.
  for (int rep = 0; rep < reps; ++rep) {
    {
      const auto start = Clock::now();
      unsigned char* copy = static_cast<unsigned char*>(std::malloc(outBytes));
      std::memcpy(copy, source.data(), outBytes);
      copyMs.push_back(msSince(start));
      checksum += copy[outBytes / 2];
      std::free(copy);
    }
    for (std::size_t m = 0; m < kModes; ++m) {
      tavix::setAlphaCallback(m == kModes - 1 ? greenAsAlpha : nullptr);
      const auto start = Clock::now();
      tavix::detail::Buffer out = tavix::detail::synthesizeAlpha(rgb.data(), kPixels, modes[m].mode);
      modeMs[m].push_back(msSince(start));
      if (!out) {
        std::fprintf(stderr, "out of memory\n");
        return 1;
      }
      checksum += out.get()[outBytes / 2 + 3];
    }
  }

  const double copy = median(copyMs);
  const double mib = static_cast<double>(outBytes) / (1024.0 * 1024.0);
  std::printf("alpha synthesis, %zu x %zu RGB -> RGBA (%.0f MiB out), median of %d\n", kSide, kSide,
              mib, reps);
  std::printf("%-30s %9s %11s %9s\n", "mode", "ms", "MiB/s out", "x memcpy");
  std::printf("%-30s %9.2f %11.0f %9.2f\n", "memcpy into fresh buffer", copy, mib / copy * 1000.0,
              1.0);
  for (std::size_t m = 0; m < kModes; ++m) {
    const double ms = median(modeMs[m]);
    std::printf("%-30s %9.2f %11.0f %9.2f\n", modes[m].name, ms, mib / ms * 1000.0, ms / copy);
  }
  std::printf("(checksum %u)\n", checksum);
  return 0;
}
