#!/usr/bin/env bash
# The GLFW examples (examples/glfw_core.cpp, examples/vulkan_glfw.cpp) end to
# end, as a person runs them: the real program on a private Xvfb server
# (whose GLX gives a 4.5 core profile for glfw_core's 3.3 core request, and
# to which lavapipe presents for vulkan_glfw), on a picture made for the
# purpose, its window judged from a screenshot by the demo's judge.
#   glfw_e2e.sh CASE PROGRAM MAKE_STUNT STUNT_CHECK [TITLE]
# TITLE: the program's window title (default "tavix GLFW example").
# CASE:
#   upright   the demo's Stunt.png: the size line holds the file's sides, the
#             window shows the picture upright and unmirrored, Esc ends the
#             program with 0
#   mirrored  a mirrored picture: the judge must see it mirrored
#   flipped   an upside-down picture: the judge must see it upside down
#             (these two show that the check can fail on this program's
#             full-window quad)
#   missing   a file that is not there, then one that is not a PNG file: the
#             reason on standard error, exit status 1
# Leak detection is off in a sanitizer build: ending the program tears down
# the GLX context, and Mesa leaks about 1 KiB there (see the demo's test);
# the loader's own leak freedom is checked by the GL tests.
set -uo pipefail
case_name="$1" program="$2" make_stunt="$3" check="$4" title="${5:-tavix GLFW example}"
source "$(dirname "$0")/../../scripts/xvfb-lib.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-glfw-e2e.XXXXXX")"
pid=""
keep=""
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  stop_xvfb
  [ -n "$keep" ] || rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL ($case_name): $*"
  for f in "$work"/stdout "$work"/stderr "$work"/judge.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f"):"; cat "$f"; }
  done
  keep=1
  echo "(screenshots and logs kept in $work)"
  exit 1
}

start_xvfb "$work" || fail "no X server"

# run FILE: starts the example on FILE in $work, output in $work/stdout and
# $work/stderr.
run() {
  : >"$work/stdout"
  : >"$work/stderr"
  (cd "$work" && exec env -u VIEWING_GAMMA ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "$program" "$1" >"$work/stdout" 2>"$work/stderr") &
  pid=$!
}

# window: the id of the example's window once it is on screen (up to 10 s).
window() {
  local id _
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1)" || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# expect_failed_load FILE REASON: the reason on standard error, status 1.
expect_failed_load() {
  run "$1"
  wait_exit "$pid" 10 || fail "$1: the program is still running"
  [ "$EXIT_STATUS" -eq 1 ] || fail "$1: exit status $EXIT_STATUS, expected 1"
  [ ! -s "$work/stdout" ] || fail "$1: printed '$(cat "$work/stdout")'"
  grep -qxF "$1: $2" "$work/stderr" || fail "$1: no '$1: $2' on standard error"
}

if [ "$case_name" = missing ]; then
  expect_failed_load missing.png "cannot open the file"
  echo "not a PNG file" >"$work/text.png"
  expect_failed_load text.png "not a PNG file"
  echo "PASS ($case_name)"
  exit 0
fi

case "$case_name" in
  upright) want=upright ;;
  mirrored) want=mirrored ;;
  flipped) want=upside-down ;;
  *) fail "unknown case" ;;
esac
"$make_stunt" "$work/Stunt.png" "$case_name" || fail "make_stunt failed"
read -r width height depth < <("$check" header "$work/Stunt.png") || fail "no header"

run Stunt.png
id="$(window)" || fail "no window titled '$title'"
line="$(head -n1 "$work/stdout")"
[ "$line" = "Size=$width,$height Depth=$depth Alpha=0" ] ||
  fail "printed '$line', expected 'Size=$width,$height Depth=$depth Alpha=0'"

# The picture is still: the first screenshot that shows anything decides.
verdict=""
for shot in $(seq 20); do
  file="$work/shot$shot.png"
  import -window "$id" "png24:$file" 2>>"$work/import.log" || fail "screenshot failed"
  read -r _ verdict < <("$check" judge "$file" 2>>"$work/judge.log") || fail "judge failed"
  [ "$verdict" = blank ] || break
  sleep 0.2
done
sides="$(identify -format '%w %h' "$file")"
[ "$sides" = "$width $height" ] || fail "the window is $sides, expected the picture's $width $height"
[ "$verdict" = "$want" ] || fail "the picture is shown $verdict, expected $want"

send_key "$id" Escape || fail "xdotool could not send Esc"
wait_exit "$pid" 10 || fail "the program did not end on Esc"
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS after Esc, expected 0"
echo "PASS ($case_name: $verdict, ${sides/ /x})"
