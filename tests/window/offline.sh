#!/usr/bin/env bash
# Runs a program with this machine's loopback as its only network, and a /tmp of its own: the real
# program checks for an update at launch, and a test may reach nothing but this machine. The private
# /tmp keeps the X display that the test starts inside apart from every other test's: displays are
# numbered by lock files in /tmp, while their sockets live in the network namespace.
# What the run needs from the old /tmp stays at its place: each entry of /tmp that a path on the
# command line, the working folder, TMPDIR or PATH leads into (a checkout or a build folder there)
# is bound back into the private one.
#   offline.sh <program> [args…]
set -euo pipefail
if [ "${1:-}" != --in-namespace ]; then
  exec unshare --net --mount -- "$BASH" "$0" --in-namespace "$@"
fi
shift
ip link set lo up

kept=()
IFS=: read -r -a path_dirs <<<"${PATH:-}"
for p in "$@" "$PWD" "${TMPDIR:-}" "${path_dirs[@]}"; do
  [ -n "$p" ] || continue
  # As written and with links resolved: a folder elsewhere may be a link into /tmp.
  for q in "$(realpath -m -s -- "$p")" "$(realpath -m -- "$p")"; do
    case "$q" in /tmp/?*) q="${q#/tmp/}"; kept+=("${q%%/*}") ;; esac
  done
done

# The old /tmp stays reachable through this descriptor once the new one covers it.
exec 9</tmp
mount -t tmpfs -o mode=1777 vk-offline /tmp
for name in ${kept[@]+"${kept[@]}"}; do
  old="/proc/self/fd/9/$name"
  [ -e "/tmp/$name" ] && continue
  if [ -d "$old" ]; then mkdir "/tmp/$name"; elif [ -e "$old" ]; then : >"/tmp/$name"; else continue; fi
  # Taken as written: mount would otherwise resolve the descriptor's path to the new /tmp.
  mount --no-canonicalize --bind "$old" "/tmp/$name"
done
exec 9<&-
# Xvfb run as root compiles its keymap into /var/lib/xkb under a name made of its display number,
# at its start and again whenever its last client leaves; with a /tmp of their own, every display
# started here is :0. A folder of the run's own keeps one display from reading another's
# half-written keymap, which ends it: the program starting meanwhile could not open its display.
if [ -d /var/lib/xkb ]; then mount -t tmpfs -o mode=755 vk-offline-xkb /var/lib/xkb; fi
exec "$@"
