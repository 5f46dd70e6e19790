# Shared by test.sh and run.sh: installs what the build needs and builds.
# Sourced, not run.

KV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build, the tests and the benchmarks need.
KV_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libpng-dev
  qt6-charts-dev libqt6opengl6-dev
  libopenmpi-dev openmpi-bin
  help2man strace
  libcpp-httplib-dev libboost-dev libsqlite3-dev libssl-dev zlib1g-dev
  xvfb dbus at-spi2-core python3-pyatspi
)

# The browser arena's build (emscripten), and what its tests drive it with:
# Debian's Chromium through chromedriver and Selenium.
KV_WEB_PACKAGES=(emscripten python3)
KV_BROWSER_PACKAGES=(chromium chromium-driver python3-selenium)
# The accessible tree read over AT-SPI (tests/a11y/read-tree.sh), on a
# virtual X server in a D-Bus session of its own.
KV_A11Y_PACKAGES=(xvfb at-spi2-core python3-pyatspi dbus-daemon dbus-bin)
# The screenshot scripts in bench/ (README's "The pictures"): a virtual X
# server, a window manager for the frames, xdotool to drive the windows,
# xwininfo and xprop to find them and ImageMagick to cut them out.
KV_PICTURE_PACKAGES=(xvfb openbox xdotool x11-utils imagemagick)

kv_missing_packages() {
  local p missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]}"
}

# Installs the given packages that are not installed yet, with apt-get when
# we are root or have sudo without a password.
kv_install_packages() {
  local missing
  missing=$(kv_missing_packages "$@")
  [ -z "$missing" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing packages: $missing (no apt-get here; install them by hand)" >&2
    return 1
  fi
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo -n)
    else
      echo "Missing packages: $missing" >&2
      echo "Run as root or install them with: sudo apt-get install $missing" >&2
      return 1
    fi
  fi
  echo "Installing: $missing"
  # shellcheck disable=SC2086
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# kv_build BUILD_DIR [cmake options...]
kv_build() {
  local dir=$1; shift
  cmake -S "$KV_ROOT" -B "$dir" -G Ninja "$@" &&
    cmake --build "$dir" -j "$(nproc)"
}

# kv_build_web [BUILD_DIR]: the browser arena, an emscripten build folder of
# its own (default build-web/); the page lands in BUILD_DIR/page.
kv_build_web() {
  local dir=${1:-$KV_ROOT/build-web}
  # Debian's emcc finds Debian's JavaScript modules only through NODE_PATH.
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  # emcmake names the command it runs on standard error ("configure: ..."),
  # which is no message for the user: kept back, unless the step fails.
  local said
  if ! said=$(emcmake cmake -S "$KV_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release 2>&1 >/dev/null); then
    printf '%s\n' "$said" >&2
    return 1
  fi
  printf '%s\n' "$said" | grep -v -e '^configure: ' -e '^$' >&2 || true
  cmake --build "$dir" -j "$(nproc)" --target kravlon_web
}
