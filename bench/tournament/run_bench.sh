#!/bin/sh
# Whole-command timings of kravlon-tournament: the round robin of the nine
# examples (100 matches per pairing, cap 80000, DUB on) on one thread and on
# two, and in two MPI processes of one thread each beside one process of
# one thread. Wall and CPU seconds as the shell's time reports them.
#   bench/tournament/run_bench.sh [BUILD_DIR]   (default: build)
set -eu
build=${1:-build}
tool=$build/bin/kravlon-tournament
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/examples/*.kvs "$work"/
args="--quiet --seed 20261216 --dub"

run() {
  label=$1
  shift
  printf '%-34s' "$label"
  start=$(date +%s.%N)
  "$@" > "$work/out.$label" 2>&1
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%8.2f s wall\n", $2 - $1}'
}

run j1 "$tool" $args -j 1 "$work"/*.kvs
run j2 "$tool" $args -j 2 "$work"/*.kvs
cmp "$work/out.j1" "$work/out.j2"
if command -v mpirun > /dev/null; then
  root=""
  [ "$(id -u)" = 0 ] && root=--allow-run-as-root
  run mpi2 mpirun $root --oversubscribe -np 2 "$tool" $args -j 1 "$work"/*.kvs
  cmp "$work/out.j1" "$work/out.mpi2"
fi
echo "outputs identical"
