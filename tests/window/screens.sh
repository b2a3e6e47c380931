#!/usr/bin/env bash
# The finished page in the real window, kept as PNG files: the Convert page with the update banner
# that a loopback host offers, then, in a second start with nothing newer on offer, the four pages,
# each reached with a click on its navigation button. Runs inside in_xvfb.sh (display, folders).
#   screens.sh <showcase executable> <node> <update_host.mjs> <output folder>
set -uo pipefail
exe="$1" node="$2" host_js="$3" out="$4"
mkdir -p "$out"
. "$(dirname "$0")/harness.sh"
shown=("$work/stderr")

mkdir -p "$work/app"

# Starts the update host offering `version`, then the window; answers once the window shows.
start() {
  rm -rf "$work/host" "$work/host.out"
  "$node" "$host_js" "$work/host" "$1" $'Faster exports\nA pitch fix' >"$work/host.out" 2>"$work/host.err" &
  host_pid=$!
  pids+=($host_pid)
  for _ in $(seq 1 300); do [ -s "$work/host.out" ] && break; sleep 0.1; done
  read -r base pubkey <"$work/host.out" || fail "the update host did not start: $(cat "$work/host.err")"
  "$exe" "$base" "$pubkey" "$work/app/vola-kesti" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!
  pids+=($app_pid)
  await_window window VolaKesti "$app_pid" "the window program"
}
stop() {
  kill "$app_pid" "$host_pid" 2>/dev/null
  wait "$app_pid" "$host_pid" 2>/dev/null
  app_pid="" host_pid=""
}
printf '#!/bin/sh\necho old\n' >"$work/app/vola-kesti"

shot() { import -window "$window" "$1" || fail "no screenshot"; }
# How many pixels of exactly this colour the file holds.
count_colour() { convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:; }
# Takes screenshots into $1 until at least $3 pixels of the colour $2 show.
shoot_until() {
  local n=0
  for _ in $(seq 1 240); do
    shot "$1"
    n="$(count_colour "$1" "$2")"
    [ "$n" -ge "$3" ] && return 0
    sleep 0.25
  done
  fail "only $n pixels of $2 in $1"
}
banner='#ECFDF3' active='#1D4ED8'

# Offered an update: the banner appears once the launch check has found the release.
start 1.0.1
shoot_until "$out/convert-update-banner.png" "$banner" 2000
# The banner lets the column scroll sideways by no pixel: a sideways wheel over the column leaves
# the column as it was. The navigation buttons sit one pitch apart below the active one; the
# pointer waits on "History" before the wheel, on "Settings" after it, each seen in the hover
# colour, so the page has taken the wheel before the second picture.
rows="$(convert "$out/convert-update-banner.png" -crop 1x860+205+0 +repage txt:- | awk -v c="$active" 'index($0, c) { split($1, p, "[,:]"); print p[2] }')"
top="$(head -1 <<<"$rows")" bottom="$(tail -1 <<<"$rows")"
pitch=$(( bottom - top + 1 + 6 ))
hover_on() {  # index of a navigation button, picture
  local y=$(( (top + bottom) / 2 + $1 * pitch ))
  xdotool mousemove --window "$window" 205 "$y"
  for _ in $(seq 1 240); do
    shot "$2"
    [ "$(convert "$2" -crop 1x1+205+"$y" +repage -format '#%[hex:u.p]' info:)" = "$hover" ] && return 0
    sleep 0.25
  done
  fail "the navigation button at y=$y is not drawn hovered"
}
hover='#10284D'
hover_on 1 "$work/before-wheel.png"
xdotool mousemove --window "$window" 640 700 click 7 click 7 click 7 click 7 click 7
hover_on 2 "$work/after-wheel.png"
# The main column, from the sidebar's edge to the rail's.
column() { convert "$1" -crop 808x860+232+0 +repage "$2"; }
column "$work/before-wheel.png" "$work/before-column.png"
column "$work/after-wheel.png" "$work/after-column.png"
moved="$(compare -metric AE "$work/before-column.png" "$work/after-column.png" null: 2>&1)"
[ "$moved" = 0 ] || { cp "$work/after-wheel.png" "$out/convert-update-banner-wheel.png"; fail "a sideways wheel moved $moved pixels of the column (convert-update-banner-wheel.png)"; }
stop

# Nothing newer on offer: the four pages as they are, the rail with a custom preset (its row and
# its "×" side by side; a name with doubled blanks, shown as it is).
mkdir -p "$XDG_CONFIG_HOME/com.volakesti.desktop"
printf '{"presets":[{"id":"custom-1","name":"Lecture  rapide","speed":1.6,"preservePitch":true,"kind":"custom"}]}' \
  >"$XDG_CONFIG_HOME/com.volakesti.desktop/presets.json"
start 1.0.0
shoot_until "$out/convert.png" "$active" 200
# The button of the current page is drawn in the active colour: its rows at x=205 (right of every label and icon) give the
# buttons' height; the others follow at that height plus the 6px gap.
rows="$(convert "$out/convert.png" -crop 1x860+205+0 +repage txt:- | awk -v c="$active" 'index($0, c) { split($1, p, "[,:]"); print p[2] }')"
top="$(head -1 <<<"$rows")" bottom="$(tail -1 <<<"$rows")"
pitch=$(( bottom - top + 1 + 6 ))
# Clicks the navigation button `index` (0 Convert … 3 Help & Support) and waits until it is the
# active one: its centre is then drawn in the active colour.
visit() {
  local y=$(( (top + bottom) / 2 + $1 * pitch ))
  # The pointer leaves at once: a hovered button is drawn in another colour.
  xdotool mousemove --window "$window" 205 "$y" click 1 mousemove --window "$window" 700 4
  for _ in $(seq 1 240); do
    shot "$2"
    [ "$(convert "$2" -crop 1x1+205+"$y" +repage -format '#%[hex:u.p]' info:)" = "$active" ] && return 0
    sleep 0.25
  done
  fail "the navigation button at y=$y did not become active"
}
visit 1 "$out/history.png"
visit 2 "$out/settings.png"
visit 3 "$out/help.png"
visit 0 "$out/convert.png"
# A custom speed out of bounds, typed and left with Tab: the field keeps it in the danger colour.
xdotool mousemove --window "$window" 1120 258 click 1 key ctrl+a type 40
xdotool key Tab mousemove --window "$window" 700 4
shoot_until "$out/convert-invalid-speed.png" '#DC2626' 300
stop
for f in convert-update-banner convert history settings help convert-invalid-speed; do
  [ "$(identify -format '%wx%h' "$out/$f.png")" = "1360x860" ] || fail "$f.png is not 1360x860"
done
echo "window screenshots in $out"
