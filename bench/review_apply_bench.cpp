// One whole Review -> Apply of rig 42 through the worker's account services on
// a real profile against the fake service and the fake MRR over loopback
// HTTPS, beside what the same run spent in round trips and fsyncs. Every
// curl_easy_perform, fsync and fdatasync of the process is timed here by
// interposing the library calls, so the network and disk sums are the road's
// own; the local work is the total less the network sum, and less the fsync
// sum too. The fsync floor (one 4 KiB write and fdatasync, as many times as
// the road synced) is measured in the same folder in the same run.
//
// Arguments: the settled executions of rig 42 (eight journal entries each)
// and the finished pricing exchanges live when the measured Review starts,
// appended to the profile's price journal after the road's setup, under the
// journal the first Apply would start. The Review rotates a journal due for
// it before its first request, so the largest journal an owner keeps live
// stays just below every rotation threshold: 1,023 finished pricing rows
// (the pricing rows' threshold is 1,024), with the 146 roads' executions
// those rows come with (seven exchanges a road), or with the 394 settled
// executions the phase cells' threshold (16 MiB) keeps live, the upper
// bound. Each run checks that they are all live when its timer starts;
// the empty journal is the baseline of the same run.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/tests/worker/review_apply_road.h"
#include "app/worker/handle_owner_read.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "bench/statement_tally.h"
#include "profile/tests/operations/side/side_nonce_store.h"
#include "testing/sealed_history/terminal_journal_fixture.h"
#include "client/mrr/owner_data.h"
#include "core/tests/listing/listing_fixtures.h"
#include "profile/open_profile/mutation/profile_row.h"
#include "profile/operations/archive_space/journal_rotation.h"
#include "profile/operations/pricing/price_execution_ops.h"
#include "profile/price_journal/archive/archive_reads.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/schema/profile_statements.h"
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
  using ReviewApplyRoad::profile_generation;
  using ReviewApplyRoad::synchronize_economics;

  // The measured road: a Review that yields the candidate, then its Apply.
  // The Review is given the generation the owner's window already shows,
  // read before the road.
  bool review_and_apply(std::uint64_t shown_generation) {
    if (!run(ReviewPrice{shown_generation}).ok()) return false;
    const auto& review = worker_.pricing_view.review;
    if (!review) return false;
    const std::string review_id = review->review_id;
    start_listing_service();
    if (!run(ApplyReviewedPrice{review_id, profile_generation()}).ok()) return false;
    return worker_.pricing_view.readiness_text == "Applied and settled rig 42 at 0.00012.";
  }

  // The journal the first Apply would start, bound to the same nonce store,
  // then `n` settled executions and `pricing_rows` finished pricing
  // exchanges appended on the profile's own connection in one transaction.
  // Empty on success, else what failed.
  std::string prefill(std::uint64_t n, std::uint64_t pricing_rows) {
    if (n == 0 && pricing_rows == 0) return {};
    ProfileHandle& handle = profile_->handle();
    {
      NonceStore store = open_nonce(account_.api_key);
      auto binding = make_nonce_store_binding(std::string(32, 'a'), store.file);
      if (!binding) return "nonce binding";
      if (!journal_started(handle.store().connection()) &&
          !start_price_journal(handle, profile_generation(), *binding)) {
        return "journal start";
      }
    }
    SqliteConnection& db = handle.store().connection();
    if (!db.execute("BEGIN IMMEDIATE")) return "begin";
    const std::string failed = append(db, n, pricing_rows);
    if (!failed.empty()) {
      (void)db.execute("ROLLBACK");
      return failed;
    }
    if (!db.execute("COMMIT")) {
      (void)db.execute("ROLLBACK");
      return "commit";
    }
    return {};
  }

  // What the live tables hold now.
  std::optional<LiveJournalSize> live_size() {
    auto size = measure_live_journal(connection());
    if (!size) return std::nullopt;
    return *size;
  }

  // A Review alone: what an automatic visit that holds stores.
  bool review_only() { return run(ReviewPrice{profile_generation()}).ok() && worker_.pricing_view.review; }

  // Seals the live journal into the next segment; its file's bytes, or 0.
  std::uint64_t seal() {
    ProfileHandle& handle = profile_->handle();
    if (!rotate_price_journal(handle, profile_generation())) return 0;
    auto records = list_archive_segments(handle.store().connection(), handle.admission().binding);
    if (!records || records->empty()) return 0;
    return records->back().file_bytes;
  }

  // What the live tables hold of finished rows: the cells and entries of
  // the price journal and the finished pricing exchanges.
  std::uint64_t live_row_bytes() {
    std::uint64_t total = 0;
    for (std::string_view sql :
         {std::string_view("SELECT total(length(execution_id)+length(key_hash)+length(rig_id)+length(prepared)+"
                           "ifnull(length(armed),0)+ifnull(length(claim_started),0)+ifnull(length(server_claim),0)+"
                           "ifnull(length(provider_claim),0)+ifnull(length(write_outcome),0)+"
                           "ifnull(length(readback),0)+ifnull(length(settlement),0)+ifnull(length(terminal),0)) "
                           "FROM bw_provider_price_executions"),
          std::string_view("SELECT total(length(entry)) FROM bw_provider_price_journal"),
          std::string_view("SELECT total(length(request_id)+length(request)+length(response)) FROM bw_native_pricing "
                           "WHERE response IS NOT NULL")}) {
      auto use = connection().statement(sql);
      if (!use || !use->step_row()) return 0;
      if (auto bytes = use->double_column(0)) total += static_cast<std::uint64_t>(*bytes);
    }
    return total;
  }

  SqliteConnection& connection() { return profile_->handle().store().connection(); }
  std::string folder() { return profile_->handle().store().directory().final_path(); }

  std::size_t mrr_requests() const { return mrr_->requests().size(); }
  std::size_t service_requests() const { return service_->log().size(); }

 private:
  static bool journal_started(SqliteConnection& db) {
    auto row = read_profile_document_row(db);
    if (!row || !*row) return false;
    auto document = parse_profile_document((*row)->document);
    return document && document->provider_price_journal_head;
  }

  static std::string append(SqliteConnection& db, std::uint64_t n, std::uint64_t pricing_rows) {
    auto row = read_profile_document_row(db);
    if (!row || !*row) return "row";
    auto document = parse_profile_document((*row)->document);
    if (!document || !document->provider_price_journal_head) return "document";
    auto generation = read_profile_generation(db);
    if (!generation) return "generation";
    const std::uint64_t started = *generation;
    JournalHead head = *document->provider_price_journal_head;
    std::uint64_t at = started;
    if (auto failed = bench_fixture::append_terminal_executions(db, n, "execution-prefill", head, at);
        !failed.empty()) {
      return failed;
    }
    if (at == started) ++at;  // pricing rows alone still move the generation
    if (auto failed = bench_fixture::append_pricing_exchanges(db, pricing_rows, "request-prefill", at);
        !failed.empty()) {
      return failed;
    }
    ProfileSnapshot next{at, *document, std::nullopt, {}};
    next.document.provider_price_journal_head = head;
    if (!update_profile_row(db, next, started)) return "row update";
    return {};
  }
};

