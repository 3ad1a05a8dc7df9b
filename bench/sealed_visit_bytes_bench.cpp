// What automatic visits take once sealed, at the owner's rotation
// thresholds: ten rigs visited in turn by the automatic cycle against the
// fake maker's service and the fake MRR over loopback HTTPS, until the
// first rotation seals the live journal into its segment. Every row is the
// road's own: each exchange has its own request id, nonce, times and
// signatures, and each price change its own permit, claim and settlement.
//
// Argument: whether each visit changes its rig's price (1: the whole permit
// chain, a real Review -> Apply road) or the service holds it (0: the
// visit's challenge and recommendation, its cycle, result, history, review
// and attempt rows, and no execution: the rotation starts the journal it
// seals under). Reports the segment's bytes, what it
// sealed, and its bytes per sealed visit (per sealed cycle); the live store
// keeps its newest history rows and reviews, which are not counted.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/tests/pricing/history/rotating_rigs_fixture.h"

namespace bw::history_test {
namespace {

constexpr std::size_t kRigs = 10;
// Far more visits than any threshold lets a live journal hold: a road that
// never seals is a failure, not a long run.
constexpr std::size_t kVisitGuard = 4'000;

class SealedVisits : public RotatingRigs {
 public:
  SealedVisits() : RotatingRigs(kRigs, false) {}
  static void start_suite() { SetUpTestSuite(); }
  static void stop_suite() { TearDownTestSuite(); }
  void start() {
    SetUp();
    thresholds_ = RotationThresholds{};  // the owner's, not the tests' early seal
  }
  void stop() { TearDown(); }
  void TestBody() override {}
  using RotatingRigs::handle;
  using RotatingRigs::segments;

  // Visits rigs in turn until the first segment is sealed; the visits that
  // ran, or 0 with `failed` set.
  std::size_t visit_until_sealed(bool changes, std::string& failed) {
    std::size_t visits = 0;
    for (std::size_t guard = 0; segments().empty(); ++guard) {
      if (guard == kVisitGuard) {
        failed = "never sealed";
        return 0;
      }
      const bool changing = changes;
      if (!queued_) {
        const char* price = (visits / rigs_.size()) % 2 == 0 ? kHigh : kLow;
        pricing_->decide_next(changing ? testing::PricingDecision{"price", "within_policy", price}
                                       : testing::PricingDecision{"hold", "within_policy"});
      }
      queued_ = true;
      auto stepped = run_automatic_cycle(handle(), cycle_environment());
      if (!stepped.ok()) {
        failed = step_text(stepped);
        return 0;
      }
      if (!segments().empty()) break;  // the rotating step starts no cycle
      const std::string sentence = stepped->value_or("");
      const bool expected = changing ? sentence.ends_with("Automatic pricing applied and settled one rig.")
                                     : sentence.rfind("Automatic pricing held", 0) == 0 ||
                                           sentence.rfind("Automatic pricing retained", 0) == 0;
      if (!expected) {
        failed = "visit " + std::to_string(visits) + ": " + (sentence.empty() ? "(nothing)" : sentence) + trail();
        return 0;
      }
      queued_ = false;
      ++visits;
      advance(kCadence);
    }
    return visits;
  }

  // The rows a count statement finds in the opened segment; -1 when it
  // cannot be read.
  static double rows_in(ArchiveSegment& segment, std::string_view sql) {
    auto use = segment.connection().statement(sql);
    if (!use || !use->step_row()) return -1;
    auto value = use->int64_column(0);
    return value ? static_cast<double>(*value) : -1;
  }
};

void BM_SealedAutomaticVisitBytes(benchmark::State& state) {
  const bool changes = state.range(0) != 0;
  SealedVisits::start_suite();
  std::size_t visits = 0;
  ArchiveSegmentRecord record;
  double cycles = -1, results = -1, history = -1, reviews = -1, attempts = -1;
  std::vector<std::pair<std::string, double>> payloads;
  for (auto _ : state) {
    SealedVisits road;
    road.start();
    std::string failed;
    const auto start = std::chrono::steady_clock::now();
    visits = road.visit_until_sealed(changes, failed);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!failed.empty()) {
      state.SkipWithError(failed.c_str());
      road.stop();
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    record = road.segments().front();
    auto segment = open_archive_segment(road.handle().store().directory(), record, road.handle().admission().binding);
    if (!segment) {
      state.SkipWithError("the segment did not open");
      road.stop();
      break;
    }
    // A compact segment holds its packed image, an earlier one the live form.
    const bool packed = segment->packed();
    cycles = SealedVisits::rows_in(*segment, packed ? "SELECT count(*) FROM bw_sealed_automation_cycles"
                                                    : "SELECT count(*) FROM bw_native_automation_cycles");
    results = SealedVisits::rows_in(*segment, packed ? "SELECT count(*) FROM bw_sealed_automation_results"
                                                     : "SELECT count(*) FROM bw_native_automation_results");
    history = SealedVisits::rows_in(*segment, packed ? "SELECT count(*) FROM bw_sealed_automation_history"
                                                     : "SELECT count(*) FROM bw_native_automation_history");
    reviews = SealedVisits::rows_in(*segment, packed ? "SELECT count(*) FROM bw_sealed_automation_reviews"
                                                     : "SELECT count(*) FROM bw_native_automation_reviews");
    attempts =
        SealedVisits::rows_in(*segment, packed ? "SELECT count(*) FROM bw_sealed_automation_review_attempts"
                                               : "SELECT count(*) FROM bw_native_automation_review_attempts");
    // Where the bytes come from: each table's payload in the segment's
    // image, before the file's compression.
    payloads.clear();
    if (auto use = segment->connection().statement(
            "SELECT name, sum(payload) FROM dbstat WHERE name NOT LIKE 'sqlite_%' GROUP BY name")) {
      for (auto row = use->step(); row && *row; row = use->step()) {
        auto name = use->text_column(0);
        auto bytes = use->int64_column(1);
        if (name && bytes) payloads.emplace_back(std::string(*name), static_cast<double>(*bytes));
      }
    }
    road.stop();
  }
  SealedVisits::stop_suite();
  for (const auto& [name, bytes] : payloads) state.counters["payload_" + name] = bytes;
  state.counters["visits_run"] = static_cast<double>(visits);
  state.counters["segment_bytes"] = static_cast<double>(record.file_bytes);
  state.counters["sealed_executions"] = static_cast<double>(record.execution_count);
  state.counters["sealed_journal_entries"] = static_cast<double>(record.journal_entry_count);
  state.counters["sealed_pricing_rows"] = static_cast<double>(record.pricing_row_count);
  state.counters["sealed_cycles"] = cycles;
  state.counters["sealed_results"] = results;
  state.counters["sealed_history_rows"] = history;
  state.counters["sealed_reviews"] = reviews;
  state.counters["sealed_review_attempts"] = attempts;
  state.counters["bytes_per_sealed_visit"] = cycles > 0 ? static_cast<double>(record.file_bytes) / cycles : 0;
  if (changes && record.execution_count > 0) {
    state.counters["bytes_per_sealed_road"] =
        static_cast<double>(record.file_bytes) / static_cast<double>(record.execution_count);
  }
}
BENCHMARK(BM_SealedAutomaticVisitBytes)
    ->ArgName("changes")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace
}  // namespace bw::history_test
