# Sourced by the window test scripts: a work folder that goes with the test, with every process
# put in `pids`; `fail`, which prints the ends of the files in `shown`; a virtual X display of the
# test's own; and, for the real program, its window found, its colours watched and files dragged
# onto it.
. "$(dirname "${BASH_SOURCE[0]}")/find_window.sh"
here="$(dirname "${BASH_SOURCE[0]}")"
work="$(mktemp -d)"
pids=()
shown=()
cleanup() {
  for p in ${pids[@]+"${pids[@]}"}; do kill "$p" 2>/dev/null; done
  # A test's own last step, when it defines one.
  if declare -F test_cleanup >/dev/null; then test_cleanup; fi
  rm -rf "$work"
}
trap cleanup EXIT
# The program's standard error ($work/stderr, where open_window and most tests send it) is shown
# on every failure too, whatever else the test shows: it alone tells why a program ended before
# its log file was opened.
fail() {
  echo "FAIL: $*"
  local f seen=() all=(${shown[@]+"${shown[@]}"})
  [ -e "$work/stderr" ] && all+=("$work/stderr")
  [ -s "$work/xvfb.log" ] && all+=("$work/xvfb.log")
  for f in ${all[@]+"${all[@]}"}; do
    [[ " ${seen[*]-} " == *" $f "* ]] && continue
    seen+=("$f")
    echo "--- $f"
    if [ -e "$f" ]; then tail -30 "$f" 2>/dev/null; else echo "(not there)"; fi
  done
  exit 1
}
# How a process that has ended ended, from its status as `wait` answers it.
ended_as() {  # status
  if [ "$1" -gt 128 ]; then echo "ended by signal $(kill -l "$(($1 - 128))" 2>/dev/null || echo $(($1 - 128)))"
  else echo "ended with exit code $1"; fi
}
# Each step waits for what the last one caused, never for a fixed time. The limit is far beyond any
# loaded machine and only turns a hang into a failure.
limit=120

# A display of the test's own (Xvfb writes the number it took to fd 3), no accessibility bus and
# no session bus, and fresh per-user folders in the work folder. The display never resets when its
# last client leaves (a search for a window, before the program has connected): a reset compiles
# the keymap again, and a display whose compile fails ends.
start_display() {
  exec 3<> <(:)
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 120 display <&3 || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$display" NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
  unset DBUS_SESSION_BUS_ADDRESS
  mkdir -p "$work"/{config,data,cache,runtime}
  chmod 700 "$work/runtime"
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime"
}

# Waits for the window titled <title> of the process <pid> (started from this shell) and puts its
# id in the variable <var>; fails telling a process that ended first, and how, from a window that
# never came.
await_window() {  # var title pid what
  local id
  id="$(find_window "$2" "$3")"
  case $? in
    0) printf -v "$1" '%s' "$id" ;;
    2) wait "$3"; fail "$4 $(ended_as $?) before its window showed" ;;
    *) fail "no window titled $2 came while $4 ran" ;;
  esac
}

# Starts the program `exe` and waits for its window; sets app_pid, window, and the window's
# position wx wy.
open_window() {
  "$exe" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  pids+=($app_pid)
  await_window window VolaKesti "$app_pid" "the program"
  read -r wx wy < <(xdotool getwindowgeometry "$window" | sed -n 's/ *Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
}

# Screenshots of the whole display go to $shot.
snap() { import -window root "$shot" || fail "no screenshot"; }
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
# Waits until the Convert page is drawn and its version line shows: the first start-up answer is in.
wait_convert_page() {
  local until=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$until" ]; do
    snap
    "$here/page_colours.py" "$shot" "$wx" "$wy" >/dev/null && break
    sleep 0.2
  done
  "$here/page_colours.py" "$shot" "$wx" "$wy" || fail "the Convert page is not drawn"
  wait_colour "#93a4bf" 66 40 126 64 40 1 "the version line" >/dev/null
}

glide() {  # x0 y0 x1 y1: move the pointer in small steps, as a hand does
  for i in $(seq 0 10); do
    xdotool mousemove $(( $1 + ($3 - $1) * i / 10 )) $(( $2 + ($4 - $2) * i / 10 ))
  done
}
# Drags files from the drag source program `source_program` onto the window's drop zone.
drop_files() {  # file…
  "$source_program" "$@" >/dev/null 2>"$work/drag-source.err" &
  pids+=($!)
  local source_window
  shown+=("$work/drag-source.err")
  await_window source_window "drag source" $! "the drag source program"
  xdotool mousemove 1500 100
  xdotool mousedown 1
  glide 1500 100 1450 120
  glide 1450 120 $((wx + 600)) $((wy + 120))
  # Keep the pointer moving by a pixel until the drop zone shows the files over it (a busy drag
  # source folds its motion into one), then let go.
  local hovered="" until=$((SECONDS + limit)) step=0
  while [ "$SECONDS" -lt "$until" ]; do
    xdotool mousemove $((wx + 600 + step % 2)) $((wy + 120))
    step=$((step + 1))
    snap
    if "$here/page_colours.py" find "$shot" "$wx" "$wy" "#dbeafe" 260 60 1010 200 2 30 >/dev/null; then hovered=yes; break; fi
  done
  [ -n "$hovered" ] || fail "the drop zone never showed the files over it"
  xdotool mouseup 1
}
