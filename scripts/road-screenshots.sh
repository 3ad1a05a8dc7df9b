#!/usr/bin/env bash
# Refreshes docs/road/*.png: the demo road test clicks the owner's road in
# a virtual 1280x800 display, the manual Apply included (minutes of real
# pacing), and saves the window after each step.
set -euo pipefail
build="${1:-build}"
bash scripts/tree-lock.sh "$build" cmake --build "$build" --parallel "${JOBS:-4}" --target bw_desktop_e2e_tests
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
BW_ROAD_SCREENSHOTS="$work/shots" QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software QT_SCALE_FACTOR=1 \
  XDG_RUNTIME_DIR="$work/runtime" \
  bash scripts/xvfb-session.sh "$build/desktop/tests/bw_desktop_e2e_tests"
mkdir -p docs/road
rm -f docs/road/*.png
cp "$work"/shots/*.png docs/road/
ls -l docs/road/*.png
