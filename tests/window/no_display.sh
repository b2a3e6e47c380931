#!/usr/bin/env bash
# Without a display the window cannot be made: the program ends with code 101 and one line on
# standard error, and writes nothing to the log before the window would exist.
set -uo pipefail
exe="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
  timeout 300 "$exe" >"$work/stdout" 2>"$work/stderr"
code=$?
[ "$code" -eq 101 ] || { echo "FAIL: exit code $code, expected 101"; cat "$work/stderr"; exit 1; }
lines="$(grep -c '' "$work/stderr")"
[ "$lines" -eq 1 ] || { echo "FAIL: $lines lines on standard error:"; cat "$work/stderr"; exit 1; }
grep -q "running the application failed" "$work/stderr" || { echo "FAIL: unexpected text:"; cat "$work/stderr"; exit 1; }
[ ! -s "$work/stdout" ] || { echo "FAIL: records before the window existed:"; cat "$work/stdout"; exit 1; }
echo "no display: exit 101 with: $(cat "$work/stderr")"
