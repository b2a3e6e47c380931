#!/usr/bin/env bash
# The real program in a virtual X display, used as a new user would: a clip is dragged from another
# program onto the window, queued, processed with "Process", and shown completed; the export lands
# beside the clip and no partial file is left. Keeps a screenshot of the finished queue.
# With "kill", the program is killed mid-export instead: its FFmpeg must end with it, and the next
# start must remove the partial file that was left.
#   convert_window.sh <vola-kesti executable> <drag source program> <output folder for the screenshot> [kill]
set -uo pipefail
. "$(dirname "$0")/find_window.sh"
exe="$1"
source_program="$2"
out="$3"
mode="${4:-}"
here="$(dirname "$0")"
mkdir -p "$out"
work="$(mktemp -d)"
pids=()
# Searched for by its whole path, which no other test's FFmpeg writes.
partial="$work/Vidéos 動画/première prise 1-1.25x.partial.mp4"
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  # An FFmpeg that outlived its program (stopped below) must not outlive the test too.
  pkill -KILL -f -- "$partial" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  tail -20 "$work/data/com.volakesti.desktop/logs/vola-kesti.log" 2>/dev/null
  exit 1
}

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 120 display <&3 || fail "Xvfb did not start"
export DISPLAY=":$display" NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$work"/{config,data,cache,runtime} "$work/Vidéos 動画"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
clip="$work/Vidéos 動画/première prise 1.mp4"
# Killed mid-export, the clip must still be encoding when FFmpeg is found writing it.
secs=2 size=320x180
[ "$mode" = kill ] && secs=60 size=1280x720
ffmpeg -v error -y -f lavfi -i testsrc2=size=$size:rate=25:duration=$secs \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=$secs \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$clip" || fail "no clip"

"$exe" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
pids+=($app_pid)
window="$(find_window VolaKesti $app_pid)" || fail "no window"
position="$(xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
read -r wx wy <<<"$position"

shot="$out/window-convert${mode:+-$mode}.png"
snap() { import -window root "$shot" || fail "no screenshot"; }
# Each step waits for what the last one caused, never for a fixed time. The limit is far beyond any
# loaded machine and only turns a hang into a failure.
limit=120
# Waits until the window shows a run of a colour inside a rectangle (window coordinates); prints
# the middle of the run.
wait_colour() {  # colour x0 y0 x1 y1 tolerance run what
  local until=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$until" ]; do
    snap
    if "$here/page_colours.py" find "$shot" "$wx" "$wy" "$1" "$2" "$3" "$4" "$5" "$6" "$7"; then return 0; fi
    sleep 0.2
  done
  fail "the window never showed $8"
}
until=$((SECONDS + limit))
while [ "$SECONDS" -lt "$until" ]; do
  snap
  "$here/page_colours.py" "$shot" "$wx" "$wy" >/dev/null && break
  sleep 0.2
done
"$here/page_colours.py" "$shot" "$wx" "$wy" || fail "the Convert page is not drawn"
# The version line: the first start-up answer is in.
wait_colour "#93a4bf" 66 40 126 64 40 1 "the version line" >/dev/null

"$source_program" "$clip" >/dev/null 2>&1 &
pids+=($!)
find_window "drag source" $! >/dev/null || fail "no drag source window"
glide() {  # x0 y0 x1 y1: move the pointer in small steps, as a hand does
  for i in $(seq 0 10); do
    xdotool mousemove $(( $1 + ($3 - $1) * i / 10 )) $(( $2 + ($4 - $2) * i / 10 ))
  done
}
xdotool mousemove 1500 100
xdotool mousedown 1
glide 1500 100 1450 120
glide 1450 120 $((wx + 600)) $((wy + 120))
# Keep the pointer moving by a pixel until the drop zone shows the files over it (a busy drag
# source folds its motion into one), then let go.
hovered=""
until=$((SECONDS + limit))
step=0
while [ "$SECONDS" -lt "$until" ]; do
  xdotool mousemove $((wx + 600 + step % 2)) $((wy + 120))
  step=$((step + 1))
  snap
  if "$here/page_colours.py" find "$shot" "$wx" "$wy" "#dbeafe" 260 60 1010 200 2 30 >/dev/null; then hovered=yes; break; fi
done
[ -n "$hovered" ] || fail "the drop zone never showed the files over it"
xdotool mouseup 1

# Under the drop zone: the row's "Ready" badge, then "Process" (the blue gradient of the action bar).
wait_colour "#dbeafe" 700 230 1020 420 3 8 "the queued row" >/dev/null
# The row's thumbnail plays the clip's first frame through the local-file scheme (its yellow bar).
wait_colour "#ffff00" 250 230 420 420 70 4 "the clip's thumbnail" >/dev/null
read -r px py < <(wait_colour "#2b66e6" 700 230 1020 520 14 30 "the Process button")
[ -n "${py:-}" ] || fail "no Process button under the queue"
xdotool mousemove $((wx + px)) $((wy + py)) click 1

if [ "$mode" = kill ]; then
  # FFmpeg is stopped once it has begun writing: from then on only a kill ends it, so what follows
  # does not depend on how fast it encodes.
  stopped=""
  until=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$until" ]; do
    writers="$(pgrep -f -- "$partial")"
    if [ -n "$writers" ] && [ -s "$partial" ]; then kill -STOP $writers; stopped=yes; break; fi
    sleep 0.1
  done
  [ -n "$stopped" ] || fail "FFmpeg never began writing $partial"
  kill -KILL "$app_pid"
  wait "$app_pid" 2>/dev/null
  until=$((SECONDS + limit))
  while pgrep -f -- "$partial" >/dev/null && [ "$SECONDS" -lt "$until" ]; do sleep 0.1; done
  writers="$(pgrep -a -f -- "$partial")"
  [ -z "$writers" ] || fail "FFmpeg runs on without the program: $writers"
  [ -e "$partial" ] || fail "the partial file went before the next start"
  "$exe" >>"$work/stdout" 2>>"$work/stderr" &
  app_pid=$!
  pids+=($app_pid)
  until=$((SECONDS + limit))
  while [ -e "$partial" ] && [ "$SECONDS" -lt "$until" ]; do sleep 0.1; done
  [ -e "$partial" ] && fail "the next start left the partial file $partial"
  grep -q "removed partial output $partial" "$work/data/com.volakesti.desktop/logs/vola-kesti.log" \
    || fail "the removal is not in the log"
  kill -0 "$app_pid" 2>/dev/null || fail "the next start did not keep running"
  leftovers="$(find "$work/Vidéos 動画" -name '*1.25x*')"
  [ -z "$leftovers" ] || fail "files left: $leftovers"
  echo "the killed window took its FFmpeg along and the next start removed the partial file"
  exit 0
fi

output="$work/Vidéos 動画/première prise 1-1.25x.mp4"
wait_colour "#dcfce7" 700 230 1020 420 3 8 "the completed badge" >/dev/null
[ -s "$output" ] || fail "no export at $output"
leftovers="$(find "$work/Vidéos 動画" -name '*.partial.*')"
[ -z "$leftovers" ] || fail "partial files left: $leftovers"
echo "the window queued, processed and completed the dropped clip (screenshot: $shot)"
