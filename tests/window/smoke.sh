#!/usr/bin/env bash
# Starts the real program in a virtual X display with fresh per-user folders, waits for the
# start-up records and the page's first answered command, takes a screenshot, closes the window
# and expects exit code 0.
#   smoke.sh <vola-kesti executable> <output folder for the screenshot> <close_window helper>
set -uo pipefail
exe="$1"
out="$2"
close_window="$3"
mkdir -p "$out"
. "$(dirname "$0")/harness.sh"
shown=("$work/stdout" "$work/stderr")
start_display

"$exe" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!
pids+=($app_pid)
log="$work/data/com.volakesti.desktop/logs/vola-kesti.log"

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

await_window window VolaKesti "$app_pid" "the program"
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
[ "$code" -eq 0 ] || fail "exit code $code after the window closed"
echo "window smoke test passed (screenshot: $out/window-smoke.png)"
