#!/usr/bin/env bash
# Takes the screenshot of a finished match with its status line: three
# program images named on KvFrontend's command line (New Game opens with
# them), Enter for Ok, Alt+G, P to play, and the window once the match is
# over. Runs on a virtual X server (Xvfb, openbox) like screenshots.sh.
#   bench/arena_ui/finished-shot.sh [build folder] [output file]
#   defaults: build/ and docs/arena-finished.png
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/docs/arena-finished.png}
[ -x "$build/bin/KvFrontend" ] || { echo "build KvFrontend first" >&2; exit 1; }
for tool in xvfb-run openbox xdotool xwininfo xprop import python3; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
if [ -z "${KV_INSIDE_XVFB:-}" ]; then
  KV_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build" "$out"
fi
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
# painter: fills the 12000 cells after its code with NOPs, over and over (it
# never dies); walker and sleeper: long runs of NOPs ending in an illegal
# instruction, so that they die after about 3000 and 6000 rounds.
python3 - "$work" <<'PY'
import struct, sys
d = sys.argv[1]
def image(name, cells):
    open(f"{d}/{name}.kvp", "wb").write(struct.pack(f"<{len(cells)}i", *cells))
image("painter", [3, 1, 21, 5, 1, -1, 7, 1, 14, 16, 11, -9, 3, 21, -10, 3, 12000, 5, 14, -18, 12000])
image("walker", [1] * 3000 + [0])
image("sleeper", [1] * 6000 + [0])
PY
openbox >/dev/null 2>&1 &
sleep 1
"$build/bin/KvFrontend" "$work/painter.kvp" "$work/walker.kvp" "$work/sleeper.kvp" &
sleep 2
xdotool search --sync --onlyvisible --name '^New Game$' >/dev/null
xdotool key Return
sleep 0.8
xdotool key alt+g
sleep 0.3
xdotool key p
sleep 3
w=$(xdotool search --onlyvisible --name '^Kravlon$' | head -1)
read -r x y width height < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" +repage "$out"
echo "saved $out"
