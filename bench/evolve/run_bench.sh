#!/bin/sh
# Whole-command figures of kravlon-evolve against the nine examples (DUB on,
# no early exit, so that every program plays all its matches):
#   - evaluations per second on -j 1 and -j 2;
#   - two MPI islands of one thread each beside one;
#   - one evaluation (a program against the nine, --matches each) done by a
#     shell loop that starts kravlon-run once per match, beside the same
#     evaluations inside kravlon-evolve.
#   bench/evolve/run_bench.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
bin=$build/bin
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/examples/*.kvs "$work"/
matches=10
args="--quiet --json --dub --no-early-exit --seed 20270103 --population 24 --matches $matches --generations 3"

# Evaluations per second from a --json report.
rate() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print("%.2f" % (r["evaluations"]/r["seconds"]))' "$1"; }

"$bin/kravlon-evolve" $args -j 1 "$work"/*.kvs > "$work/j1.json"
"$bin/kravlon-evolve" $args -j 2 "$work"/*.kvs > "$work/j2.json"
j1=$(rate "$work/j1.json"); j2=$(rate "$work/j2.json")
echo "kravlon-evolve -j 1: $j1 evaluations/s"
echo "kravlon-evolve -j 2: $j2 evaluations/s ($(echo "$j2 $j1" | awk '{printf "%.2f", $1/$2}') x)"

if command -v mpirun > /dev/null; then
  root=""
  [ "$(id -u)" = 0 ] && root="--allow-run-as-root"
  mpirun $root --oversubscribe -np 1 "$bin/kravlon-evolve" $args -j 1 "$work"/*.kvs > "$work/m1.json"
  mpirun $root --oversubscribe -np 2 "$bin/kravlon-evolve" $args -j 1 "$work"/*.kvs > "$work/m2.json"
  m1=$(rate "$work/m1.json"); m2=$(rate "$work/m2.json")
  echo "mpirun -np 1: $m1 evaluations/s"
  echo "mpirun -np 2: $m2 evaluations/s ($(echo "$m2 $m1" | awk '{printf "%.2f", $1/$2}') x)"
fi

# The shell loop: one evaluation, every match started as its own
# kravlon-run at the positions the tournament library plans for the
# program's seed, beside the same matches in one process
# (kravlon-tournament -j 1). Once for the champion of the -j 1 run (long
# matches, most of them played to the round cap) and once for the weakest
# program of its last population (short matches, as most are).
for f in "$work"/*.kvs; do "$bin/kravlon-compile" "$f" > /dev/null 2>&1; done
"$bin/kravlon-evolve" $args -j 1 --out "$work/o1" "$work"/*.kvs > /dev/null
against=""
for f in "$work"/*.kvp; do against="$against --against $f"; done
loop() {
  label=$1 cells=$2 seed=$3
  echo "$cells" > "$work/$label.kvs"
  "$bin/kravlon-compile" "$work/$label.kvs" > /dev/null 2>&1
  tstart=$(date +%s.%N)
  "$bin/kravlon-tournament" -j 1 --quiet --json --dub --seed "$seed" --matches $matches $against "$work/$label.kvp" \
    > "$work/plan.json"
  tend=$(date +%s.%N)
  python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
for m in r["matches"]:
    print(",".join(str(p) for p in m["positions"]), " ".join(sys.argv[2] + "/" + p + ".kvp" for p in m["players"]))
' "$work/plan.json" "$work" > "$work/matches.txt"
  lstart=$(date +%s.%N)
  while read -r at p0 p1; do
    "$bin/kravlon-run" --dub --at "$at" --max-rounds 80000 "$p0" "$p1" > /dev/null
  done < "$work/matches.txt"
  lend=$(date +%s.%N)
  echo "$tstart $tend $lstart $lend $(wc -l < "$work/matches.txt")" | awk -v l="$label" \
    '{i = $2 - $1; s = $4 - $3; printf "%-9s %d matches: shell loop of kravlon-run %.3f s, one process %.3f s: %.1f x\n", l, $5, s, i, s / i}'
}
pick() {
  python3 -c '
import json, sys
state = json.load(open(sys.argv[1]))["body"][0]["body"]
p = state["population"][0 if sys.argv[2] == "best" else -1]
print(" ".join(str(c) for c in p["cells"]) + "|" + str(p["seed"]))
' "$work/o1/state.json" "$1"
}
best=$(pick best); worst=$(pick worst)
loop champion "${best%|*}" "${best#*|}"
loop weakest "${worst%|*}" "${worst#*|}"
