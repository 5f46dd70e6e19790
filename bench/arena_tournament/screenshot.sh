#!/usr/bin/env bash
# Compiles the examples, plays a tournament of them in the Tournament window
# on a virtual X server and saves the window as docs/tournament-window.png.
#   bench/arena_tournament/screenshot.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=$(cd "${1:-$root/build}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
for tool in kravlon-compile tournament_screenshot; do
  [ -x "$build/bin/$tool" ] || { echo "build $tool first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
images=()
for source in "$root"/examples/*.kvs; do
  cp "$source" "$work/"
  "$build/bin/kravlon-compile" -q "$work/$(basename "$source")" >/dev/null
  images+=("$work/$(basename "${source%.kvs}").kvp")
done
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/tournament_screenshot" "$out/tournament-window.png" "${images[@]}"
echo "wrote $out/tournament-window.png"
