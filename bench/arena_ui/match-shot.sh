#!/usr/bin/env bash
# Takes the player's guide's picture of a match of five example programs
# (docs/arena-match.png): their images named on KvFrontend's command line
# (New Game opens with them), Allow DUB ticked, Enter for Ok, Debug > Run
# to Round... 3000, and the main window with its frame. Runs on a virtual
# X server (Xvfb, openbox) like screenshots.sh.
#   bench/arena_ui/match-shot.sh [build folder] [output file]
#   defaults: build/ and docs/arena-match.png
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/docs/arena-match.png}
[ -x "$build/bin/KvFrontend" ] || { echo "build KvFrontend first" >&2; exit 1; }
examples="$build/packaging/examples"
for name in crawler bomber spawner scanner guardian; do
  [ -f "$examples/$name.kvp" ] || { echo "build the example images first (cmake --build build --target kv_example_images)" >&2; exit 1; }
done
for tool in xvfb-run openbox xdotool xwininfo xprop import; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install xvfb openbox xdotool x11-utils imagemagick)" >&2; exit 1; }
done
if [ -z "${KV_INSIDE_XVFB:-}" ]; then
  KV_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
fi
trap 'kill $(jobs -p) 2>/dev/null' EXIT

openbox >/dev/null 2>&1 &
sleep 1
"$build/bin/KvFrontend" "$examples"/{crawler,bomber,spawner,scanner,guardian}.kvp &
sleep 2
nw=$(xdotool search --sync --onlyvisible --name '^New Game$' | head -1)
read -r NX NY < <(xwininfo -id "$nw" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
xdotool mousemove $((NX + 8 + 12 + 8)) $((NY + 212 + 24 + 6)) click 1 # Allow DUB instruction
sleep 0.4
xdotool key Return # Ok
sleep 0.8
# Debug > Run to Round...: the match stops at that round, so that the
# picture is the same every time (a free match plays millions of rounds in
# a few seconds and the crawler has painted everything).
xdotool key alt+d
sleep 0.3
xdotool key r
sleep 0.8
xdotool key ctrl+a
xdotool type --delay 20 "${KV_MATCH_ROUND:-3000}"
xdotool key Return
sleep 3
w=$(xdotool search --onlyvisible --name '^Kravlon$' | head -1)
read -r x y width height < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" +repage "$out"
echo "saved $out"
