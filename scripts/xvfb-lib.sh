# Sourced by scripts/demo.sh, the demo's end-to-end test and any other script
# that needs an X server of its own: a private Xvfb and the demo's window on it.
#
# How start_xvfb hands out displays, so that no two callers on this machine
# (other build trees, worktrees and users included) ever share one, and no
# server's clean-up can touch another's display:
#  - The numbers come from TAVIX_XVFB_DISPLAYS (FIRST-LAST, default 400-599),
#    far above the low numbers `Xvfb -displayfd` picks and the 99 upwards of
#    `xvfb-run -a`. Number N belongs to whoever holds an exclusive flock on
#    /tmp/tavix-xvfb/N.lock (a fixed path: every caller must see the same
#    files). start_xvfb tries the numbers from a random one on, taking a lock
#    without waiting, and goes on to the next number when it is held.
#  - The lock is on a descriptor the calling shell keeps open, and the server
#    and every program the caller starts inherit it: it is released only when
#    the last of them has ended, so after a server's own clean-up has removed
#    its /tmp/.X<N>-lock and socket. A caller killed outright keeps N locked
#    while its server lives on.
#  - A /tmp/.X<N>-lock of a process that still runs (a server started some
#    other way) makes start_xvfb skip N; one left by a server that was killed
#    is removed with its socket, and N is used.
#  - The server is started on exactly :N with -noreset (see run_xvfb) and
#    counts as up once a client (xdpyinfo) gets through and /tmp/.X<N>-lock
#    names it. A server that ends first, or whose display someone else
#    holds, is given up for the next N.
#  - When every number is held, start_xvfb waits for one, up to 120 s.
# Use: start_xvfb DIR, then stop_xvfb from the same shell (an EXIT trap).

XVFB_LOCK_DIR=/tmp/tavix-xvfb

# start_xvfb DIR: takes a display of its own (above), starts Xvfb on it,
# exports DISPLAY and sets XVFB_PID. The server's log goes to DIR/xvfb.log.
# Gives up after five servers that did not come up.
start_xvfb() {
  local dir="$1" range="${TAVIX_XVFB_DISPLAYS:-400-599}" first last count from i n
  local deadline=$((SECONDS + 120)) waiting="" failed=0
  first="${range%-*}" last="${range#*-}"
  if ! [[ "$first" =~ ^[0-9]+$ && "$last" =~ ^[0-9]+$ ]] || [ "$first" -gt "$last" ]; then
    echo "TAVIX_XVFB_DISPLAYS=$range: expected FIRST-LAST" >&2
    return 1
  fi
  if ! command -v Xvfb >/dev/null || ! command -v xdpyinfo >/dev/null; then
    echo "start_xvfb needs Xvfb and xdpyinfo (Debian: xvfb, x11-utils)" >&2
    return 1
  fi
  count=$((last - first + 1))
  mkdir -p -m 1777 "$XVFB_LOCK_DIR" 2>/dev/null || true
  while :; do
    from=$((RANDOM % count))
    for ((i = 0; i < count; i++)); do
      n=$((first + (from + i) % count))
      take_display "$n" || continue
      if display_free "$n"; then
        run_xvfb "$dir" "$n" && return 0
        failed=$((failed + 1))
      fi
      release_display
      [ "$failed" -lt 5 ] || break 2
    done
    [ "$SECONDS" -lt "$deadline" ] || break
    if [ -z "$waiting" ]; then
      echo "displays $range are all taken: waiting" >>"$dir/xvfb.log"
      waiting=1
    fi
    sleep 0.5
  done
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  return 1
}

# take_display N: takes the lock of display N if no one holds it, keeping it
# on the descriptor XVFB_LOCK_FD; fails at once otherwise.
take_display() {
  local file="$XVFB_LOCK_DIR/$1.lock" fd
  [ -e "$file" ] || : >>"$file" 2>/dev/null || return 1
  exec {fd}<"$file" || return 1
  if flock -n "$fd"; then
    XVFB_LOCK_FD="$fd"
    return 0
  fi
  exec {fd}<&-
  return 1
}

# release_display: gives the lock back (the caller's copy of it).
release_display() {
  if [ -n "${XVFB_LOCK_FD:-}" ]; then
    exec {XVFB_LOCK_FD}<&-
    XVFB_LOCK_FD=""
  fi
}

# display_free N: true unless a process that still runs holds
# /tmp/.X<N>-lock. A lock and socket left by an ended server are removed.
display_free() {
  local lock="/tmp/.X$1-lock" pid
  if [ -e "$lock" ]; then
    pid="$(tr -cd 0-9 <"$lock" 2>/dev/null)" || pid=""
    [ -n "$pid" ] && process_runs "$pid" && return 1
    rm -f "$lock"
  fi
  rm -f "/tmp/.X11-unix/X$1"
}

# process_runs PID: true when PID is a process that has not ended (a zombie,
# killed but not yet reaped, has).
process_runs() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat:0:1}" != Z ]
}

# run_xvfb DIR N: starts Xvfb on :N and waits up to 10 s until it takes a
# client; on success exports DISPLAY and sets XVFB_PID. -noreset: by default
# a server resets when its last client leaves, and a client that connects
# during the reset fails ("failed to open display"), as the program under
# test did when it came up right after the readiness probe had left.
run_xvfb() {
  local dir="$1" n="$2" owner why="the server took no client in 10 s" _
  Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp -noreset 2>>"$dir/xvfb.log" &
  XVFB_PID=$!
  for _ in $(seq 100); do
    if xdpyinfo -display ":$n" >/dev/null 2>&1; then
      owner="$(tr -cd 0-9 <"/tmp/.X$n-lock" 2>/dev/null)" || owner=""
      if [ "$owner" = "$XVFB_PID" ]; then
        export DISPLAY=":$n"
        return 0
      fi
      why="another server (pid ${owner:-?}) answers there"
      break
    fi
    if ! kill -0 "$XVFB_PID" 2>/dev/null; then
      why="the server ended"
      break
    fi
    sleep 0.1
  done
  echo ":$n: $why" >>"$dir/xvfb.log"
  stop_server
  return 1
}

# stop_server: ends the server run_xvfb started in this shell and waits for
# it. Only a child of this shell is signalled: once the server has ended,
# its pid may be another process's.
stop_server() {
  local stat
  if [ -n "${XVFB_PID:-}" ]; then
    stat="$(cat "/proc/$XVFB_PID/stat" 2>/dev/null)" || stat=""
    stat="${stat##*) }"
    if [[ "$stat" =~ ^[A-Z]\ $BASHPID\  ]]; then
      kill "$XVFB_PID" 2>/dev/null || true
    fi
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=""
  fi
}

# stop_xvfb: ends the server start_xvfb started in this shell, then gives
# its display back.
stop_xvfb() {
  stop_server
  release_display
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
