#!/usr/bin/env bash
# Runs the arena window benchmark on a virtual X server with a window
# manager (openbox), which minimising needs.
#   bench/arena_ui/run_bench.sh [build folder]     default: build/
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
bench="$build/bin/arena_ui_bench"
[ -x "$bench" ] || { echo "build the target arena_ui_bench first ($bench is missing)" >&2; exit 1; }
for tool in xvfb-run openbox; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install xvfb openbox)" >&2; exit 1; }
done

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  "$0"
  status=$?
  kill $wm 2>/dev/null
  exit $status
' "$bench"
