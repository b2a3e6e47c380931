#!/usr/bin/env bash
# Starts the real program in a virtual X display with fresh per-user folders, waits for the
# start-up records and the page's first answered command, takes a screenshot, closes the window
# and expects exit code 0.
#   smoke.sh <vola-kesti executable> <output folder for the screenshot> <close_window helper>
set -uo pipefail
. "$(dirname "$0")/find_window.sh"
exe="$1"
out="$2"
close_window="$3"
mkdir -p "$out"
work="$(mktemp -d)"
app_pid="" xvfb_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- standard output"; cat "$work/stdout" 2>/dev/null | tail -30
  echo "--- standard error"; cat "$work/stderr" 2>/dev/null | tail -30
  exit 1
}

# A display of our own: Xvfb writes the number it took to fd 3.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 120 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$display"

mkdir -p "$work"/{config,data,cache,runtime}
chmod 700 "$work/runtime"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
# No accessibility bus and no session bus in the test display.
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset DBUS_SESSION_BUS_ADDRESS

"$exe" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
log="$work/data/com.volakesti.desktop/logs/vola-kesti.log"

# Every wait below is for a real condition; its limit is far beyond any loaded machine and only
# turns a hang into a failure.
limit=120
wait_for() {  # pattern: waits until the log has it, while the program runs
  local deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    grep -q -- "$1" "$log" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
wait_for "\[INFO\]\[vola_kesti_lib\] VolaKesti backend starting" || fail "no start record in $log"
wait_for "\[INFO\]\[vola_kesti_lib\] log_dir=$work/data/com.volakesti.desktop/logs" || fail "no log_dir record"
wait_for 'first command answered after [0-9]* ms: get_app_status {"name":"VolaKesti","version":"1.0.0","backendOk":true}' \
  || fail "the page did not get an answer to get_app_status"
grep -q "\[INFO\]\[vola_kesti_lib\] VolaKesti backend starting" "$work/stdout" || fail "standard output lacks the start record"

window="$(find_window VolaKesti "$app_pid")" || fail "no window titled VolaKesti"
geometry="$(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')"
[ "$geometry" = "1360x860" ] || fail "window geometry is $geometry, not 1360x860"
# The window manager is told the minimum size and no maximum.
hints="$(xprop -id "$window" WM_NORMAL_HINTS)"
grep -q "program specified minimum size: 1100 by 720" <<<"$hints" || fail "size hints: $hints"
if grep -q "maximum size" <<<"$hints"; then fail "a maximum size is set: $hints"; fi
xprop -id "$window" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "the window has no 32x32 icon"

# The window serves the built page: once it has painted, the screenshot shows the sidebar, the
# drop zone and the footer in the page's own colours.
position="$(xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')"
[ -n "$position" ] || fail "no window position"
checked=""
deadline=$((SECONDS + limit))
while [ "$SECONDS" -lt "$deadline" ]; do
  import -window root "$out/window-smoke.png" || fail "no screenshot"
  if checked="$("$(dirname "$0")/page_colours.py" "$out/window-smoke.png" $position)"; then checked=ok; break; fi
  sleep 0.25
done
[ "$checked" = ok ] || fail "the screenshot does not show the page: $checked"

# The page runs whole under the window's content-security policy: nothing it was built with was
# blocked (the page logs every block it sees).
if grep -q "content-security policy blocked" "$log"; then fail "the policy blocked a part of the page: $(grep "content-security policy blocked" "$log")"; fi

# Close the window as a user would; the process must end with code 0.
"$close_window" "$window" || fail "could not ask the window to close"
deadline=$((SECONDS + limit))
while [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then fail "the process did not end after the window closed"; fi
wait "$app_pid"
code=$?
app_pid=""
[ "$code" -eq 0 ] || fail "exit code $code after the window closed"
echo "window smoke test passed (screenshot: $out/window-smoke.png)"
