#!/usr/bin/env bash
# tree-lock.sh TREE COMMAND...: runs COMMAND while holding TREE's build
# lock, so that two `make` targets that configure or build one tree (say
# `make demo-sealed` and `make demo-upgrade` started together) take turns
# instead of writing the same files at once. The lock is an flock on
# TREE/.build-lock; it ends with the command, however that ends.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: tree-lock.sh TREE COMMAND..." >&2; exit 2; }
tree=$1
shift
mkdir -p "$tree"
exec 9>"$tree/.build-lock"
if ! flock -n 9; then
  echo "make: another build is using $tree; waiting for it to finish" >&2
  flock 9
fi
exec "$@"
