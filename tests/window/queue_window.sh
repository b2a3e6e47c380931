#!/usr/bin/env bash
# The real program in a virtual X display with three rows dropped on it: a text file named .mp4
# (its preview fails and its inspection too), an MKV (a box instead of a preview) and a real MP4.
# Every row keeps its cells in their columns: the failed row's badge stays as narrow as its word
# instead of stretching over the name's column. Keeps the screenshot of the queue.
#   queue_window.sh <vola-kesti executable> <drag source program> <output folder for the screenshot>
set -uo pipefail
. "$(dirname "$0")/find_window.sh"
exe="$1"
source_program="$2"
out="$3"
here="$(dirname "$0")"
mkdir -p "$out"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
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
dir="$work/Vidéos 動画"
mkdir -p "$work"/{config,data,cache,runtime} "$dir"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
printf 'plain text, not a video\n' >"$dir/pas une vidéo.mp4"
for clip in "夏 の 旅.mkv" "première prise 1.mp4"; do
  audio=aac
  [ "${clip##*.}" = mkv ] && audio=pcm_s16le
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a "$audio" -shortest "$dir/$clip" || fail "no clip"
done

"$exe" >"$work/stdout" 2>"$work/stderr" &
pids+=($!)
window="$(find_window VolaKesti $!)" || fail "no window"
position="$(xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
read -r wx wy <<<"$position"

shot="$out/window-queue-rows.png"
snap() { import -window root "$shot" || fail "no screenshot"; }
# Each step waits for what the last one caused, never for a fixed time. The limit is far beyond any
# loaded machine and only turns a hang into a failure.
limit=120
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
wait_colour "#93a4bf" 66 40 126 64 40 1 "the version line" >/dev/null

"$source_program" "$dir/pas une vidéo.mp4" "$dir/夏 の 旅.mkv" "$dir/première prise 1.mp4" >/dev/null 2>&1 &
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
xdotool mousemove $((wx + 1200)) $((wy + 800))

# The rows are in once the real MP4's preview shows its first frame (its yellow bar) under the
# failed row and the MKV's box; the failed row's badge is drawn by then.
wait_colour "#ffff00" 240 380 420 640 70 4 "the third row's thumbnail" >/dev/null
wait_colour "#fee2e2" 240 200 1040 640 3 20 "the failed row's badge" >/dev/null
snap
# "failed" at 11px with 8px padding on each side is about 50 pixels wide; a badge pushed into the
# name's column stretches over hundreds.
if run="$("$here/page_colours.py" find "$shot" "$wx" "$wy" "#fee2e2" 240 200 1040 640 3 90)"; then
  fail "the failed row's badge stretches (a run of its colour at $run)"
fi
echo "the failed row keeps its cells in their columns (screenshot: $shot)"
