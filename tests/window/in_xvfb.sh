#!/usr/bin/env bash
# Runs a program in a virtual X display of its own with fresh per-user folders; answers its exit
# code (124 when it runs longer than the limit).
#   in_xvfb.sh <seconds> <program> [args…]
set -uo pipefail
limit="$1"; shift
work="$(mktemp -d)"
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 120 display <&3 || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
mkdir -p "$work"/{config,data,cache,runtime}
chmod 700 "$work/runtime"
DISPLAY=":$display" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1 GTK_A11Y=none DBUS_SESSION_BUS_ADDRESS= GSETTINGS_BACKEND=memory \
  timeout "$limit" "$@"
