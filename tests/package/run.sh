#!/usr/bin/env bash
# The packaging test. Installs tavix into scratch prefixes, static (the
# default) and shared, checks what was installed, and builds the consumer
# program against each install through find_package and through pkg-config;
# then builds it with tavix as a subproject (add_subdirectory, FetchContent).
# Every consumer runs on the headless GL, loading a PNG from its file and
# from memory, and saving the texture as a PNG. The examples (examples/) are built against the static
# install, and the headless one is run. Last, the ES build
# (TAVIX_GL_API=GLES2) is installed: its header must bring the ES headers
# with the package's own flags alone, its package files must name libGLESv2
# and never libGL, and the examples build and run against it.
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
expected_core="Size=32,32 Channels=4 Levels=6 same in memory and in bands"
expected_vulkan="Size=32,32 Alpha=8 Levels=6 from the file and from memory alike"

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
# core_consumers PREFIX NAME: the core consumer against the install at
# PREFIX through find_package (tavix::core) and pkg-config (tavix-core),
# run, and checked to need no GL library.
core_consumers() {
  local prefix="$1" name="$2" out program needed static=()
  quiet "$cmake" -S "$src/tests/package/core" -B "core-cmake-$name" "${tools[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix"
  quiet "$cmake" --build "core-cmake-$name" -j "$jobs"
  [ -f "$prefix/lib/libtavix-core.a" ] && static=(--static)
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  # shellcheck disable=SC2046
  quiet "$cxx" -std=c++17 -Wall -Wextra -Werror -o "core-pkgconfig-$name" \
    "$src/tests/package/core_consumer.cpp" $(pkg-config --cflags tavix-core) \
    $(pkg-config --libs "${static[@]}" tavix-core) -Wl,-rpath,"$prefix/lib"
  unset PKG_CONFIG_PATH
  for program in "core-cmake-$name/core_consumer" "./core-pkgconfig-$name"; do
    out="$("$program" "$png")" || fail "$program did not run"
    [ "$out" = "$expected_core" ] || fail "$program printed: $out"
    needed="$(readelf -d "$program")"
    if grep -Eq '\[lib(GL|OpenGL|GLX|GLESv2|EGL)\.so' <<<"$needed"; then
      fail "$program needs a GL library: $needed"
    fi
  done
}
# vulkan_consumers PREFIX NAME: the Vulkan consumer against the install at
# PREFIX through find_package (tavix::vulkan) and pkg-config (tavix-vulkan,
# with the loader's vulkan.pc for the program's own calls), run on
# lavapipe, and checked to need no GL library; the library itself must
# need no Vulkan loader.
vulkan_consumers() {
  local prefix="$1" name="$2" out program needed static=()
  [ -f "$prefix/include/tavix/vulkan.h" ] && [ -f "$prefix/lib/pkgconfig/tavix-vulkan.pc" ] ||
    fail "tavix::vulkan not installed in $prefix"
  quiet "$cmake" -S "$src/tests/package/vulkan" -B "vulkan-cmake-$name" "${tools[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix"
  quiet "$cmake" --build "vulkan-cmake-$name" -j "$jobs"
  [ -f "$prefix/lib/libtavix-vulkan.a" ] && static=(--static)
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  # shellcheck disable=SC2046
  quiet "$cxx" -std=c++17 -Wall -Wextra -Werror -o "vulkan-pkgconfig-$name" \
    "$src/tests/package/vulkan_consumer.cpp" $(pkg-config --cflags tavix-vulkan) \
    $(pkg-config --libs "${static[@]}" tavix-vulkan) $(pkg-config --libs vulkan) \
    -Wl,-rpath,"$prefix/lib"
  unset PKG_CONFIG_PATH
  for program in "vulkan-cmake-$name/vulkan_consumer" "./vulkan-pkgconfig-$name"; do
    out="$("$program" "$png")" || fail "$program did not run: $out"
    [ "$out" = "$expected_vulkan" ] || fail "$program printed: $out"
    needed="$(readelf -d "$program")"
    if grep -Eq '\[lib(GL|OpenGL|GLX|GLESv2|EGL)\.so' <<<"$needed"; then
      fail "$program needs a GL library: $needed"
    fi
  done
  if [ -f "$prefix/lib/libtavix-vulkan.so" ]; then
    needed="$(readelf -d "$prefix/lib/libtavix-vulkan.so")"
    if grep -Eq '\[lib(vulkan|GL|OpenGL|GLX|GLESv2|EGL)\.so' <<<"$needed"; then
      fail "libtavix-vulkan.so links a Vulkan loader or a GL: $needed"
    fi
  fi
}
# build_examples PREFIX DIR EXAMPLE...: configures examples/ against the
# install at PREFIX in DIR, builds it warning-free and checks that each
# EXAMPLE was built; then runs egl_headless on the test PNG and checks what
# it reports (level 0 of a 32 x 32 RGBA file in a core or ES 3 context).
build_examples() {
  local prefix="$1" dir="$2" example out
  shift 2
  quiet "$cmake" -S "$src/examples" -B "$dir" "${tools[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DTAVIX_EXAMPLES_WERROR=ON
  quiet "$cmake" --build "$dir" -j "$jobs"
  for example in "$@"; do
    [ -x "$dir/$example" ] || fail "example $example not built against $prefix"
  done
  out="$("$dir/egl_headless" "$png")" || fail "$dir/egl_headless did not run"
  [ "$(sed -n 1,2p <<<"$out")" = "Size=32,32 Depth=8 Alpha=8
Texture=32,32 InternalFormat=0x8058" ] || fail "$dir/egl_headless printed: $out"
  EXAMPLES_GL="$(sed -n 's/^GL=//p' <<<"$out")"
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
  for f in include/tavix/loader.h include/tavix/image.h include/tavix/save.h \
    lib/cmake/tavix/tavixConfig.cmake lib/cmake/tavix/tavixConfigVersion.cmake \
    lib/cmake/tavix/tavixTargets.cmake lib/pkgconfig/tavix.pc lib/pkgconfig/tavix-core.pc \
    share/doc/tavix/LICENSE; do
    [ -f "$prefix/$f" ] || fail "$f not installed"
  done
  [ -x "$prefix/bin/tavix-view" ] || fail "bin/tavix-view not installed"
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
    # The installed libraries export the interface alone; libtavix holds
    # the core itself, whose shared library exports nothing internal.
    [[ "$dynamic" != *"[libtavix-core.so"* ]] || fail "libtavix.so needs libtavix-core.so"
    headers="$prefix/include/tavix"
    quiet python3 "$src/tests/exports/check_exports.py" "$lib/libtavix.so" "$headers/image.h" \
      "$headers/loader.h" "$headers/save.h" "$headers/cube_array.h" "$headers/async.h"
    quiet python3 "$src/tests/exports/check_exports.py" "$lib/libtavix-core.so" "$headers/image.h"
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
    "$src/tests/package/consumer.cpp" "$support/gl_context.cpp" "$support/gl_context_egl.cpp" \
    -I"$support" \
    $(pkg-config --cflags tavix egl) $(pkg-config --libs "${static[@]}" tavix) \
    $(pkg-config --libs egl) -Wl,-rpath,"$(pkg-config --variable=libdir tavix)"
  unset PKG_CONFIG_PATH
  run_consumer "./pkgconfig-$kind"

  step "the core consumer, with no GL ($kind)"
  core_consumers "$prefix" "$kind"

  step "the Vulkan consumer, with no GL ($kind)"
  vulkan_consumers "$prefix" "$kind"

  if [ "$kind" = static ]; then
    step "the examples against the installed package ($kind)"
    build_examples "$prefix" "examples-$kind" egl_headless glfw_core sdl_es vulkan_headless \
      vulkan_glfw
    out="$("examples-$kind/vulkan_headless" "$png")" || fail "vulkan_headless did not run: $out"
    [ "$(sed -n 1,2p <<<"$out")" = "Size=32,32 Depth=8 Alpha=8
Image=32,32 Levels=6 Format=VK_FORMAT_R8G8B8A8_UNORM" ] || fail "vulkan_headless printed: $out"
  fi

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
step "build and install tavix (ES build, static)"
prefix="$scratch/prefix-gles2"
quiet "$cmake" -S "$src" -B tavix-gles2 "${tools[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DTAVIX_GL_API=GLES2 -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_EXAMPLES=OFF -DTAVIX_WERROR=ON
quiet "$cmake" --build tavix-gles2 -j "$jobs"
quiet "$cmake" --install tavix-gles2 --prefix "$prefix"
grep -qx '#define TAVIX_GLES2 1' "$prefix/include/tavix/config.h" ||
  fail "the ES build's tavix/config.h does not say TAVIX_GLES2 1"
[ -f "$prefix/lib/cmake/tavix/FindtavixGLES2.cmake" ] || fail "the ES find module not installed"
grep -qx 'Requires: tavix-core glesv2' "$prefix/lib/pkgconfig/tavix.pc" ||
  fail "tavix.pc does not require tavix-core and glesv2"
if grep -Eq '^Requires.*\bgl\b' "$prefix/lib/pkgconfig/tavix.pc"; then fail "tavix.pc of the ES build requires gl"; fi
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libs="$(pkg-config --libs --static tavix)" || fail "pkg-config finds no ES tavix"
[[ " $libs " == *" -lGLESv2 "* && " $libs " == *" -lEGL "* ]] || fail "ES tavix links: $libs"
[[ " $libs " != *" -lGL "* ]] || fail "ES tavix links libGL: $libs"

step "the ES header with the package's own flags"
cat >es_header.cpp <<'CPP'
#include <tavix/loader.h>
#if !TAVIX_GLES2 || !defined(GL_ES_VERSION_2_0)
#error "not the ES header"
#endif
#ifdef __gl_h_
#error "GL/gl.h included"
#endif
// Links what a texture needs; run without arguments, it only starts.
int main(int argc, char**) {
  if (argc > 1) return static_cast<int>(tavix::createTextureObject(GL_CLAMP_TO_EDGE, GL_LINEAR, GL_LINEAR));
  return tavix::loadErrorText(tavix::LOAD_ERROR_NONE)[0] == '\0';
}
CPP
# shellcheck disable=SC2046
quiet "$cxx" -std=c++17 -Wall -Wextra -Werror -o es_header es_header.cpp \
  $(pkg-config --cflags tavix) $(pkg-config --libs --static tavix)
unset PKG_CONFIG_PATH
./es_header || fail "es_header did not run"
needed="$(readelf -d es_header)"
[[ "$needed" == *"[libGLESv2.so"* && "$needed" == *"[libEGL.so"* ]] || fail "es_header needs: $needed"
if grep -Eq '\[lib(GL|OpenGL|GLX)\.so' <<<"$needed"; then fail "es_header needs desktop GL: $needed"; fi

step "the examples against the ES package"
build_examples "$prefix" examples-gles2 egl_headless sdl_es
[ ! -e examples-gles2/glfw_core ] || fail "glfw_core (desktop GL) built against the ES package"
[[ "$EXAMPLES_GL" == "OpenGL ES "* ]] || fail "egl_headless of the ES package ran in: $EXAMPLES_GL"
for example in egl_headless sdl_es; do
  needed="$(readelf -d "examples-gles2/$example")"
  if grep -Eq '\[lib(GL|OpenGL|GLX)\.so' <<<"$needed"; then
    fail "$example of the ES package needs desktop GL: $needed"
  fi
done
step "build and install the core alone (TAVIX_GL_API=NONE, shared)"
prefix="$scratch/prefix-core"
quiet "$cmake" -S "$src" -B tavix-core "${tools[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DTAVIX_GL_API=NONE -DBUILD_SHARED_LIBS=ON -DTAVIX_BUILD_TESTS=OFF -DTAVIX_WERROR=ON
quiet "$cmake" --build tavix-core -j "$jobs"
quiet "$cmake" --install tavix-core --prefix "$prefix"
for f in include/tavix/image.h lib/pkgconfig/tavix-core.pc lib/cmake/tavix/tavixConfig.cmake; do
  [ -f "$prefix/$f" ] || fail "$f not installed by the core build"
done
for f in include/tavix/loader.h include/tavix/config.h lib/pkgconfig/tavix.pc lib/libtavix.so; do
  [ ! -e "$prefix/$f" ] || fail "$f installed by the core build"
done
core_consumers "$prefix" alone
step "the Vulkan consumer against the core alone"
vulkan_consumers "$prefix" alone
echo "== package: all consumers built and ran"
