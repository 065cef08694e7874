#!/usr/bin/env bash
# Runs a Windows program under Wine: the emulator of a cross build
# (CMAKE_CROSSCOMPILING_EMULATOR), through which ctest runs the tests.
#   wine-run.sh PROGRAM.exe ARGS...
# WINEPREFIX names the Wine prefix to use (scripts/windows.sh makes one);
# DISPLAY the X server for the GL (a private Xvfb). The MinGW runtime's
# DLLs (libstdc++, libgcc, winpthread) and TAVIX_WINE_DLL_DIRS (a list of
# folders, separated by colons, e.g. where libtavix.dll was built) are put
# on Wine's search path. A program that crashes exits with a failure:
# winedbg is switched off, so no debugger waits for anyone.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX names no Wine prefix}"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
triplet=x86_64-w64-mingw32
dirs=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  found="$("$triplet-g++-posix" -print-file-name="$dll")"
  [ "$found" = "$dll" ] || dirs+=("$(dirname "$found")")
done
IFS=: read -r -a extra <<<"${TAVIX_WINE_DLL_DIRS:-}"
dirs+=("${extra[@]}")
path=""
for d in "${dirs[@]}"; do
  [ -n "$d" ] && [ -d "$d" ] || continue
  d="$(cd "$d" && pwd)"
  path="${path:+$path;}Z:${d//\//\\}"
done
export WINEPATH="$path${WINEPATH:+;$WINEPATH}"
exec wine "$@"
