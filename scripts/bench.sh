#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them on the headless GL.
#   scripts/bench.sh              every benchmark
#   scripts/bench.sh bench_load   one of them (extra arguments go to it)
# The peer loaders compared by bench_load (SOIL, stb_image) and the peer
# writer compared by bench_save (stb_image_write) come from Debian's
# libsoil-dev and libstb-dev, installed here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
TAVIX_EXTRA_PACKAGES="libsoil-dev libstb-dev ${TAVIX_EXTRA_PACKAGES:-}" "$root/scripts/install-deps.sh"

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_DEMO=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"

images="$root/build-bench/bench-images"
if [ $# -gt 0 ]; then
  name="$1"; shift
  case "$name" in bench_load|bench_batch|bench_cube|bench_async|bench_decode|bench_pictures|bench_vulkan) set -- --images "$images" "$@" ;; esac
  exec "build-bench/bench/$name" "$@"
fi
for b in build-bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    bench_load|bench_batch|bench_cube|bench_async|bench_decode|bench_pictures|bench_vulkan) "$b" --images "$images" ;;
    *) "$b" ;;
  esac
done
