#!/usr/bin/env bash
# Builds tavix-view and shows the files with it, from the directory the
# script is called in (so screenshots taken with `s` land beside the files).
# Without a file it shows the demo's Stunt.png. Installs what it needs first
# (scripts/install-deps.sh).
#   scripts/view.sh [FILE...]
# With a DISPLAY the viewer opens there; Esc or q closes it. Without one it
# runs on a private Xvfb server: once the first picture is up, a screenshot
# of the window is saved to build/view-screenshot.png (or $TAVIX_SCREENSHOT),
# the title is printed, then Esc closes the viewer, and the script fails
# unless it ended with status 0.
set -euo pipefail
here="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"

echo "== build"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_WERROR=ON >/dev/null
targets=(tavix-view)
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  targets+=(stunt_png)
  files=("$root/build/demo/Stunt.png")
fi
cmake --build "$root/build" -j "$(nproc)" --target "${targets[@]}"
viewer="$root/build/viewer/tavix-view"
cd "$here"

if [ -n "${DISPLAY:-}" ]; then
  echo "== tavix-view on $DISPLAY (Esc or q closes it)"
  exec "$viewer" "${files[@]}"
fi

source "$root/scripts/xvfb-lib.sh"
shot="${TAVIX_SCREENSHOT:-$root/build/view-screenshot.png}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-view.XXXXXX")"
pid=""
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  stop_xvfb
  rm -rf "$work"
}
trap finish EXIT

start_xvfb "$work"
echo "== tavix-view on a virtual X server ($DISPLAY)"
"$viewer" "${files[@]}" &
pid=$!
# The window, once it shows a picture (its title then holds "D-bit").
window=""
for _ in $(seq 100); do
  window="$(xdotool search --onlyvisible --name ' [0-9]+-bit ' 2>/dev/null | head -n1)" || true
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -z "$window" ] || sleep 1
if [ -z "$window" ] || ! kill -0 "$pid" 2>/dev/null; then
  if wait_exit "$pid" 1; then
    pid=""
    echo "tavix-view ended with status $EXIT_STATUS" >&2
  else
    echo "tavix-view shows no window" >&2
  fi
  exit 1
fi
import -window "$window" "png24:$shot"
echo "Title: $(xdotool getwindowname "$window")"
send_key "$window" Escape
if ! wait_exit "$pid" 10; then
  echo "tavix-view did not end on Esc" >&2
  exit 1
fi
pid=""
if [ "$EXIT_STATUS" -ne 0 ]; then
  echo "tavix-view ended with status $EXIT_STATUS" >&2
  exit 1
fi
echo "Screenshot: $shot"
