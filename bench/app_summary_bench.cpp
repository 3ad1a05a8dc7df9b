// The readiness summary every successful command ends with, on a real
// natively created profile whose saved policy scopes 1,000 rigs with a
// complete bound each, then the snapshot the worker publishes with the
// owner view of 1,000 owned rigs and 10,000 history rows.

#include <benchmark/benchmark.h>

#include <string>

#include "app/interfaces/no_profile_views.h"
#include "app/worker/readiness_summary.h"
#include "bench/app_profile_fixture.h"
#include "profile/operations/automation/automation_writes.h"

namespace {

using namespace bw;
constexpr int kHistoryRows = 10'000;

struct SummaryProfile {
  bench_fixture::BenchProfile profile{"bw-summary-bench"};
  ProfileWorker worker;
  std::string error;

  // A fresh profile, or a store of `executions` settled executions.
  explicit SummaryProfile(std::optional<std::uint64_t> executions) {
    error = executions ? profile.open_terminal_journal(*executions) : profile.create();
    if (!error.empty()) return;
    auto policy = bench_fixture::thousand_rig_policy();
    if (!policy) {
      error = "policy";
      return;
    }
    if (!save_automation_policy(*profile.handle, profile.generation(), std::move(*policy))) {
      error = "save";
      return;
    }
    bench_fixture::fill_worker(worker, kHistoryRows, true);
  }
};

void run_summary(benchmark::State& state, SummaryProfile& p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  SessionReadiness session;
  session.scope_authority = [](const AutomationPolicy&) { return true; };
  session.find_grant = [](std::string_view, PricingCurrency) { return GrantStatus{"grant", 0, 0}; };
  for (auto _ : state) {
    if (!build_profile_readiness_summary(p.worker, *p.profile.handle, session)) {
      state.SkipWithError("summary");
      break;
    }
    p.worker.snapshot.known_rigs = describe_owner_view_or_default(*p.worker.owner_view);
    WorkerSnapshot published = p.worker.snapshot;
    benchmark::DoNotOptimize(published);
  }
  state.counters["targets"] = static_cast<double>(p.worker.pricing_readiness.targets.size());
  state.counters["ready"] = static_cast<double>(p.worker.pricing_readiness.ready_count);
}
void BM_SummaryAndSnapshotAfterACommand(benchmark::State& state) {
  SummaryProfile p(std::nullopt);
  run_summary(state, p);
}
BENCHMARK(BM_SummaryAndSnapshotAfterACommand)->Unit(benchmark::kMillisecond);

// The same with 1,112 settled executions in the journal: 10,008 entries.
void BM_SummaryWithTenThousandJournalEntries(benchmark::State& state) {
  SummaryProfile p(1'112);
  run_summary(state, p);
}
BENCHMARK(BM_SummaryWithTenThousandJournalEntries)->Unit(benchmark::kMillisecond);

}  // namespace
