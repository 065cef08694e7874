#!/usr/bin/env bash
# The packaging test. Installs tavix into scratch prefixes, static (the
# default) and shared, checks what was installed, and builds the consumer
# program against each install through find_package and through pkg-config;
# then builds it with tavix as a subproject (add_subdirectory, FetchContent).
# Every consumer runs on the headless GL, loading a PNG from its file and
# from memory, and saving the texture as a PNG.
#   run.sh SOURCE_DIR SCRATCH_DIR [C_COMPILER CXX_COMPILER]
# CMAKE names the cmake to use (default: cmake on the PATH).
set -euo pipefail
src="$(cd "$1" && pwd)"
scratch="$2"
cc="${3:-cc}"
cxx="${4:-c++}"
cmake="${CMAKE:-cmake}"
jobs="$(nproc)"
png="$src/tests/data/pngsuite/basn6a08.png"  # 32 x 32 RGBA
support="$src/tests/support"
expected="Size=32,32 Depth=8 Alpha=8, from the file, from memory and saved alike"

rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"
tools=(-DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx")

step() { echo "== package: $*"; }
fail() { echo "package test FAILED: $*" >&2; exit 1; }
quiet() { "$@" >"$scratch/last.log" 2>&1 || { cat "$scratch/last.log" >&2; fail "$*"; }; }
run_consumer() {
  local out
  out="$("$1" "$png")" || fail "$1 did not run"
  [ "$out" = "$expected" ] || fail "$1 printed: $out"
}

for kind in static shared; do
  shared=OFF
  [ "$kind" = shared ] && shared=ON
  prefix="$scratch/prefix-$kind"

  step "build and install tavix ($kind)"
  quiet "$cmake" -S "$src" -B "tavix-$kind" "${tools[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS="$shared" -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_DEMO=OFF \
    -DTAVIX_BUILD_BENCH=OFF -DTAVIX_WERROR=ON
  quiet "$cmake" --build "tavix-$kind" -j "$jobs"
  # A prefix given only at install time: both package files must follow it.
  quiet "$cmake" --install "tavix-$kind" --prefix "$prefix"

  lib="$prefix/lib"
  for f in include/tavix/loader.h include/tavix/save.h lib/cmake/tavix/tavixConfig.cmake \
    lib/cmake/tavix/tavixConfigVersion.cmake lib/cmake/tavix/tavixTargets.cmake \
    lib/pkgconfig/tavix.pc share/doc/tavix/LICENSE; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
  done
  if [ "$kind" = static ]; then
    [ -f "$lib/libtavix.a" ] || fail "libtavix.a not installed"
    [ ! -e "$lib/libtavix.so" ] || fail "a shared library in the static install"
    grep -q 'LINK_ONLY:PNG::PNG' "$lib/cmake/tavix/tavixTargets.cmake" ||
      fail "the static library's export does not carry libpng"
  else
    [ -L "$lib/libtavix.so" ] && [ -L "$lib/libtavix.so.0" ] && [ -f "$lib/libtavix.so.0.1.0" ] ||
      fail "libtavix.so, .so.0 and .so.0.1.0 not installed"
    # (Output captured first: grep -q may close the pipe early, which
    # pipefail would count as a failure of the writer.)
    dynamic="$(readelf -d "$lib/libtavix.so.0.1.0")"
    [[ "$dynamic" =~ SONAME.*\[libtavix\.so\.0\] ]] || fail "soname is not libtavix.so.0"
  fi

  step "consumer through find_package ($kind)"
  quiet "$cmake" -S "$src/tests/package" -B "cmake-$kind" "${tools[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DTAVIX_SUPPORT_DIR="$support"
  quiet "$cmake" --build "cmake-$kind" -j "$jobs"
  run_consumer "cmake-$kind/consumer"

  step "consumer through pkg-config ($kind)"
  export PKG_CONFIG_PATH="$lib/pkgconfig"
  pkg-config --exists --print-errors "tavix >= 0.1" || fail "pkg-config finds no tavix"
  static=()
  [ "$kind" = static ] && static=(--static)  # libpng comes in through Requires.private
  # shellcheck disable=SC2046
  quiet "$cxx" -std=c++17 -Wall -Wextra -Werror -o "pkgconfig-$kind" \
    "$src/tests/package/consumer.cpp" "$support/gl_context.cpp" -I"$support" \
    $(pkg-config --cflags tavix egl) $(pkg-config --libs "${static[@]}" tavix) \
    $(pkg-config --libs egl) -Wl,-rpath,"$(pkg-config --variable=libdir tavix)"
  unset PKG_CONFIG_PATH
  run_consumer "./pkgconfig-$kind"

  if [ "$kind" = shared ]; then
    for program in "cmake-$kind/consumer" "./pkgconfig-$kind"; do
      libs="$(ldd "$program")"
      [[ "$libs" == *"libtavix.so.0 => $lib/"* ]] || fail "$program does not use $lib"
    done
  fi
done

for how in add_subdirectory FetchContent; do
  step "consumer with tavix through $how"
  quiet "$cmake" -S "$src/tests/package" -B "$how" "${tools[@]}" -DTAVIX_CONSUME="$how" \
    -DTAVIX_SOURCE_DIR="$src" -DFETCHCONTENT_SOURCE_DIR_TAVIX="$src" -DTAVIX_SUPPORT_DIR="$support"
  grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$how/CMakeCache.txt" ||
    fail "tavix set the parent project's build type"
  grep -q '^TAVIX_BUILD_TESTS:BOOL=OFF$' "$how/CMakeCache.txt" ||
    fail "tavix's tests are not off as a subproject"
  quiet "$cmake" --build "$how" -j "$jobs"
  [ ! -e "$how/tavix/tests" ] && [ ! -e "$how/_deps/tavix-build/tests" ] ||
    fail "tavix built its tests as a subproject"
  [ ! -e "$how/_deps/tavix-src" ] || fail "FetchContent cloned instead of taking the source tree"
  run_consumer "$how/consumer"
done
echo "== package: all consumers built and ran"
