#!/usr/bin/env bash
# Opens every tool window of the arena on virtual X screens (Xvfb) of the
# sizes a player meets, with a window manager (openbox) drawing the frames,
# and prints where each landed. Fails when a window reaches off a screen.
#   bench/arena_views/places.sh [build folder]     default: build/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
places="${1:-$root/build}/bin/arena_window_places"
[ -x "$places" ] || { echo "build the target arena_window_places first ($places is missing)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (apt-get install xvfb)" >&2; exit 1; }
command -v openbox >/dev/null || { echo "openbox is needed (apt-get install openbox)" >&2; exit 1; }
status=0
for size in 1024x768 1280x800 1920x1080; do
  echo "== $size"
  xvfb-run -a -s "-screen 0 ${size}x24" bash -c 'openbox & wm=$!; sleep 1; QT_QPA_PLATFORM=xcb "$0"; status=$?; kill $wm; exit $status' "$places" || status=1
done
exit $status
