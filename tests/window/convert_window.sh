#!/usr/bin/env bash
# The real program in a virtual X display, used as a new user would: a clip is dragged from another
# program onto the window, queued, processed with "Process", and shown completed; the export lands
# beside the clip and no partial file is left. Keeps a screenshot of the finished queue.
# With "kill", the program is killed mid-export instead: its FFmpeg must end with it, and the next
# start must remove the partial file that was left.
#   convert_window.sh <vola-kesti executable> <drag source program> <output folder for the screenshot> [kill]
set -uo pipefail
exe="$1"
source_program="$2"
out="$3"
mode="${4:-}"
mkdir -p "$out"
. "$(dirname "$0")/harness.sh"
shown=("$work/data/com.volakesti.desktop/logs/vola-kesti.log")
# Searched for by its whole path, which no other test's FFmpeg writes.
partial="$work/Vidéos 動画/première prise 1-1.25x.partial.mp4"
# An FFmpeg that outlived its program (stopped below) must not outlive the test too.
test_cleanup() { pkill -KILL -f -- "$partial" 2>/dev/null; }

start_display
mkdir -p "$work/Vidéos 動画"
clip="$work/Vidéos 動画/première prise 1.mp4"
# Killed mid-export, the clip must still be encoding when FFmpeg is found writing it.
secs=2 size=320x180
[ "$mode" = kill ] && secs=60 size=1280x720
ffmpeg -v error -y -f lavfi -i testsrc2=size=$size:rate=25:duration=$secs \
  -f lavfi -i sine=frequency=440:sample_rate=44100:duration=$secs \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$clip" || fail "no clip"

open_window
shot="$out/window-convert${mode:+-$mode}.png"
wait_convert_page
drop_files "$clip"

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
