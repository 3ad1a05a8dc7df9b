#!/usr/bin/env bash
# `make run`: starts the application of BUILD_DIR for a real account, on the
# desktop's own display, with its storage beside the program.
#
# With --check (CI's check of `make run`) the same program starts headless
# under Xvfb from a copy in a fresh folder, with configuration, data and
# runtime folders of its own, so that nothing of a real installation beside
# the build is read or changed; it stops once the window has said what this
# build can do (scripts/window_check.py). A build without a service key
# says that it can do nothing.
set -euo pipefail
usage() {
  echo "usage: run-app.sh BUILD_DIR [--check]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
build="$(cd "$1" && pwd)"
program="$build/desktop/brackenway"
if [ $# -eq 1 ]; then
  exec "$program"
fi
[ "$2" = "--check" ] || usage
scripts="$(cd "$(dirname "$0")" && pwd)"
check="$build/run-check"
rm -rf "$check"
mkdir -p "$check/app" "$check/config" "$check/data-home"
mkdir -m 0700 "$check/runtime"
cp "$program" "$build/desktop/brackenway-feed-resolver" "$check/app/"
XDG_CONFIG_HOME="$check/config" XDG_DATA_HOME="$check/data-home" XDG_RUNTIME_DIR="$check/runtime" \
  "$scripts/xvfb-session.sh" dbus-run-session -- \
  /usr/bin/python3 "$scripts/window_check.py" --expect no-service-key -- "$check/app/brackenway"
