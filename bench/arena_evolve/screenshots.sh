#!/usr/bin/env bash
# Takes the picture of the Evolve window for the player's guide on a virtual
# X server (Xvfb) with a window manager (openbox) for the frame, and prints
# how long Stop took to end a run of real size.
#   bench/arena_evolve/screenshots.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=${1:-$root/build}
out=${2:-$root/docs}
shots="$build/bin/arena_evolve_shots"
[ -x "$shots" ] || { echo "build the target arena_evolve_shots first ($shots is missing)" >&2; exit 1; }
for tool in xvfb-run openbox import; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install xvfb openbox imagemagick)" >&2; exit 1; }
done
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The program prints the frame of the window as "frame W H X Y" once the
# run has ended, and waits for the picture to be taken.
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  openbox & wm=$!
  sleep 1
  "$0" "$1" > "$1/log" &
  app=$!
  until grep -q "^frame" "$1/log" 2>/dev/null; do kill -0 $app || exit 1; sleep 0.5; done
  read -r _ w h x y < <(grep "^frame" "$1/log")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2/evolve-window.png"
  touch "$1/taken"
  wait $app; status=$?
  kill $wm
  cat "$1/log"
  exit $status' "$shots" "$work" "$out"
echo "saved $out/evolve-window.png"
