#!/usr/bin/env bash
# `make bench` builds the layers without tests, and there the fault points
# (and the sealed files' test seam) compile to nothing; every other tree CI
# builds carries tests. So CI builds, in a configured bench tree, each of its
# objects whose sources include a header with code under BW_FAULT_POINTS.
#   build-without-tests.sh --objects <built tree>: those objects, as the
#     built tree's recorded dependencies name them (read under the tree's
#     lock, so that no other build runs in it meanwhile);
#   build-without-tests.sh --build <bench tree> <file of objects>: builds the
#     ones that tree has.
set -euo pipefail
cd "$(dirname "$0")/.."
headers=$(git grep -l 'defined(BW_FAULT_POINTS)' -- '*.h')
case "${1:-}" in
  --objects)
    [ -n "$headers" ] || { echo "build-without-tests: no header uses BW_FAULT_POINTS" >&2; exit 1; }
    pattern=$(printf '%s\n' $headers | sed 's/[.]/[.]/g; s/^/\//; s/$/$/' | paste -sd'|')
    bash scripts/tree-lock.sh "$2" ninja -C "$2" -t deps | awk -v pattern="$pattern" '
      /^[^ ]/ { object = $1; sub(/:$/, "", object) }
      /^ / && $1 ~ pattern { print object }' | sort -u
    ;;
  --build)
    present=$(bash scripts/tree-lock.sh "$2" ninja -C "$2" -t targets all | sed -n 's/^\(.*[.]o\): .*/\1/p' | sort -u)
    objects=$(comm -12 "$3" <(printf '%s\n' "$present"))
    [ -n "$objects" ] || { echo "build-without-tests: no object of $2 includes $(echo $headers)" >&2; exit 1; }
    echo "build-without-tests: $(printf '%s\n' "$objects" | wc -l) objects that include $(echo $headers)"
    bash scripts/tree-lock.sh "$2" ninja -C "$2" $objects
    ;;
  *)
    echo "usage: build-without-tests.sh --objects <built tree> | --build <bench tree> <file of objects>" >&2
    exit 2
    ;;
esac
