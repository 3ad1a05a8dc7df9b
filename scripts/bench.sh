#!/usr/bin/env bash
# Runs the benchmark programs of a tree built with -DBW_BUILD_BENCH=ON, each
# once, in order, with the arguments `make bench` gives them.
#   scripts/bench.sh BUILD_DIR           what `make bench` runs
#   scripts/bench.sh BUILD_DIR --check   the same programs, each for the
#     shortest run Google Benchmark 1.7.1 takes (--benchmark_min_time=0, a
#     number of seconds in that version: one pass of each benchmark; one that
#     fixes its own iterations or repetitions keeps them). Every program
#     runs; the check fails when one exits with an error, runs no benchmark
#     or reports one stopped with an error (which leaves its exit status 0).
#     CI's check.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: bench.sh BUILD_DIR [--check]}
check=0
case "${2:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: bench.sh BUILD_DIR [--check]" >&2; exit 2 ;;
esac
bin="$build/bench"
[ -d "$bin" ] || { echo "bench: no $bin; configure with -DBW_BUILD_BENCH=ON" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=()
# A check runs beside other work: the window's benchmark gets a runtime
# folder of its own, as every window test does.
# A benchmark whose fixture takes minutes to make (years of sealed history)
# makes a small one when BW_BENCH_CHECK is 1: the check proves it runs.
if [ "$check" -eq 1 ]; then
  mkdir -m 700 "$out/runtime"
  export XDG_RUNTIME_DIR="$out/runtime"
  export BW_BENCH_CHECK=1
fi

# What a --check run's JSON report says: nothing when every benchmark ran.
report_problem() {
  python3 - "$1" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1])).get("benchmarks", [])
stopped = [r["name"] + ": " + r.get("error_message", "") for r in runs if r.get("error_occurred")]
if not runs:
    print("it ran no benchmark")
elif stopped:
    print("stopped with an error: " + "; ".join(stopped))
PY
}

# name [arguments...]; a program the tree may lack (its CMake condition) is
# marked `optional`.
run() {
  local optional=0
  if [ "$1" = optional ]; then optional=1; shift; fi
  local name=$1
  shift
  local exe="$bin/$name"
  if [ ! -x "$exe" ]; then
    [ "$optional" -eq 1 ] && return 0
    echo "bench: $exe was not built" >&2
    [ "$check" -eq 1 ] || return 1
    failed+=("$name")
    return 0
  fi
  if [ "$check" -eq 0 ]; then
    "$exe" "$@"
    return
  fi
  local json="$out/$name.json" started=$SECONDS problem
  echo "bench: $name"
  if ! "$exe" "$@" --benchmark_min_time=0 --benchmark_out="$json" --benchmark_out_format=json; then
    problem="it ended with an error"
  else
    problem=$(report_problem "$json")
  fi
  if [ -n "$problem" ]; then
    echo "bench: $name: $problem" >&2
    failed+=("$name")
  else
    echo "bench: $name finished ($((SECONDS - started))s)"
  fi
}

run bw_core_bench
run bw_profile_bench --benchmark_enable_random_interleaving=true
run optional bw_client_bench --benchmark_enable_random_interleaving=true
run bw_mrr_bench --benchmark_enable_random_interleaving=true
run bw_public_pages_bench
run bw_automation_bench
run bw_execution_counts_bench
run bw_automation_integrity_bench
run bw_profile_load_bench
run bw_app_storage_bench
run bw_app_history_bench
run optional bw_sealed_history_view_bench
run bw_app_worker_bench
run bw_app_summary_bench
run bw_automatic_cycle_bench
run bw_account_tick_bench
run bw_price_journal_bench
run bw_profile_operations_bench
run optional bw_review_apply_bench
run optional bw_sealed_visit_bytes_bench
run bw_backup_bench
# The window's benchmark, off screen with the software renderer.
QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software run optional bw_desktop_bench

if [ ${#failed[@]} -ne 0 ]; then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
