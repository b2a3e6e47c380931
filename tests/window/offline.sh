#!/usr/bin/env bash
# Runs a program with this machine's loopback as its only network: the real program checks for an
# update at launch, and a test may reach nothing but this machine.
#   offline.sh <program> [args…]
set -euo pipefail
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' offline "$@"
