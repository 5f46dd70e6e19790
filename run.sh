#!/usr/bin/env bash
# Installs what is missing, builds, and starts the arena.
#   ./run.sh            the arena program (a headless demo match without a display)
#   ./run.sh compiler   the compiler program
#   ./run.sh web [PORT] the browser arena, served on 127.0.0.1 (PORT, or a free one)
#   ./run.sh hill [PORT] a hill in build/hill-data/, made with the nine examples on it
#                       the first time and kept after that, on 127.0.0.1 (PORT,
#                       default 8740; see docs/hill.md)
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

usage="usage: ./run.sh [arena|compiler|demo|web [PORT]|hill [PORT]]"
# A wrong word is told before anything is installed or built.
case "${1:-arena}" in
  arena|compiler|demo|web|hill) ;;
  -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

if [ "${1:-}" = web ]; then
  kv_install_packages "${KV_WEB_PACKAGES[@]}"
  kv_build_web
  exec /usr/bin/python3 "$KV_ROOT/web/serve.py" "$KV_ROOT/build-web/page" "${2:-0}"
fi

if [ "${1:-}" = hill ]; then
  kv_install_packages "${KV_PACKAGES[@]}" "${KV_WEB_PACKAGES[@]}"
  kv_build_web
  cmake -S "$KV_ROOT" -B "$KV_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$KV_ROOT/build" -j "$(nproc)" --target kravlon-hill
  # Kept from one start to the next: the players' submissions are in it.
  mkdir -p "$KV_ROOT/build/hill-data"
  exec "$KV_ROOT/build/bin/kravlon-hill" --db "$KV_ROOT/build/hill-data/kravlon-hill.db" \
    --listen "127.0.0.1:${2:-8740}" --web "$KV_ROOT/build-web/page" --dub --add "$KV_ROOT"/examples/*.kvs
fi

kv_install_packages "${KV_PACKAGES[@]}"
# Only what this script can start: the two programs and the command-line
# tools, not the tests nor the benchmarks (./test.sh builds everything in the
# same folder). The targets are read from the build, so a new tool is found.
cmake -S "$KV_ROOT" -B "$KV_ROOT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release
mapfile -t programs < <(cmake --build "$KV_ROOT/build" --target help |
  sed -n -E 's/^(Kv[A-Za-z]+|kravlon-[a-z-]+): phony$/\1/p')
[ "${#programs[@]}" -gt 0 ] || { echo "run.sh: the build names no programs" >&2; exit 1; }
cmake --build "$KV_ROOT/build" -j "$(nproc)" --target "${programs[@]}"

bin="$KV_ROOT/build/bin"
demo() {
  echo "Demo match of the example programs (DUB allowed, 20000 rounds), run headless with kravlon-run:"
  local images=()
  for src in "$KV_ROOT"/examples/*.kvs; do
    [ -e "$src" ] || continue
    local out="$KV_ROOT/build/demo/$(basename "${src%.kvs}").kvs"
    mkdir -p "$KV_ROOT/build/demo"
    cp "$src" "$out"
    # -q: the examples' notes (a label kept as a name for a reader) are
    # not the demo's business.
    "$bin/kravlon-compile" -q "$out" >/dev/null
    images+=("${out%.kvs}.kvp")
  done
  "$bin/kravlon-run" --dub --rounds 20000 "${images[@]}"
}

case "${1:-arena}" in
  arena)
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$bin/KvFrontend" ]; then
      exec "$bin/KvFrontend"
    fi
    [ -x "$bin/KvFrontend" ] && echo "No display found (DISPLAY is not set): the arena window cannot open here."
    demo
    ;;
  compiler)
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      echo "No display found (DISPLAY is not set): the compiler window cannot open here." >&2
      exit 1
    fi
    exec "$bin/KvCompiler"
    ;;
  demo) demo ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
