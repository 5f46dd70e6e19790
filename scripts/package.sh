#!/usr/bin/env bash
# Builds the Debian package, with the browser arena's page in it, and lists it.
#   scripts/package.sh              build-package/kravlon_VERSION_ARCH.deb
#   scripts/package.sh --no-web     the same without the page (kravlon-hill
#                                   then says at its start that it has none)
# The package is built in a folder of its own, build-package/, without the
# tests and the benchmarks; the page in build-web/, as ./run.sh web builds
# it. Without emscripten (and no way to install it) the script stops, since
# the package would lack the page, unless --no-web is given.
set -euo pipefail
source "$(dirname "$0")/common.sh"

web=1
for arg in "$@"; do
  case "$arg" in
    --no-web) web=0 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown option: $arg" >&2; echo "usage: scripts/package.sh [--no-web]" >&2; exit 2 ;;
  esac
done

kv_install_packages "${KV_PACKAGES[@]}" dpkg-dev
dir="$KV_ROOT/build-package"
page="$KV_ROOT/build-web/page"
if [ "$web" = 1 ]; then
  if ! kv_install_packages "${KV_WEB_PACKAGES[@]}"; then
    echo "package.sh: emscripten is missing, so the browser arena's page cannot be built;" >&2
    echo "  scripts/package.sh --no-web makes the package without it." >&2
    exit 1
  fi
  kv_build_web
else
  # An older page would be packaged all the same: this one is kept out.
  page="$dir/no-page"
fi

kv_build "$dir" -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF "-DKV_WEB_PAGE=$page"
rm -f "$dir"/kravlon_*.deb
(cd "$dir" && cpack -G DEB)
deb=$(find "$dir" -maxdepth 1 -name "kravlon_*.deb" -print | head -n 1)
[ -n "$deb" ] || { echo "package.sh: cpack wrote no package" >&2; exit 1; }
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "The package: $deb"
