// The history view's full rebuild at its extent limit (three lists of 64
// pages of 64 records, read from memory) and its publication into a new
// view, as a refresh after a generation change does it.
#include <benchmark/benchmark.h>

#include "app/presentation/history_view.h"
#include "app/tests/presentation/history_fixture.h"

namespace {

void BM_HistoryRebuildAndPublish(benchmark::State& run) {
  bw::testing_history::MemoryHistorySource source;
  source.fill(64 * 64);
  bw::HistoryState state;
  state.price_pages = state.automation_pages = state.pending_pages = 64;
  for (auto _ : run) {
    if (!bw::build_history_rows(state, source)) run.SkipWithError("rebuild failed");
    // A changed notice makes every publication a real copy of the lists.
    state.notice += ".";
    bw::publish_history_view(state, {}, {});
    benchmark::DoNotOptimize(state.published.revision);
  }
  run.counters["rows"] = static_cast<double>(state.published.price_rows.size() +
                                             state.published.automation_rows.size() + state.pending_rows.size());
}
BENCHMARK(BM_HistoryRebuildAndPublish)->Unit(benchmark::kMillisecond);

}  // namespace
