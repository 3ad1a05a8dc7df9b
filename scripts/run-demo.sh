#!/usr/bin/env bash
# `make demo`: starts the demonstration's fake marketplace, service and
# exchange rates on 127.0.0.1, then the application of the demo build against them with its
# own profile folder; the fakes stop when the window closes.
#
# With --sealed-history (`make demo-sealed`) the demonstration runs in a
# folder of its own on a profile whose price history already holds sealed
# segments, so that Settings' Remove old price history, Restore and Set aside
# can be tried; the ordinary demonstration's profile is left as it is. The
# profile is made on the first such run and kept by the next, as `make demo`
# keeps its own; deleting the folder starts it afresh.
#
# With --earlier-profile (`make demo-upgrade`) it runs in a folder of its
# own that starts with no profile and an earlier version's profile in the
# earlier data location, so that Settings' Copy and upgrade, and signing in
# right after it, can be tried; the earlier profile is laid out on the first
# such run, and the upgraded profile is kept by the next.
#
# With --check (CI's check of `make demo` and `make demo-sealed`) the same
# start runs headless under Xvfb, in a fresh folder of its own as on an
# owner's first run, and stops once what an owner sees first has held (the
# window drawn and a sign-in with the demo account's key and secret; with
# --sealed-history, the sealed segments listed): see scripts/window_check.py.
set -euo pipefail
usage() {
  echo "usage: run-demo.sh BUILD_DIR [--sealed-history | --earlier-profile] [--check]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
build="$(cd "$1" && pwd)"
shift
scripts="$(cd "$(dirname "$0")" && pwd)"
sealed_history=false
earlier_profile=false
check=false
for word in "$@"; do
  case "$word" in
    --sealed-history) sealed_history=true ;;
    --earlier-profile) earlier_profile=true ;;
    --check) check=true ;;
    *) usage ;;
  esac
done
$sealed_history && $earlier_profile && usage
demo="$build/demo"
$sealed_history && demo="$build/demo-sealed"
$earlier_profile && demo="$build/demo-upgrade"
if $check; then
  demo="$demo-check"
  rm -rf "$demo"
fi
settings="$demo/settings.json"
mkdir -p "$demo"
rm -f "$settings"

if $sealed_history && [ ! -e "$demo/app/data" ]; then
  # Made before the fake service starts, so that it accepts the profile's
  # installation from its first request.
  # Its key and layout value are made with it: none left by a run that
  # stopped half way may name other storage.
  rm -rf "$demo/config" "$demo/data-home"
  mkdir -p "$demo/app" "$demo/config" "$demo/data-home"
  cp "$build/desktop/brackenway" "$demo/app/brackenway"
  if ! env -u LOCALAPPDATA XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data-home" \
    "$build/testing/bw_sealed_history_seeder" --application "$demo/app/brackenway"; then
    rm -rf "$demo/app/data" "$demo/config" "$demo/data-home"
    exit 1
  fi
fi

approval="$demo/approved-installation.json"
if $earlier_profile && [ ! -e "$approval" ]; then
  # The approval file is written last: without it, nothing of a run that
  # stopped half way is kept.
  rm -rf "$demo/app" "$demo/config" "$demo/data-home"
  mkdir -p "$demo/config" "$demo/data-home"
  if ! env -u LOCALAPPDATA XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data-home" \
    "$build/testing/bw_earlier_profile_seeder" --approval "$approval"; then
    rm -rf "$demo/config" "$demo/data-home" "$approval"
    exit 1
  fi
fi

# The fake service accepts the demonstration profile's installation once the
# first run has created it; on the earlier profile, the earlier installation
# its approval file names, which Copy and upgrade keeps.
enrolment=(--installation "$demo/app/data/profile")
if $earlier_profile; then enrolment=(--approved-installation "$approval"); fi
"$build/testing/bw_demo_server" --settings "$settings" "${enrolment[@]}" \
  >"$demo/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q ready "$demo/server.log" 2>/dev/null && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q ready "$demo/server.log" 2>/dev/null; then
  echo "Error: the demonstration server did not start; see $demo/server.log" >&2
  exit 1
fi
echo "Demonstration: fake MRR, fake service and fixed fake exchange rates on 127.0.0.1."
echo "Endpoints, the test CA and the fake account's API key and secret: $settings"
# The program keeps its storage beside itself, so the demonstration runs a
# copy in its own application folder; its configuration and data homes are
# the demo's too, so that nothing of the owner's real installation (its
# protection key, its layout record, an earlier profile) is read or changed.
app="$demo/app"
mkdir -p "$app" "$demo/config" "$demo/data-home"
cp "$build/desktop/brackenway" "$app/brackenway"
# The public feed's live socket resolves its host through the program beside the application.
cp "$build/desktop/brackenway-feed-resolver" "$app/brackenway-feed-resolver"
launch=(env -u LOCALAPPDATA XDG_CONFIG_HOME="$demo/config" XDG_DATA_HOME="$demo/data-home"
  BW_DEMO_SETTINGS="$settings" "$app/brackenway" --profile "$app/data/profile")
if $check; then
  # Its own runtime folder, so that its marketplace mutex is nobody else's.
  mkdir -m 0700 -p "$demo/runtime"
  expect=(--expect sign-in --settings "$settings")
  $sealed_history && expect=(--expect sealed-segments)
  $earlier_profile && expect=(--expect upgrade)
  XDG_RUNTIME_DIR="$demo/runtime" "$scripts/xvfb-session.sh" dbus-run-session -- \
    /usr/bin/python3 "$scripts/window_check.py" "${expect[@]}" -- "${launch[@]}"
  exit
fi
echo "The demonstration's profile: $app/data/profile"
if $earlier_profile; then
  echo "An earlier profile waits in $demo/data-home: in Settings, press Copy and upgrade, then Sign in."
else
  echo "In Settings, press Sign in: the demonstration's service approves this installation."
fi
"${launch[@]}"
