#!/usr/bin/env bash
# The demo viewer end to end, as a person runs it: the real tavix-demo on a
# private Xvfb server, in a fresh directory, judged from screenshots.
#   demo_e2e.sh CASE DEMO MAKE_STUNT STUNT_CHECK
# CASE:
#   upright   our Stunt.png: the size line holds the file's sides, the picture
#             spins and stands upright and unmirrored in every frame that
#             faces the viewer, "a" leaves it running, Esc ends it with 0
#   rgba      the picture with an alpha channel that is 0 everywhere: reported
#             with Alpha=0 and shown opaque, upright
#   mirrored  a mirrored picture: the judge must see it mirrored
#   flipped   an upside-down picture: the judge must see it upside down
#             (these two show that the check can fail)
#   missing   no Stunt.png, then one that is not a PNG file: "Can't load
#             file" and exit status 1
set -uo pipefail
case_name="$1" demo="$2" make_stunt="$3" check="$4"
source "$(dirname "$0")/../../scripts/xvfb-lib.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-demo-e2e.XXXXXX")"
demo_pid=""
keep=""
finish() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then kill "$demo_pid"; fi
  stop_xvfb
  [ -n "$keep" ] || rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL ($case_name): $*"
  for f in "$work"/stdout "$work"/stderr; do
    [ -s "$f" ] && { echo "--- $(basename "$f"):"; cat "$f"; }
  done
  # What ended: the demo's status, and whether the X server still runs.
  if [ -n "$demo_pid" ] && ! kill -0 "$demo_pid" 2>/dev/null; then
    local status=0
    wait "$demo_pid" 2>/dev/null || status=$?
    echo "(the demo ended with status $status)"
  fi
  if [ -n "${XVFB_PID:-}" ]; then
    if kill -0 "$XVFB_PID" 2>/dev/null; then
      echo "(the X server on $DISPLAY still runs)"
    else
      local status=0
      wait "$XVFB_PID" 2>/dev/null || status=$?
      echo "(the X server on $DISPLAY has ended, status $status)"
    fi
    ls -la --time-style=full-iso "/tmp/.X${DISPLAY#:}-lock" "/tmp/.X11-unix/X${DISPLAY#:}" 2>&1 | sed 's/^/(/; s/$/)/'
  fi
  keep=1
  echo "(screenshots and logs kept in $work)"
  exit 1
}

start_xvfb "$work" || fail "no X server"

# run_demo [ends-on-esc]: starts the demo in $work with its output in
# $work/stdout and $work/stderr; the screen gamma stays at its default.
# In a sanitizer build, leak detection is turned off for a run that ends on
# Esc: destroying the window tears down the GLX context, and Mesa's
# swrast_dri.so leaks about 1 KiB in that teardown. The driver is unloaded by
# the time LeakSanitizer reports, so the frames show as "<unknown module>"
# and no suppression can single them out. Address and undefined-behaviour
# errors still fail the run, the run that fails to load keeps leak detection,
# and the loader's own leak freedom is checked by the GL tests.
run_demo() {
  : >"$work/stdout"
  local asan="${ASAN_OPTIONS:-}"
  [ "${1:-}" = ends-on-esc ] && asan="$asan:detect_leaks=0"
  (cd "$work" && exec env -u VIEWING_GAMMA ASAN_OPTIONS="$asan" "$demo" >"$work/stdout" 2>"$work/stderr") &
  demo_pid=$!
}

# first_line: the demo's first line of output, waiting up to 10 s for it.
first_line() {
  local _
  for _ in $(seq 100); do
    [ "$(wc -l <"$work/stdout")" -ge 1 ] && break
    kill -0 "$demo_pid" 2>/dev/null || break
    sleep 0.1
  done
  head -n1 "$work/stdout"
}

# expect_failed_load: the demo prints "Can't load file" and ends with 1.
expect_failed_load() {
  run_demo
  wait_exit "$demo_pid" 10 || fail "$1: the demo is still running"
  demo_pid=""  # reaped: its pid may be another process's by now
  [ "$EXIT_STATUS" -eq 1 ] || fail "$1: exit status $EXIT_STATUS, expected 1"
  [ "$(cat "$work/stdout")" = "Can't load file" ] || fail "$1: printed '$(cat "$work/stdout")'"
}

if [ "$case_name" = missing ]; then
  expect_failed_load "without Stunt.png"
  echo "not a PNG file" >"$work/Stunt.png"
  expect_failed_load "with a Stunt.png that is not a PNG file"
  echo "PASS ($case_name)"
  exit 0
fi

case "$case_name" in
  upright | rgba) want=upright ;;
  mirrored) want=mirrored ;;
  flipped) want=upside-down ;;
  *) fail "unknown case" ;;
esac
"$make_stunt" "$work/Stunt.png" "$case_name" || fail "make_stunt failed"
read -r width height depth < <("$check" header "$work/Stunt.png") || fail "no header"

run_demo ends-on-esc
window="$(demo_window "$demo_pid")" || fail "no window titled 'tavix test'"
line="$(first_line)"
[ "$line" = "Size=$width,$height Depth=$depth Alpha=0" ] ||
  fail "printed '$line', expected 'Size=$width,$height Depth=$depth Alpha=0'"

# shoot: one screenshot of the window, judged; adds to $work/verdicts.
shots=0
shoot() {
  shots=$((shots + 1))
  local file="$work/shot$shots.png"
  import -window "$window" "png24:$file" 2>>"$work/import.log" || fail "screenshot failed"
  "$check" judge "$file" >>"$work/verdicts" 2>>"$work/judge.log" || fail "judge failed"
}

# The square turns freely (about 1200 degrees a second on Mesa's software
# renderer here, less under load), so screenshots a random 50 to 340 ms
# apart land at unrelated angles. Shoot until enough frames face the viewer
# well: with six, the odds that none of them shows the back quad are 1 in 64.
need=6
[ "$want" = upright ] || need=2
: >"$work/verdicts"
for _ in $(seq 80); do
  shoot
  [ "$(grep -c " $want\$" "$work/verdicts")" -ge "$need" ] && break
  sleep "$(printf '0.%02d' $((RANDOM % 30 + 5)))"
done
judged="$(grep -cvE ' (oblique|blank)$' "$work/verdicts")"
good="$(grep -c " $want\$" "$work/verdicts")"
echo "$shots screenshots: $judged facing the viewer, $good of them $want"
[ "$good" -ge "$need" ] || fail "only $good of $shots screenshots show the picture $want"
[ "$good" -eq "$judged" ] || fail "frames facing the viewer that are not $want: $(grep -vE " ($want|oblique|blank)\$" "$work/verdicts" | tr '\n' ' ')"

if [ "$case_name" = upright ]; then
  "$check" differ "$work"/shot*.png || fail "the square does not turn"
  send_key "$window" a || fail "xdotool could not send 'a'"
  sleep 0.5
  kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended on 'a'"
  # Still turning: of three screenshots, two differ.
  first=$((shots + 1))
  for _ in 1 2 3; do
    shoot
    sleep 0.2
  done
  "$check" differ $(seq -f "$work/shot%g.png" "$first" "$shots") || fail "the square stopped turning after 'a'"
fi

send_key "$window" Escape || fail "xdotool could not send Esc"
wait_exit "$demo_pid" 10 || fail "the demo did not end on Esc"
demo_pid=""
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS after Esc, expected 0"
echo "PASS ($case_name)"
