#!/usr/bin/env bash
# Plays a short match in KvFrontend on a virtual X server (Xvfb, openbox),
# driving it like a person with xdotool, and takes the screenshots of the
# player's guide: the New Game dialog, the main window during the match and
# the Results dialog.
#   bench/arena_ui/screenshots.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=$(cd "${1:-$root/build}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
[ -x "$build/bin/KvFrontend" ] || { echo "build KvFrontend first" >&2; exit 1; }
for tool in xvfb-run openbox xdotool xwininfo xprop import convert; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

if [ -z "${KV_INSIDE_XVFB:-}" ]; then
  KV_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

# Program images: 32-bit little-endian cells, no header.
image() {
  local file=$1 v
  shift
  : >"$file"
  for v in "$@"; do
    v=$((v & 0xFFFFFFFF))
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((v & 255)) $((v >> 8 & 255)) $((v >> 16 & 255)) $((v >> 24 & 255)))" >>"$file"
  done
}
# A painter fills the N cells after its code with NOPs, over and over; a
# bomber drops a 0 every 37 (or 211) cells, waiting 20000 rounds between drops.
painter() { image "$1" 3 1 21 5 1 -1 7 1 14 16 11 -9 3 21 -10 3 "$2" 5 14 -18 "$2"; }
bomber() { image "$1" 3 0 21 5 "$2" -1 13 79000 -4 3 20000 11 7 1 8 16 5 -3 14 -18 0; }
painter "$work/painter15.kvp" 15000
painter "$work/painter12.kvp" 12000
painter "$work/painter8.kvp" 8000
bomber "$work/bomber37.kvp" 37
bomber "$work/bomber211.kvp" 211

# Client-area origin "X Y" of the first visible window whose name matches.
origin() {
  local w
  w=$(xdotool search --sync --onlyvisible --name "$1" | head -1)
  xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}'
}
click() { xdotool mousemove "$1" "$2" click 1; sleep "${3:-0.4}"; }
# Saves the window with its frame.
shoot() {
  local w x y width height left right top bottom
  w=$(xdotool search --onlyvisible --name "$1" | head -1)
  read -r x y width height < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
  import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" +repage "$2"
  echo "saved $2"
}

openbox >/dev/null 2>&1 &
sleep 1
"$build/bin/KvFrontend" &
sleep 1.5

# Game > New...
xdotool key alt+g
sleep 0.3
xdotool key n
sleep 0.8
read -r NX NY < <(origin '^New Game$')
add_player() { # name, program, colour
  click $((NX + 8 + 11 + 37)) $((NY + 8 + 156 + 12)) 0.8 # Add Player
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 0.4
  click $((NX + 8 + 328 + 28)) $((NY + 8 + 40 + 10)) 1 # Choose... program
  xdotool type --delay 5 "$2"
  xdotool key Return
  sleep 0.5
  click $((NX + 8 + 204 + 28)) $((NY + 8 + 84 + 10)) 1 # Choose... colour
  xdotool key alt+h ctrl+a
  xdotool type --delay 20 "$3"
  xdotool key Return
  sleep 0.4
}
add_player "Ruby" "$work/painter15.kvp" "#e03030"
add_player "Cobalt" "$work/painter12.kvp" "#3070ff"
add_player "Moss" "$work/painter8.kvp" "#40c040"
add_player "Amber Bomber" "$work/bomber37.kvp" "#ffc020"
add_player "Orchid Bomber" "$work/bomber211.kvp" "#e040ff"
click $((NX + 8 + 12 + 8)) $((NY + 212 + 24 + 6)) # Allow DUB instruction
shoot '^New Game$' "$out/arena-new-game.png"
click $((NX + 7 + 37)) $((NY + 304 + 12)) 1 # Ok

read -r MX MY < <(origin '^Kravlon$')
# The client area starts below the menu bar and ends above the status line:
# find it from the window height and the status line's.
read -r MH < <(xwininfo -id "$(xdotool search --onlyvisible --name '^Kravlon$' | head -1)" | awk '/Height:/{print $2}')
CY=$((MY + MH - 338 - ${KV_STATUS_HEIGHT:-22}))
xdotool key alt+g # Game > Play, from the keyboard
sleep 0.3
xdotool key p
sleep 0.15
shoot '^Kravlon$' "$out/arena-main.png"
xdotool key Escape # Stop
sleep 0.5
click $((MX + 8 + 76 + 32)) $((CY + 260 + 32 + 12)) 1   # Results...
shoot '^Results$' "$out/arena-results.png"

read -r RX RY < <(origin '^Results$')
click $((RX + 135 + 37)) $((RY + 256 + 12)) # Ok
xdotool key alt+g
sleep 0.3
xdotool key q
sleep 0.5
