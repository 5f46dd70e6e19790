#!/usr/bin/env bash
# Runs the workbench windows benchmark on a virtual X server (Xvfb), with
# openbox as window manager when it is installed.
#   bench/arena_views/run_bench.sh [build folder [memory|inspector|chart ...]]
#   default: build/ and all three windows
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
shift || true
bench="$build/bin/arena_views_bench"
[ -x "$bench" ] || { echo "build the target arena_views_bench first ($bench is missing)" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (apt-get install xvfb)" >&2; exit 1; }

xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  wm=
  if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
  fi
  "$0" "$@"
  status=$?
  [ -n "$wm" ] && kill $wm 2>/dev/null
  exit $status
' "$bench" "$@"
