#!/usr/bin/env bash
# The one list of Debian packages that the build, the tests, the benchmarks
# and the fuzz targets need (clang and libclang-rt-14-dev carry libFuzzer and
# clang's sanitizer runtimes). Packages already present are skipped; apt-get
# runs only when something is missing, so a warm machine pays nothing.
set -euo pipefail

packages=(
  build-essential
  ccache
  cmake
  ninja-build
  pkg-config
  nlohmann-json3-dev
  libsodium-dev
  libssl-dev
  libcurl4-openssl-dev
  libsqlite3-dev
  # Sealed price journal segments are stored zstd-compressed.
  libzstd-dev
  ca-certificates
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  # LLVM's linker, which links the test programs in a fraction of GNU ld's time.
  lld
  # The live feed tests' socket.io peer (testing/live_feed_peer).
  nodejs
  # The desktop application (desktop/, ui/): Qt Quick with its QML modules,
  # the offscreen and xcb platforms, and a pinned font for the window.
  qt6-base-dev
  qt6-declarative-dev
  qt6-declarative-dev-tools
  # Qt Quick's accessible item, which the window extends with the enabled
  # state that Qt 6.4 leaves out.
  qt6-declarative-private-dev
  qml6-module-qtquick
  qml6-module-qtquick-window
  qml6-module-qtquick-controls
  qml6-module-qtquick-templates
  qml6-module-qtquick-layouts
  qml6-module-qtquick-shapes
  qml6-module-qttest
  qml6-module-qtqml-workerscript
  libqt6quicktest6
  qt6-qpa-plugins
  # The windows run headless on a display of their own (scripts/xvfb-session.sh).
  xvfb
  xauth
  # The checks of `make demo`, `make demo-sealed` and `make run` read the
  # window as a screen reader does (scripts/window_check.py): AT-SPI on a
  # session bus, from Debian's own Python.
  at-spi2-core
  dbus
  gir1.2-atspi-2.0
  python3-gi
  # Runs the demo road at a chosen start time (README, "Other targets").
  faketime
  fonts-dejavu-core
)
# npm comes with some builds of nodejs; Debian's own npm package is added
# only when no npm is there, since it conflicts with those builds.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
