#!/usr/bin/env bash
# Takes the pictures of the Memory, Inspector, Chart and Breakpoints windows
# for the player's guide on a virtual X server (Xvfb).
#   bench/arena_views/screenshots.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
out=${2:-$root/docs}
shots="$build/bin/arena_views_shots"
[ -x "$shots" ] || { echo "build the target arena_views_shots first ($shots is missing)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (apt-get install xvfb)" >&2; exit 1; }
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" "$shots" "$out"
