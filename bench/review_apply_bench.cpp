// One whole Review -> Apply of rig 42 through the worker's account services on
// a real profile against the fake service and the fake MRR over loopback
// HTTPS, beside what the same run spent in round trips and fsyncs. Every
// curl_easy_perform, fsync and fdatasync of the process is timed here by
// interposing the library calls, so the network and disk sums are the road's
// own; the local work is the total less the network sum.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/worker/review_apply_road.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "client/mrr/owner_data.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/operations/economics/economics_operations.h"
#include "testing/fake_clock.h"
#include "testing/fake_mrr/fake_mrr.h"
#include "testing/fake_service/listing_script.h"
#include "testing/worker_driver/fake_worker_seams.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

struct CallTally {
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> nanos{0};
  void add(SteadyClock::duration d) {
    count.fetch_add(1, std::memory_order_relaxed);
    nanos.fetch_add(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()),
                    std::memory_order_relaxed);
  }
  void reset() {
    count.store(0);
    nanos.store(0);
  }
  double ms() const { return static_cast<double>(nanos.load()) / 1e6; }
};

CallTally g_round_trips;
CallTally g_fsyncs;

template <typename Fn>
Fn next_symbol(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The process's own definitions win over libcurl's and libc's, for the
// product code and for libsqlite3 alike.
extern "C" CURLcode curl_easy_perform(CURL* easy) {
  static const auto real = next_symbol<CURLcode (*)(CURL*)>("curl_easy_perform");
  const auto start = SteadyClock::now();
  const CURLcode code = real(easy);
  g_round_trips.add(SteadyClock::now() - start);
  return code;
}

extern "C" int fsync(int fd) {
  static const auto real = next_symbol<int (*)(int)>("fsync");
  const auto start = SteadyClock::now();
  const int rc = real(fd);
  g_fsyncs.add(SteadyClock::now() - start);
  return rc;
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_symbol<int (*)(int)>("fdatasync");
  const auto start = SteadyClock::now();
  const int rc = real(fd);
  g_fsyncs.add(SteadyClock::now() - start);
  return rc;
}

namespace bw::review_test {
namespace {


// The worker's road of the Review -> Apply test, set up outside a test run.
class ReviewApplyBench : public ReviewApplyRoad {
 public:
  static void start_suite() { SetUpTestSuite(); }
  static void stop_suite() { TearDownTestSuite(); }
  void start() { SetUp(); }
  void stop() { TearDown(); }
  void TestBody() override {}
  using ReviewApplyRoad::hold_signed_snapshot;
  using ReviewApplyRoad::synchronize_economics;

  // The measured road: a Review that yields the candidate, then its Apply.
  bool review_and_apply() {
    if (!run(ReviewPrice{profile_generation()}).ok()) return false;
    const auto& review = worker_.pricing_view.review;
    if (!review) return false;
    const std::string review_id = review->review_id;
    start_listing_service();
    if (!run(ApplyReviewedPrice{review_id, profile_generation()}).ok()) return false;
    return worker_.pricing_view.readiness_text == "Applied and settled rig 42 at 0.00012.";
  }

  std::size_t mrr_requests() const { return mrr_->requests().size(); }
  std::size_t service_requests() const { return service_->log().size(); }
};

void BM_ReviewThenApply(benchmark::State& state) {
  ReviewApplyBench::start_suite();
  double total_ms = 0, network_ms = 0, fsync_ms = 0;
  std::uint64_t round_trips = 0, fsyncs = 0, service_calls = 0, mrr_calls = 0, runs = 0;
  for (auto _ : state) {
    ReviewApplyBench road;
    road.start();
    if (!road.hold_signed_snapshot()) {
      state.SkipWithError("the account session holds no signed listing snapshot");
      road.stop();
      break;
    }
    if (!road.synchronize_economics()) {
      state.SkipWithError("the economics could not be synchronized");
      road.stop();
      break;
    }
    const std::size_t service_before = road.service_requests();
    const std::size_t mrr_before = road.mrr_requests();
    g_round_trips.reset();
    g_fsyncs.reset();
    const auto start = SteadyClock::now();
    const bool ok = road.review_and_apply();
    const auto elapsed = SteadyClock::now() - start;
    if (!ok) {
      state.SkipWithError("Review -> Apply did not settle");
      road.stop();
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    total_ms += std::chrono::duration<double, std::milli>(elapsed).count();
    network_ms += g_round_trips.ms();
    fsync_ms += g_fsyncs.ms();
    round_trips += g_round_trips.count.load();
    fsyncs += g_fsyncs.count.load();
    service_calls += road.service_requests() - service_before;
    mrr_calls += road.mrr_requests() - mrr_before;
    ++runs;
    road.stop();
  }
  ReviewApplyBench::stop_suite();
  if (runs == 0) return;
  const double n = static_cast<double>(runs);
  state.counters["total_ms"] = total_ms / n;
  state.counters["network_ms"] = network_ms / n;
  state.counters["local_ms"] = (total_ms - network_ms) / n;
  state.counters["network_ratio"] = total_ms > 0 ? network_ms / total_ms : 0;
  state.counters["fsync_ms"] = fsync_ms / n;
  state.counters["local_less_fsync_ms"] = (total_ms - network_ms - fsync_ms) / n;
  state.counters["round_trips"] = static_cast<double>(round_trips) / n;
  state.counters["service_calls"] = static_cast<double>(service_calls) / n;
  state.counters["mrr_calls"] = static_cast<double>(mrr_calls) / n;
  state.counters["fsyncs"] = static_cast<double>(fsyncs) / n;
}
BENCHMARK(BM_ReviewThenApply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace bw::review_test
