#!/usr/bin/env bash
# Fuzzes loadPngStream for a bounded time with libFuzzer, ASan and UBSan.
#   scripts/fuzz.sh [SECONDS]        default 60; the stand-in GL
#   TAVIX_FUZZ_GL=real scripts/fuzz.sh 60   the real headless GL instead
#   TAVIX_FUZZ_JOBS=N                N fuzzing processes at once (default 1;
#                                    from 2 on, libFuzzer's fork mode)
# Builds build-fuzz/ with clang, seeds a corpus from the PngSuite (each file
# under two mode selections, and once with load options), fuzzes with the PNG dictionary and prints the
# executions, the coverage reached and the findings. The corpus grows in
# build-fuzz/corpus and is kept between runs; crashes land in
# build-fuzz/findings. Exits 1 when there is a finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
jobs="${TAVIX_FUZZ_JOBS:-1}"
for n in "$seconds" "$jobs"; do
  if ! [[ "$n" =~ ^[1-9][0-9]*$ ]]; then
    echo "fuzz.sh: SECONDS and TAVIX_FUZZ_JOBS are whole numbers from 1 on, not '$n'" >&2
    exit 2
  fi
done
target=fuzz_load
[ "${TAVIX_FUZZ_GL:-}" = real ] && target=fuzz_load_gl

echo "== build (clang, libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_FUZZ=ON \
  -DTAVIX_WERROR=ON -DTAVIX_BUILD_TESTS=OFF -DTAVIX_BUILD_DEMO=OFF -DTAVIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "$target" fuzz_replay fuzz_replay_gl >/dev/null

out="$root/build-fuzz"
seeds="$out/seeds"
corpus="$out/corpus"
findings="$out/findings"
mkdir -p "$seeds" "$corpus" "$findings"
i=0
for f in tests/data/pngsuite/*.png tests/data/fuzz/*; do
  [ -f "$f" ] || continue
  name="$(basename "$f")"
  case "$f" in
    tests/data/fuzz/*) cp "$f" "$seeds/finding-$name" ;;  # already fuzz inputs
    *)
      for s in $(( (i * 37) % 256 )) $(( (i * 37 + 131) % 256 )); do
        { printf "\\$(printf '%03o' "$s")"; cat "$f"; } >"$seeds/$s-$name"
      done
      # And once through the options entry, with an options byte.
      o=$(( (i * 53) % 255 + 1 ))
      [ "$o" = 137 ] && o=138  # 137 would read as the signature's first byte
      { printf "\\$(printf '%03o' $(( (i * 41 + 7) % 256 )))\\$(printf '%03o' "$o")"; cat "$f"; } \
        >"$seeds/o$o-$name"
      ;;
  esac
  i=$((i + 1))
done

echo "== fuzzing $target for ${seconds}s ($jobs job(s))"
log="$out/fuzz.log"
# intercept_tls_get_addr=0: as in scripts/test.sh.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
status=0
fuzz_args=(-max_total_time="$seconds" -dict=fuzz/png.dict -max_len=16384 -rss_limit_mb=2048
           -malloc_limit_mb=1200 -timeout=20 -close_fd_mask=2 -print_final_stats=1
           -artifact_prefix="$findings/")
if [ "$jobs" -gt 1 ]; then
  fuzz_args+=(-fork="$jobs" -ignore_crashes=0)
fi
"$out/fuzz/$target" "${fuzz_args[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?

# What the run reports. One process ends with its INITED and DONE lines and
# "stat::" statistics. In fork mode (TAVIX_FUZZ_JOBS > 1) the jobs' own
# statistics stay in their logs: the parent's "#N: cov: ... time: Ts" lines
# count the executions of all jobs, and the speed is worked out from them.
# Whatever is missing (a run cut short) shows as "?".
{ grep -E "^#[0-9]+(:|[[:space:]]+(INITED|DONE))" "$log" || true; } |
  awk 'NR == 1 { first = $0 } { last = $0 } END { if (NR) print first; if (NR > 1) print last }'
# last_number PATTERN: the number that ends the last match of PATTERN in
# the log; nothing when there is none.
last_number() {
  { grep -oE "$1" "$log" || true; } | { grep -oE "[0-9]+$" || true; } | tail -n1
}
if [ "$jobs" -gt 1 ]; then
  execs="$(last_number "^#[0-9]+")"
  took="$(last_number "^#[0-9]+:.* time: [0-9]+")"
  speed="?"
  if [ -n "$execs" ] && [ "${took:-0}" -gt 0 ]; then speed=$((execs / took)); fi
  speed="$speed/s in ${took:-?}s over $jobs jobs"
else
  execs="$(last_number "stat::number_of_executed_units: *[0-9]+")"
  [ -n "$execs" ] || execs="$(last_number "^#[0-9]+")"
  speed="$(last_number "stat::average_exec_per_sec: *[0-9]+")"
  speed="${speed:-?}/s"
fi
cov="$({ grep -oE "cov: [0-9]+ ft: [0-9]+" "$log" || true; } | tail -n1 |
  sed -E 's/cov: ([0-9]+) ft: ([0-9]+)/\1 edges, \2 features/')"
echo "executions: ${execs:-?} ($speed); coverage: ${cov:-?}; corpus: $(ls "$corpus" | wc -l) inputs"
# The loader's own share: edges of loader/src that the corpus reaches.
"$out/fuzz/$target" -runs=0 -close_fd_mask=2 -print_coverage=1 "$corpus" "$seeds" 2>&1 |
  awk '/COVERED_FUNC/ && /loader\/src/ { split($5, e, "/"); hit += e[1]; all += e[2] }
       END { if (all) printf "loader edges covered: %d of %d (%.0f%%)\n", hit, all, 100 * hit / all }' || true
found=$(ls "$findings" | wc -l)
if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
  echo "findings: $found in $findings (exit status $status); the report:"
  grep -E -A30 "ERROR|broken|deadly|SUMMARY" "$log" | head -60 || tail -40 "$log"
  echo "replay one with: build/fuzz/fuzz_replay FILE"
  exit 1
fi
echo "findings: none"
# The corpus once more through the real GL, with the same checks.
"$out/fuzz/fuzz_replay_gl" "$corpus" 2>/dev/null | sed 's/^/real GL: /'
