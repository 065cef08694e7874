#!/usr/bin/env bash
# Builds the demo viewer and runs it in build/demo, next to the Stunt.png the
# build draws. Installs what it needs first (scripts/install-deps.sh).
# With a DISPLAY the viewer opens there; Esc closes it. Without one it runs
# on a private Xvfb server: a screenshot is saved to build/demo-screenshot.png
# (or $TAVIX_SCREENSHOT), then Esc closes the viewer, and the script fails
# unless it ended with status 0.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIX_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)" --target tavix-demo
cd build/demo

if [ -n "${DISPLAY:-}" ]; then
  echo "== tavix-demo on $DISPLAY (Esc closes it)"
  exec ./tavix-demo
fi

source "$root/scripts/xvfb-lib.sh"
shot="${TAVIX_SCREENSHOT:-$root/build/demo-screenshot.png}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-demo.XXXXXX")"
demo_pid=""
finish() {
  if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then kill "$demo_pid"; fi
  stop_xvfb
  rm -rf "$work"
}
trap finish EXIT

start_xvfb "$work"
echo "== tavix-demo on a virtual X server ($DISPLAY)"
./tavix-demo &
demo_pid=$!
window="$(demo_window "$demo_pid")" || window=""
[ -z "$window" ] || sleep 1
if [ -z "$window" ] || ! kill -0 "$demo_pid" 2>/dev/null; then
  if wait_exit "$demo_pid" 1; then
    demo_pid=""
    echo "tavix-demo ended with status $EXIT_STATUS" >&2
  else
    echo "tavix-demo shows no window" >&2
  fi
  exit 1
fi
import -window "$window" "png24:$shot"
send_key "$window" Escape
if ! wait_exit "$demo_pid" 10; then
  echo "tavix-demo did not end on Esc" >&2
  exit 1
fi
demo_pid=""
if [ "$EXIT_STATUS" -ne 0 ]; then
  echo "tavix-demo ended with status $EXIT_STATUS" >&2
  exit 1
fi
echo "Screenshot: $shot"
