#!/bin/sh
# Takes docs/evolve-history.png: the run docs/evolve.md describes (ten
# minutes against the nine examples from a random population, DUB on, two
# threads, seed 2027) into a folder named evo10, then kravlon-evolve --plot
# draws that folder's history.csv (the chart's title names the folder). No
# display is needed.
#   bench/evolve/history_shot.sh [build folder] [output file] [minutes]
#   defaults: build/, docs/evolve-history.png and 10
# KV_EVOLVE_DIR=DIR runs into DIR and keeps it; a DIR that already holds a
# history.csv is drawn without running again.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=${2:-$root/docs/evolve-history.png}
case $out in /*) ;; *) out=$(pwd)/$out ;; esac
minutes=${3:-10}
evolve=$build/bin/kravlon-evolve
[ -x "$evolve" ] || { echo "build kravlon-evolve first ($evolve is missing)" >&2; exit 1; }
if [ -n "${KV_EVOLVE_DIR:-}" ]; then
  mkdir -p "$KV_EVOLVE_DIR"
  dir=$(cd "$KV_EVOLVE_DIR" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  dir=$work/evo10
fi
if [ ! -f "$dir/history.csv" ]; then
  "$evolve" --minutes "$minutes" -j 2 --dub --seed 2027 --out "$dir" "$root"/examples/*.kvs
fi
cd "$(dirname "$dir")"
"$evolve" --plot "$out" "$(basename "$dir")"
echo "saved $out"
