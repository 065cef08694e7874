#!/usr/bin/env bash
# How scripts/xvfb-lib.sh hands out X displays, on two display numbers of
# this test's own (outside the range the other X tests use):
#  - two callers started at the same moment get different displays, each
#    served by the caller's own server
#  - 800 connections from 8 clients at once, each coming and going, all get
#    through (a server that resets when its last client leaves turns away
#    one or two in a hundred of them)
#  - a third caller gets neither while both are held, not even once a
#    holder's server has ended (as when that server's clean-up is still
#    running), and gets the display its holder then gives back
#  - a server killed outright leaves its /tmp/.X<N>-lock and socket behind:
#    the next caller of that display still gets a server of its own there
set -uo pipefail
source "$(dirname "$0")/../../scripts/xvfb-lib.sh"
export TAVIX_XVFB_DISPLAYS=390-391

work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-xvfb-test.XXXXXX")"
holders=()
parent=""
finish() {
  stop_xvfb
  [ -z "$parent" ] || kill "$parent" 2>/dev/null
  touch "$work"/{a,b,c}.{stop-server,release}
  [ ${#holders[@]} -eq 0 ] || wait "${holders[@]}" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL: $*"
  cat "$work"/*/xvfb.log 2>/dev/null
  exit 1
}

# Copies of this test in other build trees use the same two displays: one
# at a time, or the third caller could be handed a display the other copy
# gave back.
mkdir -p -m 1777 "$XVFB_LOCK_DIR" 2>/dev/null
serial_lock="$XVFB_LOCK_DIR/test-390-391.lock"
[ -e "$serial_lock" ] || : >>"$serial_lock"
exec {serial}<"$serial_lock"
flock -w 100 "$serial" || fail "another copy of this test held the displays for 100 s"

# wait_for FILE: waits up to 30 s for the file to be there and not empty.
wait_for() {
  local _
  for _ in $(seq 600); do
    [ -s "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# hold NAME: in the background, takes a display and writes "N PID" (its
# number and the server's pid) to $work/NAME.display once the server takes
# clients. Ends the server when $work/NAME.stop-server appears (and writes
# $work/NAME.server-ended), gives the display back on $work/NAME.release.
hold() {
  mkdir -p "$work/$1"
  (
    start_xvfb "$work/$1" || exit 1
    echo "${DISPLAY#:} $XVFB_PID" >"$work/$1.tmp" && mv "$work/$1.tmp" "$work/$1.display"
    while [ ! -e "$work/$1.stop-server" ]; do sleep 0.05; done
    stop_server
    echo ended >"$work/$1.server-ended"
    while [ ! -e "$work/$1.release" ]; do sleep 0.05; done
    release_display
  ) &
  holders+=($!)
}

# served N PID: the server on :N takes a client and is the one with PID.
served() {
  xdpyinfo -display ":$1" >/dev/null 2>&1 || return 1
  [ "$(tr -cd 0-9 <"/tmp/.X$1-lock")" = "$2" ]
}

# is_state PID zombie|gone
is_state() {
  case "$2" in
    zombie) [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ] ;;
    gone) [ ! -e "/proc/$1" ] ;;
  esac
}

hold a
hold b
wait_for "$work/a.display" || fail "the first caller got no display"
wait_for "$work/b.display" || fail "the second caller got no display"
read -r na pa <"$work/a.display"
read -r nb pb <"$work/b.display"
[ "$na" != "$nb" ] || fail "both callers were handed :$na"
for n in "$na" "$nb"; do
  case "$n" in 390 | 391) ;; *) fail "display :$n is outside 390-391" ;; esac
done
served "$na" "$pa" || fail ":$na is not served by the first caller's server"
served "$nb" "$pb" || fail ":$nb is not served by the second caller's server"

clients=()
for c in $(seq 8); do
  (
    refused=0
    for _ in $(seq 100); do
      xdpyinfo -display ":$na" >/dev/null 2>&1 || refused=$((refused + 1))
    done
    echo "$refused" >"$work/refused.$c"
  ) &
  clients+=($!)
done
wait "${clients[@]}"
refused="$(cat "$work"/refused.* | awk '{ n += $1 } END { print n + 0 }')"
[ "$refused" -eq 0 ] || fail "$refused of 800 connections to :$na were refused"

hold c
sleep 1
touch "$work/a.stop-server"
wait_for "$work/a.server-ended" || fail "the first caller's server did not end"
sleep 1
[ ! -e "$work/c.display" ] || fail "a third caller was handed :$(cut -d' ' -f1 "$work/c.display") while both were held"
touch "$work/a.release"
wait_for "$work/c.display" || fail "the third caller got no display after the first gave :$na back"
read -r nc pc <"$work/c.display"
[ "$nc" = "$na" ] || fail "the third caller got :$nc, expected the freed :$na"
served "$nc" "$pc" || fail ":$nc is not served by the third caller's server"
touch "$work"/{b,c}.{stop-server,release}
wait "${holders[@]}"
holders=()

# A server killed outright leaves its lock and socket. The next caller of
# that display must get a server of its own there, both while the killed
# one is a zombie (its parent never reaps it, as a shell in a container may
# not: Xvfb alone then takes the display for active) and once it is gone.
mkdir -p "$work/d"
start_xvfb "$work/d" || fail "no display with both free"
n="${DISPLAY#:}"
stop_server
(
  exec {XVFB_LOCK_FD}<&-
  Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp 2>>"$work/d/xvfb.log" &
  echo $! >"$work/killed.pid"
  exec sleep 600
) &
parent=$!
wait_for "$work/killed.pid" || fail "the server to kill did not start"
killed="$(cat "$work/killed.pid")"
for _ in $(seq 100); do
  served "$n" "$killed" && break
  sleep 0.05
done
served "$n" "$killed" || fail "the server to kill did not start on :$n"
for state in zombie gone; do
  kill -KILL "$killed"
  for _ in $(seq 100); do
    is_state "$killed" "$state" && break
    sleep 0.05
  done
  is_state "$killed" "$state" && [ -e "/tmp/.X$n-lock" ] && [ -e "/tmp/.X11-unix/X$n" ] ||
    fail "the killed server on :$n is not $state or left no lock or socket: nothing to test"
  release_display
  TAVIX_XVFB_DISPLAYS="$n-$n" start_xvfb "$work/d" || fail "no server on :$n after a killed one ($state)"
  served "$n" "$XVFB_PID" || fail ":$n is not served by the new server ($state)"
  if [ "$state" = zombie ]; then
    kill "$parent"
    wait "$parent" 2>/dev/null
    parent=""
    # The next one to kill: this server, reaped by this shell.
    killed="$XVFB_PID"
    XVFB_PID=""
  fi
done
echo "PASS: :$na and :$nb to two callers at once, :$nc to the one that waited, :$n after killed servers"
