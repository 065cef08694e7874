#!/usr/bin/env bash
# Builds tavix for 64-bit Windows with MinGW-w64 and runs its tests under
# Wine, in real WGL contexts on Mesa, on a private Xvfb:
#  - installs the MinGW-w64 POSIX-thread compilers, Wine and Xvfb (through
#    scripts/install-deps.sh, as root or with sudo);
#  - builds zlib and libpng for Windows from Debian's source packages
#    (apt-get source, with the source-package entry in a sources list of
#    this script's own, given for that call alone and removed after: the
#    machine's apt configuration is not touched), and GoogleTest from
#    /usr/src/googletest;
#  - builds tavix as DLLs with its tests (warnings as errors) and runs every
#    test program under Wine, in the default (legacy compatibility) context
#    and again in the other kinds (core, ES, and the ones Mesa's overrides
#    make: tests/CMakeLists.txt); the tests that need internals link the
#    static copies of the same objects, and the DLLs' exports are checked;
#  - installs tavix, static and as DLLs, and builds a program against each
#    install through the CMake package and through pkg-config, and runs it.
#   scripts/windows.sh [BUILD_DIR]      (default: build-windows)
# TAVIX_JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)"
jobs="${TAVIX_JOBS:-$(nproc)}"
triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

TAVIX_EXTRA_PACKAGES="g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 dpkg-dev" \
  "$root/scripts/install-deps.sh"

step() { echo "== windows: $*"; }
quiet() {
  "$@" >"$build/last.log" 2>&1 || { cat "$build/last.log" >&2; echo "windows: FAILED: $*" >&2; exit 1; }
}

# ---- zlib, libpng and GoogleTest for Windows, into $deps ----
deps="$build/deps"
if [ ! -f "$deps/lib/libpng.a" ] || [ ! -f "$deps/lib/libgtest.a" ]; then
  step "zlib and libpng from Debian's source packages, GoogleTest"
  rm -rf "$build/sources" "$deps"
  mkdir -p "$build/sources" "$deps/include" "$deps/lib"
  apt_dir="$(mktemp -d)"
  trap 'rm -rf "$apt_dir"' EXIT
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main" \
    >"$apt_dir/sources.list"
  apt_opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
            -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
            -o APT::Sandbox::User=root)
  quiet apt-get "${apt_opts[@]}" update
  (cd "$build/sources" && quiet apt-get "${apt_opts[@]}" source zlib libpng1.6)
  rm -rf "$apt_dir"
  trap - EXIT
  zlib_src="$(find "$build/sources" -maxdepth 1 -type d -name 'zlib-*' | head -n1)"
  png_src="$(find "$build/sources" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)"
  [ -n "$zlib_src" ] && [ -n "$png_src" ] || { echo "windows: no zlib or libpng source" >&2; exit 1; }
  cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$deps"
         -DCMAKE_INSTALL_PREFIX="$deps")
  quiet cmake -S "$zlib_src" -B "$build/sources/zlib-build" "${cross[@]}"
  quiet cmake --build "$build/sources/zlib-build" -j "$jobs" --target zlibstatic
  cp "$zlib_src/zlib.h" "$build/sources/zlib-build/zconf.h" "$deps/include/"
  cp "$build/sources/zlib-build/libzlibstatic.a" "$deps/lib/libz.a"
  quiet cmake -S "$png_src" -B "$build/sources/png-build" "${cross[@]}" -DPNG_SHARED=OFF \
    -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_INCLUDE_DIR="$deps/include" -DZLIB_LIBRARY="$deps/lib/libz.a"
  quiet cmake --build "$build/sources/png-build" -j "$jobs"
  quiet cmake --install "$build/sources/png-build"
  # libpng.pc names zlib: a zlib.pc of the static library.
  mkdir -p "$deps/lib/pkgconfig"
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: zlib\nDescription: zlib\nVersion: 1.2.13\nLibs: -L${libdir} -lz\nCflags: -I${includedir}\n' \
    "$deps" >"$deps/lib/pkgconfig/zlib.pc"
  quiet cmake -S /usr/src/googletest -B "$build/sources/gtest-build" "${cross[@]}" -DBUILD_GMOCK=OFF
  quiet cmake --build "$build/sources/gtest-build" -j "$jobs"
  quiet cmake --install "$build/sources/gtest-build"
fi

# ---- Wine and the X server ----
export WINEPREFIX="$build/wine" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# shellcheck source=scripts/xvfb-lib.sh
. "$root/scripts/xvfb-lib.sh"
start_xvfb "$build"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  stop_xvfb
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  step "a Wine prefix"
  quiet wineboot -i
