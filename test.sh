#!/usr/bin/env bash
# Installs what is missing, builds and runs every test through ctest.
#   ./test.sh             Release build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

build_dir="$KV_ROOT/build"
cmake_args=(-DCMAKE_BUILD_TYPE=Release)
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      build_dir="$KV_ROOT/build-sanitize"
      cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF)
      # Every report stops its program (the build adds -fno-sanitize-recover);
      # UBSan prints where it happened, and leaks fail the test too.
      export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
      ;;
    -h|--help) sed -n '2,4p' "$0"; exit 0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

kv_install_packages "${KV_PACKAGES[@]}" "${KV_WEB_PACKAGES[@]}" "${KV_BROWSER_PACKAGES[@]}" "${KV_A11Y_PACKAGES[@]}"
# The browser arena first: the browser tests of the native build open it.
[ "$build_dir" = "$KV_ROOT/build" ] && kv_build_web
kv_build "$build_dir" "${cmake_args[@]}"
export QT_QPA_PLATFORM=offscreen
# Without XDG_RUNTIME_DIR (a CI machine, a root shell) Qt makes
# /tmp/runtime-$USER and leaves it: the tests get a folder of their own,
# removed at the end, so that a run leaves nothing in /tmp.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kv-test-runtime-XXXXXX")
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
