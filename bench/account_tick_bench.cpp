// One idle account tick on a realistic open profile: a saved policy that
// scopes 1,000 rigs with a bound each, automatic pricing on but not due,
// 23 settled listing executions in the price journal (207 entries) and the
// 4,096 history rows the worker holds for the window. The tick ends at its
// gate; nothing is sent. The store is held under its exclusive lock, so the
// automation picture is read again only when the generation or the wall
// second moves: BM_IdleAccountTick is the worker's tick at 100 ms steps
// (its mean counts one read in ten ticks), BM_IdleTickReusingThePicture a
// tick within a second already read, BM_IdleTickReadingThePicture one
// that reads it.

#include <benchmark/benchmark.h>

#include <string>

#include "app/account/profile_tick.h"
#include "bench/app_profile_fixture.h"
#include "profile/operations/automation/automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "testing/worker_driver/fake_worker_clock.h"

namespace {

using namespace bw;
using namespace std::chrono_literals;
constexpr int kHistoryRows = 4'096;
constexpr std::uint64_t kExecutions = 23;  // nine journal entries each
constexpr std::int64_t kWall = 1'800'000'000;

struct TickProfile {
  bench_fixture::BenchProfile profile{"bw-tick-bench"};
  FakeWorkerClock clock;
  ProfileWorker worker;
  AccountRuntime account;
  TickRecheck recheck;
  std::string error;
  ProfileHandle* handle = nullptr;

  TickProfile() {
    clock.set_wall_seconds(kWall);
    if (error = profile.open_terminal_journal(kExecutions); !error.empty()) return;
    handle = &*profile.handle;
    error = fill();
  }

  std::string fill() {
    auto policy = bench_fixture::thousand_rig_policy();
    if (!policy) return "policy";
    const std::string digest = policy->policy_digest;
    auto saved = save_automation_policy(*handle, profile.generation(), std::move(*policy));
    if (!saved) return "save";
    auto head = load_automation_head(*handle);
    if (!head) return "head";
    // On, with the next step an hour away: nothing is due.
    if (!enable_automation(*handle, saved->generation, static_cast<std::int64_t>(head->revision), digest,
                           kWall + 3'600)) {
      return "enable";
    }
    bench_fixture::fill_worker(worker, kHistoryRows, false);
    account.clock = &clock;
    account.shared_status = worker.shared_status;
    return {};
  }
};

void BM_IdleAccountTick(benchmark::State& state) {
  TickProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::atomic<bool> shutdown{false};
  std::chrono::nanoseconds now = 1'000s;
  auto generation = p.handle->read_profile_snapshot();
  if (!generation) {
    state.SkipWithError("snapshot");
    return;
  }
  const AccountTickProfile profile{&*p.handle, generation->snapshot.generation, [] { return true; }};
  for (auto _ : state) {
    // The wall clock moves with the monotonic one, so the picture is read
    // again once per second, as in the worker.
    p.clock.set_wall_seconds(kWall + std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, shutdown, now);
    if (report.gate_passed || report.failure) {
      state.SkipWithError("the idle tick was not idle");
      break;
    }
    now += 100ms;
  }
  state.counters["scope_rigs"] =
      static_cast<double>(p.recheck.state && p.recheck.state->scope_rig_ids ? p.recheck.state->scope_rig_ids->size() : 0);
}
BENCHMARK(BM_IdleAccountTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The nine ticks in ten that fall in a wall second already read.
void BM_IdleTickReusingThePicture(benchmark::State& state) {
  TickProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::atomic<bool> shutdown{false};
  std::chrono::nanoseconds now = 1'000s;
  auto generation = p.handle->read_profile_snapshot();
  if (!generation) {
    state.SkipWithError("snapshot");
    return;
  }
  const AccountTickProfile profile{&*p.handle, generation->snapshot.generation, [] { return true; }};
  for (auto _ : state) {
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, shutdown, now);
    if (report.gate_passed || report.failure) {
      state.SkipWithError("the idle tick was not idle");
      break;
    }
    now += 1ms;
  }
}
BENCHMARK(BM_IdleTickReusingThePicture)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IdleTickReadingThePicture(benchmark::State& state) {
  TickProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::atomic<bool> shutdown{false};
  std::chrono::nanoseconds now = 1'000s;
  // No generation: nothing is reused.
  const AccountTickProfile profile{&*p.handle, std::nullopt, [] { return true; }};
  for (auto _ : state) {
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, shutdown, now);
    if (report.gate_passed || report.failure) {
      state.SkipWithError("the idle tick was not idle");
      break;
    }
    now += 100ms;
  }
}
BENCHMARK(BM_IdleTickReadingThePicture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
