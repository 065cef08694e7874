#!/usr/bin/env bash
# tavix-view end to end, as a person uses it: the real viewer on a private
# Xvfb server (640 x 480), on pictures of our own (make_view_pictures), keys
# sent with xdotool, the title read with xdotool getwindowname, screenshots
# taken with import and judged by stunt_check. Every check waits for its
# condition (window, title, size, picture, file, line) with a time-out
# rather than for a fixed time.
#   view_e2e.sh CASE VIEWER MAKE_VIEW_PICTURES STUNT_CHECK
# CASE:
#   picture  stunt.png: title, a window of 300 x 256 (at least 256 high)
#            with the picture upright at 1:1 in its middle, the checkerboard
#            around it; `i` prints the info line; `s` saves stunt-view.png,
#            a PNG of the window's size showing the picture so; `f` turns it
#            upside down, where `s` saves stunt-view-2.png upside down; `f`
#            again puts it upright; Esc ends the viewer with 0
#   alpha    holed.png: the checkerboard shows through the transparent box
#            from the start (file alpha); `a` goes through every alpha mode
#            in the documented order, round to file alpha: the box shows the
#            picture with no alpha and with the colour key, sum/3 blends the
#            picture with the checkerboard; q ends the viewer with 0
#   levels   levels.png, at 1:1 in the middle of a window of 256 x 256: `]`
#            does nothing to a single level; `m` gives the averaged chain,
#            `]` `]` shows its level 2 where the picture is, `m` the
#            subsampled chain's level 2, `[` its level 1, `]` stops at the
#            last level, `m` goes back to a single level; zoomed in, level 1
#            is drawn where level 0 is, a drag moves it across, and `m`
#            keeps the zoom and the place
#   files    a damaged file, stunt.png, a text file, wide.png (wider than the
#            screen) and mirrored.png: the viewer starts on stunt.png with the
#            damaged file's reason in the title and on standard error; Right
#            skips the text file the same way to wide.png, cut to the
#            screen's width with the aspect kept (640 x 213) in the middle of
#            a window of 640 x 256, then mirrored.png; Right wraps round to
#            stunt.png past the damaged file, Left back to mirrored.png past
#            it; a zoom on stunt.png is given up for fit on Right
#   zoom     texels.png (48 x 48) at 1:1 in the middle of a window of 256 x
#            256; `+` three times shows each texel as a sharp block of 2, 4
#            and 8 pixels in its place, `-` goes back to 4, `0` to fit; `-`
#            from fit goes to 1/2x and stops at 1/64x, `+` stops at 64x; the
#            title tells the zoom
#   pan      large.png (1024 x 768) fitted to the screen (640 x 480): the
#            wheel down from fit goes to 1/2x, centred, `+` to 1x; a drag
#            moves the picture by the drag, the wheel zooms in and out again
#            about the pointer, a drag stops at the picture's edge, `0` fits
#            again
#   none     files of which none loads: each reason and a last line on
#            standard error, status 1; no argument: usage, status 2
set -uo pipefail
case_name="$1" viewer="$2" make_pictures="$3" check="$4"
source "$(dirname "$0")/../../scripts/xvfb-lib.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/tavix-view-e2e.XXXXXX")"
pid=""
id=""
keep=""
finish() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  stop_xvfb
  [ -n "$keep" ] || rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAIL ($case_name): $*"
  [ -n "$id" ] && echo "(title: '$(xdotool getwindowname "$id" 2>/dev/null)')"
  for f in "$work"/stdout "$work"/stderr "$work"/judge.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f"):"; tail -n 40 "$f"; }
  done
  keep=1
  echo "(screenshots and logs kept in $work)"
  exit 1
}

start_xvfb "$work" || fail "no X server"
"$make_pictures" "$work" || fail "make_view_pictures failed"

# run FILE...: starts the viewer in $work on the files, output in
# $work/stdout and $work/stderr. Leak detection (in a sanitizer build) is
# off: the viewer's window has a GLX context, and Mesa leaks about 1 KiB
# when it is torn down at the end, on Esc and on failure alike (see the
# demo's test; its failing run has the same report, which its status alone
# does not show). The loader's own leak freedom is checked by the GL tests.
run() {
  : >"$work/stdout"
  : >"$work/stderr"
  (cd "$work" && exec env -u VIEWING_GAMMA ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
    "$viewer" "$@" >"$work/stdout" 2>"$work/stderr") &
  pid=$!
}

