#!/usr/bin/env bash
# Runs the tests that use threads from a ThreadSanitizer build (BW_TSAN=ON):
# the verification and pending-record memos, the named-mutex table and the
# first use of the protection key, the channel between threads, and
# everything that talks to the scripted HTTPS server on its own thread
# (transport, service API, MRR sender, an exchange cancelled from another
# thread),
# the live feed socket with its resolver thread and scripted peer, and the
# public feed runtime with its threads, channels and supervisor (one of them
# failing), the profile worker with its channels, loop and facade, the
# price journal replay's checks shared out over a few threads, and the
# sealed segments' digest check beside a reader.
#   scripts/tsan-tests.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}

# executable, then its gtest filter
suites=(
  "core/tests/bw_core_tests" "*Memo*"
  "platform/tests/bw_platform_tests" "NamedMutexTest.*:UserProtectionTest.Concurrent*:MessageChannel*"
  "client/tests/bw_client_tests" "ServiceTransport*:ServiceApiTest*:MrrGetSender*:ResolverProcess*:LiveFeedSocket*:PublicFeedRuntime*:FeedThread*:JoinSupervisor*:PublicPageFetch*:PublicPageSource*:LiveFeedSessionConnector*:ExchangeCancel*"
  "profile/tests/bw_profile_thread_tests" "ReplayChecks.*:ReplayCheckPipeline.*:ParallelReplayTest.*:PriceReplayFrame*:SegmentDigestCheck*"
  "app/tests/bw_app_tests" "WorkerFacade*:WorkerLoop*:WorkerDispatch*:ProfileSession*:ControllerOverHttps*:PublicMarketWorker*"
)

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for ((i = 0; i < ${#suites[@]}; i += 2)); do
  exe="$build/${suites[i]}"
  filter="${suites[i + 1]}"
  echo "tsan: $(basename "$exe") --gtest_filter=$filter"
  "$exe" --gtest_filter="$filter" --gtest_brief=1
done
