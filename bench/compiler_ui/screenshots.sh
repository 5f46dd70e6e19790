#!/usr/bin/env bash
# Takes the editor's picture for docs/compiler.md on a virtual X server.
#   bench/compiler_ui/screenshots.sh [build folder] [output folder]
#   defaults: build/ and docs/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$(mkdir -p "${2:-$root/docs}" && cd "${2:-$root/docs}" && pwd)
[ -x "$build/bin/editor_screenshot" ] || { echo "build editor_screenshot first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A small program with the slips the warnings are made for.
cat >"$work/dropper.kvs" <<'KVS'
% dropper.kvs: writes a 0 into every 7th cell ahead of itself, forever.
CPY_VAL(top) 0 20(ptr)   % [ptr] := 0, counted from this instruction
ADD_VAL 7 ptr            % aim 7 cells further
jmp tpo                  % and again
KVS
xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/editor_screenshot" "$work/dropper.kvs" "$out/compiler-editor.png"
echo "saved $out/compiler-editor.png"
