#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh                       every target, 60 s each
#   scripts/fuzz.sh -t 600 match          one target, 10 minutes
#   scripts/fuzz.sh --check               every target once over its seed corpus, no fuzzing
# Targets: tokenvalue, compile, match, disasm, hill (those whose libraries exist in the tree).
# The build goes to build-fuzz/; new corpus entries to build-fuzz/corpus/<target>/
# (the seeds in fuzz/corpus/<target>/ are only read); crashes, with the
# input that caused them, to build-fuzz/artifacts/<target>/.
set -euo pipefail
source "$(dirname "$0")/common.sh"

seconds=60
check=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -t|--time) seconds=$2; shift 2 ;;
    --check) check=1; shift ;;
    -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

kv_install_packages cmake ninja-build clang libclang-rt-14-dev

build_dir="$KV_ROOT/build-fuzz"
CC=clang CXX=clang++ cmake -S "$KV_ROOT" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON \
  -DKV_BUILD_GUI=OFF -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

if [ ${#targets[@]} -eq 0 ]; then
  for t in tokenvalue compile match disasm hill; do
    if [ -x "$build_dir/bin/${t}_fuzz" ]; then targets+=("$t"); else echo "fuzz: $t not built, skipped"; fi
  done
fi

# UBSan reports carry a stack; leaks count as findings too.
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1

failed=()
for t in "${targets[@]}"; do
  fuzzer="$build_dir/bin/${t}_fuzz"
  seeds="$KV_ROOT/fuzz/corpus/$t"
  dict=()
  [ -f "$KV_ROOT/fuzz/$t.dict" ] && dict=(-dict="$KV_ROOT/fuzz/$t.dict")

  if [ $check = 1 ]; then
    echo "== $t: seed corpus"
    if ! "$fuzzer" -runs=0 "$seeds" 2>&1 | tail -n 2; then failed+=("$t"); fi
    continue
  fi

  corpus="$build_dir/corpus/$t"
  artifacts="$build_dir/artifacts/$t"
  log="$build_dir/$t.log"
  mkdir -p "$corpus" "$artifacts"
  echo "== $t: fuzzing for $seconds s (log: $log)"
  if "$fuzzer" "${dict[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "   $runs runs, $rate exec/s, corpus $(ls "$corpus" | wc -l) inputs, no finding"
  else
    echo "   FINDING: see $log and $artifacts/"
    grep -m 5 -E 'ERROR|runtime error|SUMMARY|^[a-zA-Z ]+ of "' "$log" || true
    failed+=("$t")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
