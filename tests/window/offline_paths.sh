#!/usr/bin/env bash
# offline.sh run from folders under /tmp, as from a checkout and a build folder there: inside, what
# the command line names, where a link named there leads, the working folder and TMPDIR are where
# they were, and what is written there lands outside; every other entry of /tmp stays out of sight.
#   offline_paths.sh <offline.sh>
set -uo pipefail
offline="$1"
dirs=()
trap 'rm -rf "${dirs[@]}"' EXIT
for role in named linked working temp hidden; do
  dir="$(mktemp -d "/tmp/vk-offline-$role.XXXXXX")" || exit 1
  dirs+=("$dir")
  printf -v "$role" %s "$dir"
done
mkdir "$named/out"
ln -s "$linked" "$named/link"
printf '#!/bin/sh\necho built\n' >"$linked/program"
cat >"$named/probe.sh" <<'PROBE'
#!/bin/sh
# probe.sh <link to a program> <output folder>; HIDDEN: a folder that must not be seen
[ "$("$1")" = built ] || { echo "FAIL: the program behind $1 is not reachable"; exit 1; }
[ -d "$PWD" ] && [ "$(cd "$PWD" && pwd -P)" = "$PWD" ] || { echo "FAIL: the working folder $PWD is gone"; exit 1; }
mktemp -d >/dev/null || { echo "FAIL: no temporary folder in $TMPDIR"; exit 1; }
echo written >"$2/result" || { echo "FAIL: cannot write to $2"; exit 1; }
[ ! -e "$HIDDEN" ] || { echo "FAIL: $HIDDEN is seen inside"; exit 1; }
PROBE
chmod +x "$named/probe.sh" "$linked/program"
(cd "$working" && TMPDIR="$temp" HIDDEN="$hidden" "$offline" "$named/probe.sh" "$named/link/program" "$named/out") \
  || exit 1
[ "$(cat "$named/out/result" 2>/dev/null)" = written ] || { echo "FAIL: what was written inside is not outside"; exit 1; }
[ -n "$(ls -A "$temp")" ] || { echo "FAIL: the temporary folder made inside is not in TMPDIR"; exit 1; }
echo "offline.sh kept the named, linked, working and temporary folders and hid the rest of /tmp"
