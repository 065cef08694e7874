// What the benchmarks that compare contenders share: their command line,
// the clock, medians, contenders timed interleaved, and each contender's
// peak memory measured alone in a child process.
#ifndef TAVIX_BENCH_SUPPORT_H
#define TAVIX_BENCH_SUPPORT_H

#include <tavix/loader.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "memory_probe.h"

namespace tavix_bench {

// The command line such a benchmark takes:
//   --reps N      runs of each contender (at least 1)
//   --images DIR  where its picture files are made and kept
//   --mode M      one mipmap mode in place of the benchmark's own list
//   --peak V...   run one contender alone and print its peak (the child
//                 mode of contenderPeakMb), named by `peakValues` words
struct Arguments {
  int reps = 5;
  std::string images = "bench-images";
  std::vector<tavix::MipmapMode> modes = {0, tavix::MIP_BUILD_AVERAGED};
  std::vector<std::string> peak;  // empty unless --peak
};

inline Arguments readArguments(int argc, char** argv, std::size_t peakValues) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--reps" && i + 1 < argc) {
      out.reps = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--images" && i + 1 < argc) {
      out.images = argv[++i];
    } else if (a == "--mode" && i + 1 < argc) {
      out.modes = {std::atoi(argv[++i])};
    } else if (a == "--peak" && static_cast<std::size_t>(argc - 1 - i) >= peakValues) {
      out.peak.assign(argv + i + 1, argv + i + 1 + peakValues);
      i += static_cast<int>(peakValues);
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The middle value (of an even count, the upper of the two); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `count` contenders `reps` times each, rep by rep, the order rotating
// by one every rep so that drift in the machine falls on all of them alike:
// run(k) runs contender k and says whether it worked; its wall time in ms
// goes to ms[k]. Stops at the first run that fails and returns that
// contender's index; -1 once every run worked.
template <typename Run>
long timeInterleaved(std::size_t count, int reps, Run&& run, std::vector<std::vector<double>>& ms) {
  ms.assign(count, {});
  for (int rep = 0; rep < reps; ++rep)
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t k = (j + static_cast<std::size_t>(rep)) % count;
      const Clock::time_point start = Clock::now();
      if (!run(k)) return static_cast<long>(k);
      ms[k].push_back(msSince(start));
    }
  return -1;
}

// The peak resident memory, in MB, of this benchmark (`self`, its argv[0])
// run again as `self --images 'dir' --peak peakArguments`: a mode that runs
// one contender alone and prints its peak in kB (see
// tavix_test::childPeakMb).
inline double contenderPeakMb(const char* self, const std::string& dir,
                              const std::string& peakArguments) {
  return tavix_test::childPeakMb(std::string(self) + " --images '" + dir + "' --peak " +
                                 peakArguments);
}

}  // namespace tavix_bench

#endif
