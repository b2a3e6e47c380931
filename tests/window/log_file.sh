#!/usr/bin/env bash
# Starts the real program with something other than its own log file where the log goes: a FIFO
# at the log file's name, the log file a link to the user's notes, the log folder a link to a
# folder of the user's. Each time the window opens, the page gets its first answer, standard output
# carries the records and says why the file is not written, the user's files stay as they were, and
# closing the window ends the process with code 0.
#   log_file.sh <vola-kesti executable> <close_window helper>
set -uo pipefail
exe="$1"
close_window="$2"
. "$(dirname "$0")/harness.sh"
start_display

user="$work/user"
logs_of() { echo "$1/com.volakesti.desktop/logs"; }
for case in fifo linked-file linked-folder; do
  data="$work/data-$case"
  logs="$(logs_of "$data")"
  rm -rf "$user"
  mkdir -p "$user" "$(dirname "$logs")"
  # The user's notes and files of theirs that look like the log and more rotated copies than the
  # log keeps.
  for name in notes.txt vola-kesti.log vola-kesti_2020-01-01_00-00-0{1,2,3,4,5,6,7}.log; do
    echo "the user's own $name" >"$user/$name"
  done
  before="$(cd "$user" && ls -A && cat -- *)"
  case "$case" in
    fifo) mkdir "$logs" && mkfifo "$logs/vola-kesti.log"; reason="$logs/vola-kesti.log is not a regular file" ;;
    linked-file) mkdir "$logs" && ln -s "$user/notes.txt" "$logs/vola-kesti.log"; reason="$logs/vola-kesti.log is a link" ;;
    linked-folder) ln -s "$user" "$logs"; reason="the log folder $logs is a link" ;;
  esac

  out="$work/stdout-$case"
  shown=("$out" "$work/stderr-$case")
  XDG_DATA_HOME="$data" "$exe" >"$out" 2>"$work/stderr-$case" &
  app_pid=$!
  pids+=($app_pid)
  deadline=$((SECONDS + limit))
  until grep -q 'first command answered after [0-9]* ms: get_app_status {"name":"VolaKesti"' "$out"; do
    kill -0 "$app_pid" 2>/dev/null || fail "$case: the program ended"
    [ "$SECONDS" -lt "$deadline" ] || fail "$case: the page got no answer within $limit s"
    sleep 0.1
  done
  grep -qF "[INFO][vola_kesti_lib] VolaKesti backend starting" "$out" || fail "$case: no start record"
  [ "$(cd "$user" && ls -A && cat -- *)" = "$before" ] || fail "$case: the user's files changed: $(ls -l "$user")"
  grep -qF "[WARN][vola_kesti_lib] log file not written: $reason" "$out" || fail "$case: no word of the log file"
  [ "$case" != fifo ] || [ -p "$logs/vola-kesti.log" ] || fail "$case: the FIFO is gone"

  await_window window VolaKesti "$app_pid" "$case: the program"
  "$close_window" "$window" || fail "$case: could not ask the window to close"
  deadline=$((SECONDS + limit))
  while kill -0 "$app_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "$case: the process did not end after the window closed"
    sleep 0.1
  done
  wait "$app_pid"
  code=$?
  [ "$code" -eq 0 ] || fail "$case: exit code $code after the window closed"
  [ "$(cd "$user" && ls -A && cat -- *)" = "$before" ] || fail "$case: the user's files changed: $(ls -l "$user")"
  echo "$case: the window started, answered and closed; the user's files are as they were"
done
echo "window log file test passed"
