#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build (libFuzzer) or of a replay build
# (BW_FUZZ_REPLAY, the ASan tree: replay only).
#   scripts/fuzz.sh run BUILD_DIR SECONDS   fuzz each target for SECONDS, growing
#                                           a working corpus in BUILD_DIR/corpus
#   scripts/fuzz.sh replay BUILD_DIR        run each seed and regression input
#                                           once, no new fuzzing
# Seeds live in fuzz/corpus/<target>/, inputs that once found a fault in
# fuzz/regressions/<target>/. A crash found while fuzzing is saved under
# BUILD_DIR/crashes/<target>/; copy it into fuzz/regressions/ once mended.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:?usage: fuzz.sh run|replay BUILD_DIR [SECONDS]}
build=${2:?build directory}
seconds=${3:-60}
targets_file="$build/fuzz/targets.txt"
[ -f "$targets_file" ] || { echo "fuzz: no $targets_file; build with -DBW_FUZZ=ON" >&2; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
while read -r name; do
  [ -n "$name" ] || continue
  exe="$build/fuzz/bw_fuzz_$name"
  seeds="fuzz/corpus/$name"
  regressions="fuzz/regressions/$name"
  inputs=()
  [ -d "$seeds" ] && inputs+=("$seeds")
  [ -d "$regressions" ] && inputs+=("$regressions")
  case "$mode" in
    replay)
      if [ ${#inputs[@]} -eq 0 ]; then
        echo "fuzz: $name has no seed corpus" >&2
        failed+=("$name")
        continue
      fi
      # -runs=0 executes the given corpora once and stops.
      if ! "$exe" -runs=0 -artifact_prefix="$build/fuzz/$name." "${inputs[@]}" \
          >"$build/fuzz/$name.replay.log" 2>&1; then
        echo "fuzz: $name failed on a replayed input; see $build/fuzz/$name.replay.log" >&2
        tail -n 30 "$build/fuzz/$name.replay.log" >&2
        failed+=("$name")
      else
        echo "fuzz: $name replayed"
      fi
      ;;
    run)
      work="$build/corpus/$name"
      crashes="$build/crashes/$name"
      mkdir -p "$work" "$crashes"
      echo "fuzz: $name for ${seconds}s"
      if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 \
          -artifact_prefix="$crashes/" "$work" "${inputs[@]}"; then
        failed+=("$name")
      fi
      ;;
    *)
      echo "fuzz: unknown mode $mode" >&2
      exit 2
      ;;
  esac
done <"$targets_file"

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
