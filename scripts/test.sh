#!/usr/bin/env bash
# Builds tavix with warnings as errors and runs every test, builds the
# OpenGL ES build (shared) and runs its tests in an ES context after
# checking that nothing of it links libGL, builds the core alone
# (TAVIX_GL_API=NONE) and runs its tests after checking that nothing of it
# links a GL library, then builds and runs the whole
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer with
# leak detection on, the threaded tests (the batch, cube maps and arrays,
# streamed loads decoding on a worker, the async queue) under
# ThreadSanitizer, and fuzzes the loader for about a minute in one process,
# then for a third of that in two (scripts/fuzz.sh, the second time in
# libFuzzer's fork mode). After the first build it checks the documentation:
# every C++ block compiled against the headers (scripts/check-docs.sh), the
# links between the pages, and the performance chart drawn from
# docs/bench/bench_load.txt, so that its script cannot rot. The sanitizer
# builds are clang's (the first build is GCC's), so that both compilers
# build everything with warnings as errors. Then scripts/windows.sh builds
# tavix for Windows with MinGW-w64 and runs its tests under Wine.
#   scripts/test.sh            every run
#   TAVIX_SKIP_SANITIZERS=1    no sanitizer run (and so no clang build)
#   TAVIX_SKIP_WINDOWS=1       no Windows build
#   TAVIX_FUZZ_SECONDS=N       fuzz for N seconds, then N/3 in two processes
#                              (default 60; 0 skips fuzzing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

jobs="$(nproc)"

echo "== build (warnings as errors)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTAVIX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
echo "== documentation: code blocks against the headers, links, the performance chart"
bash "$root/scripts/check-docs.sh" build
python3 "$root/scripts/check-links.py"
chart="$(mktemp "${TMPDIR:-/tmp}/tavix-chart.XXXXXX")"
python3 "$root/scripts/perf-chart.py" docs/bench/bench_load.txt "$chart"
rm -f "$chart"
echo "== tests"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== build (OpenGL ES only: TAVIX_GL_API=GLES2, shared)"
cmake -S . -B build-gles2 -DCMAKE_BUILD_TYPE=Release -DTAVIX_WERROR=ON -DTAVIX_GL_API=GLES2 \
  -DBUILD_SHARED_LIBS=ON -DTAVIX_BUILD_DEMO=OFF -DTAVIX_BUILD_BENCH=OFF \
  -DTAVIX_TEST_PACKAGE=OFF >/dev/null
cmake --build build-gles2 -j "$jobs"
echo "== the ES build links libGLESv2 and libEGL, never libGL"
es_lib="build-gles2/loader/libtavix.so"
# (decode_test is the core's: it links no GL at all, checked below.)
es_programs=("$es_lib" $(find build-gles2/tests -maxdepth 1 -type f -executable -name '*_test' \
  ! -name decode_test | sort))
[ "${#es_programs[@]}" -gt 1 ] || { echo "no ES test programs" >&2; exit 1; }
for program in "${es_programs[@]}"; do
  libs="$(ldd "$program")"
  if grep -Eq 'lib(GL|OpenGL|GLX)\.so' <<<"$libs"; then
    echo "$program needs desktop GL:" >&2
    echo "$libs" >&2
    exit 1
  fi
  for needed in libGLESv2.so libEGL.so; do
    grep -q "$needed" <<<"$libs" || { echo "$program does not link $needed" >&2; exit 1; }
  done
done
echo "${#es_programs[@]} programs: libGLESv2 and libEGL, no libGL"
echo "== tests of the ES build (OpenGL ES context)"
(cd build-gles2 && ctest --output-on-failure -j "$jobs")

echo "== build (the core alone: TAVIX_GL_API=NONE, shared)"
cmake -S . -B build-core -DCMAKE_BUILD_TYPE=Release -DTAVIX_WERROR=ON -DTAVIX_GL_API=NONE \
  -DBUILD_SHARED_LIBS=ON >/dev/null