# find_window: sets id to the viewer's window once it is on screen showing a
# picture (a title with "D-bit"), waiting up to 10 s.
find_window() {
  local _
  for _ in $(seq 100); do
    id="$(xdotool search --onlyvisible --name ' [0-9]+-bit ' 2>/dev/null | head -n1)" || true
    [ -n "$id" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the viewer ended before it showed a window"
    sleep 0.1
  done
  fail "no window showing a picture"
}

# until_true SECONDS COMMAND...: runs the command every 0.1 s until it
# succeeds; fails after SECONDS.
until_true() {
  local tenths=$(($1 * 10)) _
  shift
  for _ in $(seq "$tenths"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

title_matches() { xdotool getwindowname "$id" 2>/dev/null | grep -qE "$1"; }
# expect_title REGEX: the title matches the extended regular expression.
expect_title() { until_true 10 title_matches "$1" || fail "the title does not match '$1'"; }

size_is() {
  local geometry
  geometry="$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || return 1
  grep -qx "WIDTH=$1" <<<"$geometry" && grep -qx "HEIGHT=$2" <<<"$geometry"
}
# expect_size W H: the window is W x H.
expect_size() {
  until_true 10 size_is "$1" "$2" ||
    fail "the window is not $1 x $2: $(xdotool getwindowgeometry "$id" | tr -s '\n ' ' ')"
}

shots=0
verdict=""
# judge_shot HOW BOX [PICTURE]: one screenshot of the window, judged by
# stunt_check HOW --at BOX (flat, or level and picture with PICTURE); sets
# verdict.
judge_shot() {
  shots=$((shots + 1))
  local file="$work/shot$shots.png"
  import -window "$id" "png24:$file" 2>>"$work/import.log" || return 1
  echo "== $file ($1 at $2)" >>"$work/judge.log"
  if [ "$1" = flat ]; then
    verdict="$("$check" flat --at "$2" "$file" 2>>"$work/judge.log")" || return 1
    verdict="${verdict#"$file "}"
  else
    verdict="$("$check" "$1" --at "$2" "$file" "$work/$3" 2>>"$work/judge.log")" || return 1
  fi
  echo "-> $verdict" >>"$work/judge.log"
}
shows() { judge_shot "$1" "$3" "${4:-}" && [ "$verdict" = "$2" ]; }
# expect_flat VERDICT BOX: the window shows the demo's picture so in the box
# WxH+X+Y, the checkerboard everywhere else (stunt_check flat).
expect_flat() { until_true 5 shows flat "$1" "$2" || fail "the picture is shown '$verdict', expected '$1' at $2"; }
# expect_level LEVELS BOX: the box shows exactly these levels of levels.png,
# the rest of the window the checkerboard.
expect_level() {
  until_true 5 shows level "$1" "$2" levels.png || fail "the window shows '$verdict', expected '$1' at $2"
}
# expect_picture PICTURE BOX: the box shows PICTURE pixel for pixel, scaled
# to it by nearest neighbour, the rest of the window the checkerboard.
expect_picture() {
  until_true 5 shows picture exact "$2" "$1" || fail "the window shows '$verdict' of $1 at $2"
}

press() { send_key "$id" "$1" || fail "xdotool could not send $1"; }
# drag X0 Y0 X1 Y1: the left button pressed at (X0, Y0) of the window, the
# pointer moved to (X1, Y1), the button released.
drag() {
  xdotool mousemove --window "$id" "$1" "$2" mousedown 1 mousemove --window "$id" "$3" "$4" mouseup 1 ||
    fail "xdotool could not drag"
}
# wheel X Y BUTTON: a notch of the wheel (X button 4 up, 5 down) with the
# pointer at (X, Y) of the window.
wheel() { xdotool mousemove --window "$id" "$1" "$2" click "$3" || fail "xdotool could not turn the wheel"; }

stdout_has() { grep -qE "$1" "$work/stdout"; }
stderr_has() { grep -qE "$1" "$work/stderr"; }
# expect_out FILE REGEX: a line of the viewer's stdout or stderr matches.
expect_out() { until_true 10 "$1_has" "$2" || fail "no line matching '$2' on $1"; }

# expect_exit KEY: the key ends the viewer with status 0.
expect_exit() {
  press "$1"
  wait_exit "$pid" 10 || fail "the viewer did not end on $1"
  pid=""  # reaped: its pid may be another process's by now
  [ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS after $1, expected 0"
}

file_exists() { [ -s "$1" ]; }
# expect_saved NAME VERDICT: NAME appears beside the file, named on standard
# error and in the title, a PNG of the window's size (300 x 256) showing the
# picture as VERDICT says at 1:1 in its middle.
expect_saved() {
  until_true 10 file_exists "$work/$1" || fail "no $1 saved"
  expect_title " \| saved ${1//./\\.}$"
  expect_out stderr "^tavix-view: saved ${1//./\\.}$"
  [ "$("$check" header "$work/$1")" = "300 256 8" ] || fail "$1 is not an 8-bit PNG of 300 x 256"
  local seen
  seen="$("$check" flat --at "$stunt_box" "$work/$1" 2>>"$work/judge.log")"
  [ "$seen" = "$work/$1 $2" ] || fail "$1 shows '${seen#"$work/$1 "}', expected '$2'"
}

ms='[0-9]+\.[0-9]{2} ms'
# Pictures of 300 x 200 in their window of 300 x 256: at 1:1 in its middle.
stunt_box=300x200+0+28
case "$case_name" in
  picture)
    run stunt.png
    find_window
    expect_title "^stunt\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms$"
    expect_size 300 256
    expect_flat upright "$stunt_box"
    press i
    expect_out stdout "^stunt\.png: Size=300,200 Depth=8 Alpha=0 Texture=300x200 Levels=1 Format=3 \(RGB\) Time=$ms$"
    press s
    expect_saved stunt-view.png upright
    press f
    expect_title "^stunt\.png 300x200 8-bit \| file alpha \| single level \| flipped \| fit \| $ms$"
    expect_flat upside-down "$stunt_box"
    press s
    expect_saved stunt-view-2.png upside-down
    press f
    expect_title "^stunt\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms$"
    expect_flat upright "$stunt_box"
    expect_exit Escape
    ;;
  alpha)
    run holed.png
    find_window
    expect_title "^holed\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms$"
    expect_flat "upright holed" "$stunt_box"
    press i
    expect_out stdout "^holed\.png: Size=300,200 Depth=8 Alpha=8 Texture=300x200 Levels=1 Format=4 \(RGBA\) Time=$ms$"
    # Every mode in turn; what some of them show: the box's own green with
    # no alpha and with the colour key (nothing in the picture is black);
    # under sum/3 the quarters get alpha (r + g + b) / 3 (100 for the red, 96
    # for the green, 120 for the blue, 156 for the yellow), so that the
    # checkerboard shows through them, and only the white F stays opaque.
    for mode in "no alpha" "colour key" sum sum/2 sum/3 squares squares/2 squares/3 magnitude "file alpha"; do
      press a
      expect_title "^holed\.png 300x200 8-bit \| ${mode//\//\\/} \| single level \| fit \| $ms$"
      case "$mode" in
        "no alpha" | "colour key") expect_flat upright "$stunt_box" ;;
        sum/3) expect_flat unclear "$stunt_box" ;;
        "file alpha") expect_flat "upright holed" "$stunt_box" ;;
      esac
    done
    expect_exit q
    ;;
  levels)
    run levels.png
    find_window
    levels_box=256x128+0+64  # at 1:1 in the middle of a window of 256 x 256
    single="^levels\.png 256x128 8-bit \| file alpha \| single level \| fit \| $ms$"
    expect_title "$single"
    expect_size 256 256
    expect_level "averaged 0 subsampled 0" "$levels_box"
    # Keys are handled in order: once i's line is out, ] has been handled.
    press bracketright
    press i
    expect_out stdout "^levels\.png: Size=256,128 Depth=8 Alpha=0 Texture=256x128 Levels=1 "
    title_matches "$single" || fail "] changed the title of a single level"
    chain="^levels\.png 256x128 8-bit \| file alpha \|"
    press m
    expect_title "$chain averaged chain, level 0 of 9 \(256x128\) \| fit \| $ms$"
    press bracketright
    press bracketright
    expect_title "$chain averaged chain, level 2 of 9 \(64x32\) \| fit \| $ms$"
    expect_level "averaged 2" "$levels_box"
    press m
    expect_title "$chain subsampled chain, level 2 of 9 \(64x32\) \| fit \| $ms$"
    expect_level "subsampled 2" "$levels_box"
    press bracketleft
    expect_title "$chain subsampled chain, level 1 of 9 \(128x64\) \| fit \| $ms$"
    expect_level "subsampled 1" "$levels_box"
    for _ in $(seq 9); do press bracketright; done
    press i
    until_true 10 eval '[ "$(wc -l <"$work/stdout")" -ge 2 ]' || fail "no second info line"
    expect_title "$chain subsampled chain, level 8 of 9 \(1x1\) \| fit \| $ms$"
    # The subsampled 1 x 1 and 2 x 1 levels are both black (the picture's
    # top-left pixel, and its pixel 128 along, are).
    expect_level "subsampled 7 subsampled 8" "$levels_box"
    press m
    expect_title "$single"
    expect_level "averaged 0 subsampled 0" "$levels_box"
    # Zoomed, a level is drawn where level 0 is, each of level 1's texels a
    # block of 4 x 4; the drag moves the picture across only (it is as high
    # as the window), and m keeps the zoom and the place.
    press m
    press bracketright
    press plus
    expect_title "$chain averaged chain, level 1 of 9 \(128x64\) \| zoom 2x \| $ms$"
    expect_level "averaged 1" 512x256-128+0
    drag 100 100 150 140
    expect_level "averaged 1" 512x256-78+0
    press m
    expect_title "$chain subsampled chain, level 1 of 9 \(128x64\) \| zoom 2x \| $ms$"
    expect_level "subsampled 1" 512x256-78+0
    expect_exit Escape
    ;;
  files)
    run damaged.png stunt.png text.png wide.png mirrored.png
    find_window
    damaged="damaged\.png: damaged or unsupported PNG file \(.+\)"
    expect_title "^stunt\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms \| skipped $damaged$"
    expect_out stderr "^tavix-view: $damaged$"
    expect_size 300 256
    expect_flat upright "$stunt_box"
    press plus
    expect_title "^stunt\.png 300x200 8-bit \| file alpha \| single level \| zoom 2x \| $ms \| skipped $damaged$"
    press Right
    expect_title "^wide\.png 1200x400 8-bit \| file alpha \| single level \| fit \| $ms \| skipped text\.png: not a PNG file$"
    expect_out stderr "^tavix-view: text\.png: not a PNG file$"
    expect_size 640 256
    expect_flat upright 640x213+0+21
    press Right
    expect_title "^mirrored\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms$"
    expect_size 300 256
    expect_flat mirrored "$stunt_box"
    press Right
    expect_title "^stunt\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms \| skipped $damaged$"
    expect_flat upright "$stunt_box"
    press Left
    expect_title "^mirrored\.png 300x200 8-bit \| file alpha \| single level \| fit \| $ms \| skipped $damaged$"
    expect_flat mirrored "$stunt_box"
    [ "$(grep -c "^tavix-view: damaged\.png: " "$work/stderr")" -eq 3 ] ||
      fail "the damaged file's reason is not on standard error once for each of the 3 times it was skipped"
    expect_exit Escape
    ;;
  zoom)
    run texels.png
    find_window
    texels="^texels\.png 48x48 8-bit \| file alpha \| single level \|"
    expect_title "$texels fit \| $ms$"
    expect_size 256 256
    expect_picture texels.png 48x48+104+104
    # About the window's centre, each texel a block of 2, 4, 8 pixels; at
    # 8x the picture is larger than the window and centred on it.
    press plus
    expect_title "$texels zoom 2x \| $ms$"
    expect_picture texels.png 96x96+80+80
    press plus
    expect_title "$texels zoom 4x \| $ms$"
    expect_picture texels.png 192x192+32+32
    press plus
    expect_title "$texels zoom 8x \| $ms$"
    expect_picture texels.png 384x384-64-64
    press minus
    expect_title "$texels zoom 4x \| $ms$"
    expect_picture texels.png 192x192+32+32
    press 0
    expect_title "$texels fit \| $ms$"
    expect_picture texels.png 48x48+104+104
    # From fit at 1:1 down to the smallest zoom, where - stops, and from fit
    # up to the largest, where + stops (once i's line is out, the key before
    # it has been handled).
    for zoom in 1/2 1/4 1/8 1/16 1/32 1/64; do
      press minus
      expect_title "$texels zoom ${zoom//\//\\/}x \| $ms$"
    done
    press minus
    press i
    expect_out stdout "^texels\.png: "
    title_matches "$texels zoom 1/64x \| $ms$" || fail "- went past 1/64x"
    press 0
    for zoom in 2 4 8 16 32 64; do
      press plus
      expect_title "$texels zoom ${zoom}x \| $ms$"
    done
    press plus
    press i
    until_true 10 eval '[ "$(wc -l <"$work/stdout")" -ge 2 ]' || fail "no second info line"
    title_matches "$texels zoom 64x \| $ms$" || fail "+ went past 64x"
    expect_exit q
    ;;
  pan)
    run large.png
    find_window
    large="^large\.png 1024x768 8-bit \| file alpha \| single level \|"
    expect_title "$large fit \| $ms$"
    expect_size 640 480
    expect_picture large.png 640x480+0+0
    # Fit is 0.625: the wheel down and + go to the powers of two below and
    # above it. At 1/2x the picture is smaller than the window: centred,
    # wherever the pointer is.
    wheel 100 80 5
    expect_title "$large zoom 1/2x \| $ms$"
    expect_picture large.png 512x384+64+48
    press plus
    expect_title "$large zoom 1x \| $ms$"
    expect_picture large.png 1024x768-192-144
    drag 300 200 200 150
    expect_picture large.png 1024x768-292-194
    # The wheel zooms about the pointer: the picture's point at (100, 80),
    # (392, 274) of it, stays there, at 2x and back at 1x.
    wheel 100 80 4
    expect_title "$large zoom 2x \| $ms$"
    expect_picture large.png 2048x1536-684-468
    wheel 100 80 5
    expect_title "$large zoom 1x \| $ms$"
    expect_picture large.png 1024x768-292-194
    # A drag that would pull the picture's top-left corner into the window
    # stops it at the window's corner, and the way back starts from there
    # at once.
    drag 100 80 600 450
    expect_picture large.png 1024x768+0+0
    drag 600 450 550 420
    expect_picture large.png 1024x768-50-30
    press 0
    expect_title "$large fit \| $ms$"
    expect_picture large.png 640x480+0+0
    expect_exit Escape
    ;;
  none)
    run damaged.png text.png missing.png
    wait_exit "$pid" 10 || fail "the viewer is still running without a file that loads"
    pid=""
    [ "$EXIT_STATUS" -eq 1 ] || fail "exit status $EXIT_STATUS without a file that loads, expected 1"
    [ ! -s "$work/stdout" ] || fail "printed on stdout without a file that loads"
    grep -vE "^libpng error: " "$work/stderr" >"$work/reasons"
    [ "$(cat "$work/reasons")" = "tavix-view: damaged.png: damaged or unsupported PNG file (IDAT: CRC error)
tavix-view: text.png: not a PNG file
tavix-view: missing.png: cannot open the file
tavix-view: none of the 3 files loads" ] || fail "standard error does not give each reason, then the end"
    run
    wait_exit "$pid" 10 || fail "the viewer is still running without an argument"
    pid=""
    [ "$EXIT_STATUS" -eq 2 ] || fail "exit status $EXIT_STATUS without an argument, expected 2"
    [ "$(cat "$work/stderr")" = "usage: tavix-view FILE..." ] || fail "no usage message"
    ;;
  *) fail "unknown case" ;;
esac
echo "PASS ($case_name)"