fi
# One wineserver for the whole run, holding none of the build's or the
# tests' pipes (wine_services below starts Wine's own programs the same way).
wineserver -p </dev/null >/dev/null 2>&1 || true  # (one already up: that one)
# wine_services: Wine's own programs (services, winedevice, and explorer,
# which keeps the desktop's windows and quits a while after the last one)
# started now, holding none of our pipes. Started by a test program
# instead, they would keep that program's output open, and ctest would wait
# on it to the end of the run, one job slot lost.
desktop_running() { grep -qas 'explorer\.exe./desktop' /proc/[0-9]*/cmdline; }
wine_services() {
  wine cmd /c exit </dev/null >/dev/null 2>&1
  desktop_running && return 0
  (wine explorer.exe /desktop </dev/null >/dev/null 2>&1 &)
  local tries=0
  until desktop_running || [ "$tries" -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
}
wine_services

# ---- tavix and its tests, as DLLs ----
step "build tavix and its tests (DLLs, warnings as errors)"
tree="$build/tavix"
quiet cmake -S "$root" -B "$tree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$deps" -DBUILD_SHARED_LIBS=ON -DTAVIX_WERROR=ON -DTAVIX_TEST_PACKAGE=OFF \
  -DTAVIX_BUILD_EXAMPLES=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh"
quiet cmake --build "$tree" -j "$jobs"
step "the tests under Wine"
wine_services  # again: explorer may have quit while the build ran
(cd "$tree" && ctest --output-on-failure -j "$jobs")

# ---- the installed package, static and as DLLs ----
png="$root/tests/data/pngsuite/basn6a08.png"
expected="Size=32,32 Depth=8 Alpha=8, from the file, from memory and saved alike"
for kind in static shared; do
  prefix="$build/prefix-$kind"
  step "install tavix ($kind) and build a program against it"
  rm -rf "$prefix"
  # The DLLs are the tests' build's; the static library is built alone.
  library_tree="$tree"
  if [ "$kind" = static ]; then
    library_tree="$build/package-static"
    quiet cmake -S "$root" -B "$library_tree" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$deps" -DBUILD_SHARED_LIBS=OFF \
      -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_EXAMPLES=OFF -DTAVIX_WERROR=ON
    quiet cmake --build "$library_tree" -j "$jobs"
  fi
  quiet cmake --install "$library_tree" --prefix "$prefix"
  consumer="$build/consumer-$kind"
  quiet cmake -S "$root/tests/package" -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix;$deps" \
    -DTAVIX_SUPPORT_DIR="$root/tests/support"
  quiet cmake --build "$consumer" -j "$jobs"
  export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$deps/lib/pkgconfig"
  static=()
  [ "$kind" = static ] && static=(--static)
  flags="$(pkg-config --cflags tavix) $(pkg-config --libs "${static[@]}" tavix)"
  unset PKG_CONFIG_LIBDIR
  if [ "$kind" = shared ]; then
    [[ " $flags " == *" -DTAVIX_DLL "* ]] || { echo "windows: tavix.pc of the DLLs lacks -DTAVIX_DLL: $flags" >&2; exit 1; }
  else
    [[ " $flags " != *" -DTAVIX_DLL "* ]] || { echo "windows: tavix.pc of the static build says TAVIX_DLL" >&2; exit 1; }
  fi
  # shellcheck disable=SC2086
  quiet "$triplet-g++-posix" -std=c++17 -Wall -Wextra -Werror -o "$consumer/pkgconfig.exe" \
    "$root/tests/package/consumer.cpp" "$root/tests/support/gl_context.cpp" \
    "$root/tests/support/gl_context_wgl.cpp" "$root/tests/support/gl_functions.cpp" \
    -I"$root/tests/support" $flags -lgdi32 -luser32
  for program in "$consumer/consumer.exe" "$consumer/pkgconfig.exe"; do
    imports="$("$triplet-objdump" -p "$program" | sed -n 's/^\s*DLL Name: //p')"
    if [ "$kind" = shared ]; then
      grep -qx 'libtavix.dll' <<<"$imports" || { echo "windows: $program does not import libtavix.dll" >&2; exit 1; }
    elif grep -qi 'tavix' <<<"$imports"; then
      echo "windows: $program of the static install imports a tavix DLL" >&2; exit 1
    fi
    out="$(TAVIX_WINE_DLL_DIRS="$prefix/bin" "$root/scripts/wine-run.sh" "$program" "$png" | tr -d '\r')" ||
      { echo "windows: $program did not run" >&2; exit 1; }
    [ "$out" = "$expected" ] || { echo "windows: $program printed: $out" >&2; exit 1; }
  done
done
step "all tests passed"
