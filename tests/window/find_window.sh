# Sourced by the window test scripts.
#   find_window <title> [pid]
# Prints the id of the visible window titled exactly <title>, asking again until it shows. A search
# fails outright when a window it looks at goes away meanwhile, as the toolkit's passing start-up
# windows do, so one failed search proves nothing; nor does one that the display leaves unanswered,
# which is given up and asked again. Answers 1 after two minutes, 2 as soon as
# process <pid> (when given) has ended.
find_window() {
  local title="$1" pid="${2:-}" id="" until=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$until" ]; do
    id="$(timeout 20 xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && return 2
    sleep 0.1
  done
  return 1
}
