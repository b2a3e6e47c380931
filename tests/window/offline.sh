#!/usr/bin/env bash
# Runs a program with this machine's loopback as its only network, and a /tmp of its own: the real
# program checks for an update at launch, and a test may reach nothing but this machine. The private
# /tmp keeps the X display that the test starts inside apart from every other test's: displays are
# numbered by lock files in /tmp, while their sockets live in the network namespace.
#   offline.sh <program> [args…]
set -euo pipefail
exec unshare --net --mount -- sh -c 'ip link set lo up && mount -t tmpfs -o mode=1777 vk-offline /tmp && exec "$@"' offline "$@"
