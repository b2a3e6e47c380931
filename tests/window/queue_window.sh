#!/usr/bin/env bash
# The real program in a virtual X display with three rows dropped on it: a text file named .mp4
# (its preview fails and its inspection too), an MKV (a box instead of a preview) and a real MP4.
# Every row keeps its cells in their columns: the failed row's badge stays as narrow as its word
# instead of stretching over the name's column. Keeps the screenshot of the queue.
#   queue_window.sh <vola-kesti executable> <drag source program> <output folder for the screenshot>
set -uo pipefail
exe="$1"
source_program="$2"
out="$3"
mkdir -p "$out"
. "$(dirname "$0")/harness.sh"
shown=("$work/data/com.volakesti.desktop/logs/vola-kesti.log")

start_display
dir="$work/Vidéos 動画"
mkdir -p "$dir"
printf 'plain text, not a video\n' >"$dir/pas une vidéo.mp4"
for clip in "夏 の 旅.mkv" "première prise 1.mp4"; do
  audio=aac
  [ "${clip##*.}" = mkv ] && audio=pcm_s16le
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 \
    -f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a "$audio" -shortest "$dir/$clip" || fail "no clip"
done

open_window
shot="$out/window-queue-rows.png"
wait_convert_page
drop_files "$dir/pas une vidéo.mp4" "$dir/夏 の 旅.mkv" "$dir/première prise 1.mp4"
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
