#!/usr/bin/env bash
# Takes the pictures of the Memory, Inspector, Chart and Breakpoints windows,
# and of the screen with them beside the main window, for the player's guide
# on a virtual X server (Xvfb) with a window manager (openbox) for the frames.
#   bench/arena_views/screenshots.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=${1:-$root/build}
out=${2:-$root/docs}
shots="$build/bin/arena_views_shots"
[ -x "$shots" ] || { echo "build the target arena_views_shots first ($shots is missing)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (apt-get install xvfb)" >&2; exit 1; }
command -v openbox >/dev/null || { echo "openbox is needed (apt-get install openbox)" >&2; exit 1; }
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c 'openbox & wm=$!; sleep 1; "$0" "$1"; status=$?; kill $wm; exit $status' "$shots" "$out"