cmake --build build-core -j "$jobs"
echo "== the core links no GL library"
core_programs=(build-core/loader/libtavix-core.so build-core/tests/decode_test build-core/examples/decode_staging)
for program in "${core_programs[@]}"; do
  [ -x "$program" ] || [ -f "$program" ] || { echo "$program not built" >&2; exit 1; }
  libs="$(ldd "$program")"
  if grep -Eq 'lib(GL|OpenGL|GLX|GLESv2|EGL)\.so' <<<"$libs"; then
    echo "$program needs a GL library:" >&2
    echo "$libs" >&2
    exit 1
  fi
done
echo "${#core_programs[@]} programs: no GL library"
echo "== tests of the core alone"
(cd build-core && ctest --output-on-failure -j "$jobs")

if [ -z "${TAVIX_SKIP_SANITIZERS:-}" ]; then
  # clang builds both sanitizer runs, with warnings as errors like GCC's
  # build above.
  clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  echo "== build (clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
  cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTAVIX_WERROR=ON "${clang[@]}" \
    -DTAVIX_SANITIZE=address,undefined -DTAVIX_BUILD_BENCH=OFF -DTAVIX_TEST_PACKAGE=OFF >/dev/null
  cmake --build build-asan -j "$jobs"
  echo "== tests under the sanitizers"
  # intercept_tls_get_addr=0: this GCC's LeakSanitizer guesses the extent of
  # a driver's dynamic TLS block from a header glibc no longer writes; with
  # some address layouts the guess is garbage and the leak check crashes at
  # exit ("Tracer caught signal 11"). Not scanning dynamic TLS can only add
  # leak reports, never hide one.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
  (cd build-asan && ctest --output-on-failure -j "$jobs")

  echo "== build (clang, ThreadSanitizer: the batch, cube maps and arrays, streamed loads, the async queue, the decode's threads, exceptions on worker threads, pixels in both)"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_WERROR=ON "${clang[@]}" \
    -DTAVIX_SANITIZE=thread -DTAVIX_BUILD_BENCH=OFF -DTAVIX_BUILD_DEMO=OFF >/dev/null
  cmake --build build-tsan -j "$jobs" --target batch_test batch_recording_test cube_array_test \
    stream_test async_test async_recording_test decode_test boundary_test pixels_test
  # The Vulkan back end's threaded tests: the batch, cube maps and arrays on
  # worker threads, large loads decoding beside the copies.
  tsan_vulkan=""
  if [ -d build-tsan/tests/vulkan ]; then
    cmake --build build-tsan -j "$jobs" --target vulkan_batch_test vulkan_failure_test vulkan_load_test
    tsan_vulkan='|VulkanBatch|VulkanLayered|DamagedAfterManyBands|BandsThroughASmallStagingRing|TransferOnlyQueue'
  fi
  echo "== the threaded tests under ThreadSanitizer"
  # LP_NUM_THREADS=0: llvmpipe rasterises (and generates mipmaps) on the
  # calling thread: its own threads synchronise in code ThreadSanitizer does
  # not see, so their fences would read as races.
  (cd build-tsan && LP_NUM_THREADS=0 ctest --output-on-failure -j "$jobs" \
    -R "Batch|Layered|CurrentGlTest|cube_array_test\\.|Overlapped|Async|DecodeTest|BoundaryTest$tsan_vulkan")
fi
if [ -z "${TAVIX_SKIP_WINDOWS:-}" ]; then
  echo "== Windows: MinGW-w64 build, the tests under Wine (scripts/windows.sh)"
  TAVIX_JOBS="$jobs" bash "$root/scripts/windows.sh" "$root/build-windows"
fi
fuzz_seconds="${TAVIX_FUZZ_SECONDS:-60}"
if [ "$fuzz_seconds" != 0 ]; then
  TAVIX_FUZZ_JOBS=1 bash "$root/scripts/fuzz.sh" "$fuzz_seconds"
  TAVIX_FUZZ_JOBS=2 bash "$root/scripts/fuzz.sh" "$(( fuzz_seconds >= 3 ? fuzz_seconds / 3 : 1 ))"
fi
echo "== all tests passed"
