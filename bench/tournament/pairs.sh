#!/bin/sh
# Paired whole-command timings of kravlon-tournament on the round robin of
# the nine examples with 20 matches per pairing (720 matches, DUB on): B and
# A are run in turn PAIRS times (default 4), and the median of the pairwise
# wall-time ratios B/A is printed, so that a load that changes during the
# series weighs on both sides of each pair alike.
#   A: one process, -j 1     B: -j 2     B: mpirun -np 2 ... -j 1
#   bench/tournament/pairs.sh [BUILD_DIR] [PAIRS]   (default: build 4)
set -eu
build=${1:-build}
pairs=${2:-4}
tool=$build/bin/kravlon-tournament
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/examples/*.kvs "$work"/
args="--quiet --seed 20261216 --dub --matches 20"

# Wall seconds of one command; its output goes to the file $1.
wall() {
  out=$1
  shift
  start=$(date +%s.%N)
  "$@" > "$out" 2>&1
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.3f\n", $2 - $1}'
}

# compare LABEL COMMAND...: the command against -j 1, PAIRS times in turn.
compare() {
  label=$1
  shift
  : > "$work/ratios"
  i=0
  while [ "$i" -lt "$pairs" ]; do
    a=$(wall "$work/out.a" "$tool" $args -j 1 "$work"/*.kvs)
    b=$(wall "$work/out.b" "$@")
    cmp -s "$work/out.a" "$work/out.b" || { echo "$label: the output differs from one process's" >&2; exit 1; }
    echo "$a $b" | awk '{printf "%.4f %.3f %.3f\n", $2 / $1, $1, $2}' >> "$work/ratios"
    i=$((i + 1))
  done
  sort -n "$work/ratios" | awk -v label="$label" '
    NR == 1 { lo = hi = $2 }
    { r[NR] = $1; if ($2 < lo) lo = $2; if ($2 > hi) hi = $2 }
    END {
      m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      printf "%-28s ratio %.3f (%.2f x faster), %d pairs, -j 1 took %.2f to %.2f s\n", label, m, 1 / m, NR, lo, hi
    }'
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
compare "-j 2" "$tool" $args -j 2 "$work"/*.kvs
if command -v mpirun > /dev/null; then
  root=""
  [ "$(id -u)" = 0 ] && root=--allow-run-as-root
  compare "mpirun -np 2 -j 1" mpirun $root --oversubscribe -np 2 "$tool" $args -j 1 "$work"/*.kvs
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
