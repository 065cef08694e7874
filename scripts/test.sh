#!/usr/bin/env bash
# Builds tavix with warnings as errors and runs every test, then builds and
# runs the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer with leak detection on, the tests of the loads
# on worker threads (batches, cube maps, arrays) under ThreadSanitizer, and
# fuzzes the loader for about a minute (scripts/fuzz.sh).
#   scripts/test.sh            every run
#   TAVIX_SKIP_SANITIZERS=1    no sanitizer run
#   TAVIX_FUZZ_SECONDS=N       fuzz for N seconds (default 60; 0 skips it)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

jobs="$(nproc)"

echo "== build (warnings as errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVIX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs")

if [ -z "${TAVIX_SKIP_SANITIZERS:-}" ]; then
  echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVIX_WERROR=ON \
    -DTAVIX_SANITIZE=address,undefined -DTAVIX_BUILD_BENCH=OFF -DTAVIX_TEST_PACKAGE=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  echo "== tests under the sanitizers"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  (cd build-asan && ctest --output-on-failure -j "$jobs")

  echo "== build (ThreadSanitizer, the tests with worker threads)"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_WERROR=ON \
    -DTAVIX_SANITIZE=thread -DTAVIX_BUILD_BENCH=OFF -DTAVIX_BUILD_DEMO=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target batch_test batch_recording_test cube_array_test
  echo "== the tests with worker threads under ThreadSanitizer"
  # LP_NUM_THREADS=0: llvmpipe draws and generates mipmaps on the calling
  # thread, so that its own (uninstrumented) rasterizer threads, which
  # ThreadSanitizer reports as racing, never start.
  (cd build-tsan && LP_NUM_THREADS=0 ctest --output-on-failure -j "$jobs" \
    -R 'Batch|Layered|CurrentGlTest|CubeArray')
fi
fuzz_seconds="${TAVIX_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
  bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
fi
echo "== all tests passed"
