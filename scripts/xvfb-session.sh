#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own, with its own cookie.
#
# xvfb-run -a guesses a free display from the lock files in /tmp, then starts
# the server on it. Two started at once can guess the same number, and a lock
# file says nothing of a server beside it whose /tmp is another (a container
# sharing the network namespace listens on the same abstract socket): the
# command then reaches the other server and is refused. Here the server picks
# the display itself (-displayfd): the first number whose lock and every socket
# it could take, which no other server holds. The cookie is written before
# that number is known, so it is a wildcard entry, good for any display.
#
# Usage: xvfb-session.sh COMMAND [ARG...]   (exits with COMMAND's status)
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi
dir=$(mktemp -d -t bw-xvfb.XXXXXX)
xvfb=
clean_up() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap clean_up EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

auth="$dir/Xauthority"
# family ffff (any address), no display number, MIT-MAGIC-COOKIE-1, 16 bytes.
echo "ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 $(mcookie)" |
  xauth -q -f "$auth" nmerge -
mkfifo "$dir/display"
Xvfb -displayfd 3 -nolisten tcp -auth "$auth" -screen 0 1280x800x24 \
  3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
display=
read -r display <"$dir/display" || true
if [ -z "$display" ]; then
  echo "xvfb-session: Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2 || true
  exit 1
fi
set +e
DISPLAY=":$display" XAUTHORITY="$auth" "$@"
status=$?
set -e
exit "$status"