// `count` rounds of one 4 KiB write and fdatasync in `folder`, through the
// real call (the interposed one would count them as the road's).
double fsync_floor_ms(const std::string& folder, std::uint64_t count) {
  static const auto real = next_symbol<int (*)(int)>("fdatasync");
  const std::string path = folder + "/fsync-floor";
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const std::string page(4096, 'x');
  const auto start = SteadyClock::now();
  for (std::uint64_t i = 0; i < count; ++i) {
    if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size()) || real(fd) != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return -1;
    }
  }
  const double ms = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
  ::close(fd);
  ::unlink(path.c_str());
  return ms;
}

// With BW_PERF_CTL naming the control fifo of `perf record -D -1
// --control=fifo:...`, perf samples the measured road alone, not the
// prefill nor the setup around it.
void perf_ctl(const char* what) {
  const char* path = std::getenv("BW_PERF_CTL");
  if (path == nullptr) return;
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::write(fd, what, std::strlen(what));
  ::close(fd);
}

void BM_ReviewThenApply(benchmark::State& state) {
  const auto executions = static_cast<std::uint64_t>(state.range(0));
  const auto pricing_rows = static_cast<std::uint64_t>(state.range(1));
  ReviewApplyBench::start_suite();
  double total_ms = 0, network_ms = 0, fsync_ms = 0, floor_ms = 0;
  std::uint64_t round_trips = 0, fsyncs = 0, service_calls = 0, mrr_calls = 0, runs = 0;
  std::uint64_t full_row_reads = 0, profile_row_reads = 0;
  LiveJournalSize live;
  for (auto _ : state) {
    ReviewApplyBench road;
    road.start();
    const auto fail = [&](const std::string& what) {
      state.SkipWithError(what.c_str());
      road.stop();
    };
    if (!road.hold_signed_snapshot()) {
      fail("the account session holds no signed listing snapshot");
      break;
    }
    if (!road.synchronize_economics()) {
      fail("the economics could not be synchronized");
      break;
    }
    // After the setup, whose Review would have sealed a journal due for it:
    // the prefill tops the setup's own exchanges up to `pricing_rows`.
    const auto set_up = road.live_size();
    if (!set_up) {
      fail("the live journal could not be measured");
      break;
    }
    const std::uint64_t setup_rows = set_up->finished_pricing_rows;
    const std::uint64_t added_rows = pricing_rows > setup_rows ? pricing_rows - setup_rows : 0;
    if (auto failed = road.prefill(executions, added_rows); !failed.empty()) {
      fail("prefill: " + failed);
      break;
    }
    // The measured Review must find them all live, below every threshold.
    const auto at_start = road.live_size();
    if (!at_start || at_start->executions != executions ||
        at_start->finished_pricing_rows != std::max(pricing_rows, setup_rows) ||
        rotation_due(*at_start, RotationThresholds{})) {
      fail("the prefilled journal is not live below the rotation thresholds");
      break;
    }
    live = *at_start;
    // The worker's open verified the prefilled journal before the owner
    // could press Review: its first full replay is the open's, not the road's.
    const std::uint64_t shown_generation = road.profile_generation();
    const std::size_t service_before = road.service_requests();
    const std::size_t mrr_before = road.mrr_requests();
    g_round_trips.reset();
    g_fsyncs.reset();
    std::optional<bench_fixture::StatementTally> tally;
    tally.emplace(road.connection(),
                  std::vector<std::string_view>{bench_fixture::kReplayRowsPrefix,
                                                bench_fixture::kReplayRowsInTableOrderPrefix,
                                                bench_fixture::kReplayRowsWithFactsPrefix,
                                                bench_fixture::kProfileRowPrefix});
    perf_ctl("enable\n");
    const auto start = SteadyClock::now();
    const bool ok = road.review_and_apply(shown_generation);
    const auto elapsed = SteadyClock::now() - start;
    perf_ctl("disable\n");
    full_row_reads += tally->count(0, 2);
    profile_row_reads += tally->count(3);
    tally.reset();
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
    floor_ms += fsync_floor_ms(road.folder(), g_fsyncs.count.load());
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
  state.counters["fsync_floor_ms"] = floor_ms / n;
  state.counters["full_row_reads"] = static_cast<double>(full_row_reads) / n;
  state.counters["profile_row_reads"] = static_cast<double>(profile_row_reads) / n;
  // What the measured Review found live.
  state.counters["live_executions"] = static_cast<double>(live.executions);
  state.counters["live_journal_entries"] = static_cast<double>(live.journal_entries);
  state.counters["live_phase_cell_bytes"] = static_cast<double>(live.phase_cell_bytes);
  state.counters["live_pricing_rows"] = static_cast<double>(live.finished_pricing_rows);
}
// What a real road's rows take live and once sealed: `visits` held
// Reviews (two exchanges each), then one Review -> Apply (nine phases, the
// Review's two exchanges and the Apply's five), all sealed into one
// segment. With no held Review the segment holds one road alone, the worst
// case: a rotation seals hundreds, which compress against each other. The
// bytes of a held visit are the difference to that, per visit.
void BM_SealedRoadBytes(benchmark::State& state) {
  const auto visits = static_cast<std::uint64_t>(state.range(0));
  ReviewApplyBench::start_suite();
  std::uint64_t live = 0, sealed = 0;
  for (auto _ : state) {
    ReviewApplyBench road;
    road.start();
    const auto fail = [&](const char* what) {
      state.SkipWithError(what);
      road.stop();
    };
    if (!road.hold_signed_snapshot() || !road.synchronize_economics()) {
      fail("the road could not be set up");
      break;
    }
    bool held = true;
    for (std::uint64_t v = 0; held && v < visits; ++v) held = road.review_only();
    if (!held) {
      fail("a Review failed");
      break;
    }
    if (!road.review_and_apply(road.profile_generation())) {
      fail("Review -> Apply did not settle");
      break;
    }
    live = road.live_row_bytes();
    sealed = road.seal();
    if (sealed == 0) {
      fail("the journal could not be sealed");
      break;
    }
    road.stop();
  }
  ReviewApplyBench::stop_suite();
  state.counters["held_visits"] = static_cast<double>(visits);
  state.counters["live_row_bytes"] = static_cast<double>(live);
  state.counters["sealed_bytes"] = static_cast<double>(sealed);
}
BENCHMARK(BM_SealedRoadBytes)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

// The empty journal (the setup's own exchanges alone) beside the largest
// live ones: 1,023 finished pricing rows with the 146 roads they come
// with, and with the 394 settled executions the phase cells keep live;
// and each half of the first alone, to tell what the road pays for which.
BENCHMARK(BM_ReviewThenApply)
    ->ArgNames({"executions", "pricing_rows"})
    ->Args({0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_ReviewThenApply)
    ->ArgNames({"executions", "pricing_rows"})
    ->Args({146, 1023})
    ->Args({394, 1023})
    ->Args({0, 1023})
    ->Args({146, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
}  // namespace bw::review_test
