#!/usr/bin/env bash
# Drags files from another program over the window, out again, back in, and drops them. The
# test page checks the drag events it receives and that the view stayed on the page, and ends
# the program with 0 when all was as expected.
#   drag_drop.sh <bridge test program> <drag source program>
set -uo pipefail
. "$(dirname "$0")/find_window.sh"
bridge="$1"
source_program="$2"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
# Every failure shows the programs' standard error: it alone tells why one ended early.
fail() {
  echo "FAIL: $*"
  for f in "$work/err" "$work/source.err"; do [ -e "$f" ] && { echo "--- $f"; tail -30 "$f"; }; done
  exit 1
}
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 120 display <&3 || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display" NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS
mkdir -p "$work"/{config,data,cache,runtime} "$work/files"
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
touch "$work/files/first clip.mp4" "$work/files/second.mov"

VK_TEST_DRAG_PATHS="$work/files/first clip.mp4:$work/files/second.mov" "$bridge" >"$work/out" 2>"$work/err" &
app=$!
pids+=($app)
"$source_program" "$work/files/first clip.mp4" "$work/files/second.mov" >/dev/null 2>"$work/source.err" &
source_pid=$!
pids+=($source_pid)

# Each step waits for what the last one caused, never for a fixed time: a loaded machine only
# makes it slower. The limit is far beyond any loaded machine and only turns a hang into a failure.
limit=120
deadline=$((SECONDS + limit))
until grep -q "drag checks ready" "$work/out"; do
  kill -0 "$app" 2>/dev/null || { cat "$work/out"; wait "$app"; fail "the bridge program ended with status $? before its page got ready"; }
  [ "$SECONDS" -lt "$deadline" ] || { cat "$work/out"; fail "the page did not get ready"; }
  sleep 0.1
done
find_window "drag source" "$source_pid" >/dev/null
case $? in
  0) ;;
  2) wait "$source_pid"; fail "the drag source program ended with status $? before its window showed" ;;
  *) fail "no drag source window came" ;;
esac

glide() {  # x0 y0 x1 y1: move the pointer in small steps, as a hand does
  for i in $(seq 0 10); do
    xdotool mousemove $(( $1 + ($3 - $1) * i / 10 )) $(( $2 + ($4 - $2) * i / 10 ))
  done
}
# hold x y event n: keeps the pointer moving by a pixel around (x, y) until the page has logged
# `event` n times. A busy drag source folds its motion into one, so a single move is not enough.
hold() {
  local deadline=$((SECONDS + limit)) step=0
  while [ "$(grep -c "drag event seen: $3\$" "$work/out")" -lt "$4" ]; do
    [ "$SECONDS" -lt "$deadline" ] || { grep drag "$work/out"; fail "the page did not see $3 (#$4)"; }
    xdotool mousemove "$(( $1 + step % 2 ))" "$2"
    step=$((step + 1))
    sleep 0.1
  done
}
xdotool mousemove 1500 100
xdotool mousedown 1
glide 1500 100 1450 120
glide 1450 120 700 400   # in: enter, over
hold 700 400 drag-over 1
glide 700 400 1500 100   # out again: leave
hold 1500 100 drag-leave 1
glide 1500 100 600 300   # back in
hold 600 300 drag-over 2
xdotool mouseup 1        # drop

deadline=$((SECONDS + limit))
while kill -0 "$app" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then
  grep -v dconf "$work/out" | tail -20
  fail "the page did not finish its drag checks"
fi
wait "$app"
code=$?
grep "drag" "$work/out" | cut -c1-300
[ "$code" -eq 0 ] || fail "exit code $code"
# The window takes a drop itself: the view never tries to open a dropped file, which the shell
# would have refused and logged.
if grep "refused to navigate" "$work/out"; then fail "the drop led to a navigation"; fi
echo "drag and drop passed"
