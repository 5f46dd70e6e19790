#!/usr/bin/env bash
# Takes the pictures of the compiler window, the editor and the About box
# (Info) for docs/compiler.md on a virtual X server with a window manager
# (Xvfb, openbox), frames included; ends by itself.
#   bench/compiler_ui/screenshots.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/common.sh
. "$root/scripts/common.sh"
kv_install_packages "${KV_PICTURE_PACKAGES[@]}" || exit 1
build=$(cd "${1:-$root/build}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
[ -x "$build/bin/editor_screenshot" ] && [ -x "$build/bin/KvCompiler" ] ||
  { echo "build editor_screenshot and KvCompiler first" >&2; exit 1; }
for tool in xvfb-run openbox xdotool xwininfo xprop import; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done

if [ -z "${KV_INSIDE_XVFB:-}" ]; then
  KV_INSIDE_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$out"
fi

work=$(mktemp -d /tmp/kvXXXX)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
# A small program with the slips the warnings are made for.
cat >"$work/dropper.kvs" <<'KVS'
% dropper.kvs: writes a 0 into every 7th cell ahead of itself, forever.
CPY_VAL(top) 0 20(ptr)   % [ptr] := 0, counted from this instruction
ADD_VAL 7 ptr            % aim 7 cells further
jmp tpo                  % and again
KVS

openbox >/dev/null 2>&1 &
sleep 1
# It would end by itself after a minute; it is ended once both pictures are
# taken, so that a slow machine never loses a window before its picture.
"$build/bin/editor_screenshot" "$work/dropper.kvs" 60 &
shots=$!
xdotool search --sync --onlyvisible --name '^dropper.kvs - Kravlon Editor$' >/dev/null
sleep 1.5

# Saves the window of that exact title with its frame.
shoot() {
  local w x y width height left right top bottom
  w=$(xwininfo -root -tree | grep -F "\"$1\": (" | awk '{print $1; exit}')
  [ -n "$w" ] || { echo "no window \"$1\"" >&2; exit 1; }
  read -r x y width height < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
    /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
  read -r left right top bottom < <(xprop -id "$w" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
  import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" +repage "$2"
  echo "saved $2"
}
shoot "Kravlon" "$out/compiler.png"
shoot "dropper.kvs - Kravlon Editor" "$out/compiler-editor.png"
kill "$shots"
wait "$shots" 2>/dev/null || true

# The About box, opened with the compiler window's Info button (at 264,60
# in the window, 75 x 25).
"$build/bin/KvCompiler" &
compiler=$!
w=$(xdotool search --sync --onlyvisible --name '^Kravlon$' | head -1)
read -r x y < <(xwininfo -id "$w" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x, y}')
sleep 0.5
xdotool mousemove $((x + 264 + 37)) $((y + 60 + 12)) click 1
xdotool search --sync --onlyvisible --name '^Info$' >/dev/null
sleep 0.8
shoot "Info" "$out/about.png"
kill "$compiler"
