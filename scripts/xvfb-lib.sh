# Sourced by scripts/demo.sh and the demo's end-to-end test: a private X
# server and the demo's window on it.

# start_xvfb DIR: starts Xvfb on a display it picks itself (-displayfd, so
# servers started at the same moment do not pick the same one), exports
# DISPLAY and sets XVFB_PID. The server's log goes to DIR/xvfb.log.
# A server that reports its display but takes no client is replaced: when
# another server on that display is just ending, its clean-up can remove
# the new server's socket. Up to five tries.
start_xvfb() {
  local dir="$1" try _
  for try in 1 2 3 4 5; do
    : >"$dir/xvfb.display"
    Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$dir/xvfb.display" 2>>"$dir/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 100); do
      [ "$(wc -l <"$dir/xvfb.display")" -ge 1 ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.1
    done
    if [ "$(wc -l <"$dir/xvfb.display")" -ge 1 ]; then
      export DISPLAY=":$(head -n1 "$dir/xvfb.display")"
      xdpyinfo >/dev/null 2>&1 && return 0
      echo "try $try: display $DISPLAY takes no client" >>"$dir/xvfb.log"
    fi
    stop_xvfb
  done
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  return 1
}

# stop_xvfb: ends the server start_xvfb started.
stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
}

# demo_window PID: prints the id of the window titled "tavix test" once it
# is on screen, waiting up to 10 s for it; fails at once when PID ends.
demo_window() {
  local pid="$1" id _
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name '^tavix test$' 2>/dev/null | head -n1)" || true
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# send_key WINDOW KEY: gives the window the focus, then sends the key (a
# bare key event without the focus is not delivered).
send_key() {
  xdotool windowfocus --sync "$1" && xdotool key "$2"
}

# wait_exit PID SECONDS: waits for the process to end and sets EXIT_STATUS;
# returns 1 (and leaves it running) when it is still alive after SECONDS.
wait_exit() {
  local pid="$1" tenths=$(($2 * 10)) _
  for _ in $(seq "$tenths"); do
    if ! kill -0 "$pid" 2>/dev/null; then
      EXIT_STATUS=0
      wait "$pid" || EXIT_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}
