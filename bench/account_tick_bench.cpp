// One idle account tick on a realistic open profile: a saved policy that
// scopes 1,000 rigs with a bound each, automatic pricing on but not due,
// 1,000 settled listing executions in the price journal (8,000 entries) and
// the 4,096 history rows the worker holds for the window. Nothing is sent.
// The store is held under its exclusive lock, so the automation picture is
// read again only when the generation or the wall second moves:
// BM_IdleAccountTick is the worker's tick at 100 ms steps ending at its
// gate (its mean counts one read in ten ticks), BM_IdleTickReusingThePicture
// a tick within a second already read, BM_IdleTickReadingThePicture one
// that reads it.
//
// After sign-in the public feed runs, so every tick passes the gate and
// needs the profile admitted: BM_SignedInIdleTick is that tick at 100 ms
// steps, with the stamp of what the admission reads (the profile is
// admitted in full only when the stamp moves or the interval runs out) or,
// as before, admitted in full on every tick. Its counters: the full
// admissions per thousand ticks, and the percent of one core a tick every
// 100 ms takes (from CPU time).
//
// BM_TickStorageBinding is the storage binding check behind the worker's
// gate on the same ticks, on a real app-local storage in a temporary folder:
// with the stamp of what the check reads (the full check runs only when the
// stamp moves or the interval runs out), or in full on every tick.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/storage/canonical_storage.h"
#include "app/storage/storage_admission.h"
#include "app/tests/account/other_work_tick_steps.h"
#include "app/worker/profile_tick_order.h"
#include "app/worker/storage_gate.h"
#include "bench/app_profile_fixture.h"
#include "core/util/random.h"
#include "platform/locks/named_mutex.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "testing/fake_clock.h"
#include "testing/worker_driver/storage_gate_test_peer.h"

namespace {

using namespace bw;
using namespace std::chrono_literals;
constexpr int kHistoryRows = 4'096;
constexpr std::uint64_t kExecutions = 1'000;  // eight journal entries each
constexpr std::int64_t kWall = 1'800'000'000;

struct TickProfile {
  bench_fixture::BenchProfile profile{"bw-tick-bench"};
  testing::FakeClock clock;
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

// Made once per process: signing 1,000 executions takes seconds.
TickProfile& tick_profile() {
  static TickProfile shared;
  shared.recheck = {};
  return shared;
}

void BM_IdleAccountTick(benchmark::State& state) {
  TickProfile& p = tick_profile();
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
  const AccountTickProfile profile{&*p.handle, generation->snapshot.generation};
  for (auto _ : state) {
    // The wall clock moves with the monotonic one, so the picture is read
    // again once per second, as in the worker.
    p.clock.set_wall_seconds(kWall + std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, nullptr, false, shutdown, now);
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
  TickProfile& p = tick_profile();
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
  const AccountTickProfile profile{&*p.handle, generation->snapshot.generation};
  for (auto _ : state) {
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, nullptr, false, shutdown, now);
    if (report.gate_passed || report.failure) {
      state.SkipWithError("the idle tick was not idle");
      break;
    }
    now += 1ms;
  }
}
BENCHMARK(BM_IdleTickReusingThePicture)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_IdleTickReadingThePicture(benchmark::State& state) {
  TickProfile& p = tick_profile();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::atomic<bool> shutdown{false};
  std::chrono::nanoseconds now = 1'000s;
  // No generation: nothing is reused.
  const AccountTickProfile profile{&*p.handle, std::nullopt};
  for (auto _ : state) {
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, nullptr, false, shutdown, now);
    if (report.gate_passed || report.failure) {
      state.SkipWithError("the idle tick was not idle");
      break;
    }
    now += 100ms;
  }
}
BENCHMARK(BM_IdleTickReadingThePicture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Argument: 1 with the admission stamp, 0 admitted in full on every tick.
void BM_SignedInIdleTick(benchmark::State& state) {
  TickProfile& p = tick_profile();
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const bool stamped = state.range(0) != 0;
  const std::atomic<bool> shutdown{false};
  std::chrono::nanoseconds now = 1'000s;
  auto generation = p.handle->read_profile_snapshot();
  if (!generation) {
    state.SkipWithError("snapshot");
    return;
  }
  // The bench's store is admitted by its store's own recheck alone: the
  // stamp of the store is all its admission reads.
  struct Checks final : AccountTickChecks {
    TickProfile* p = nullptr;  // none: admitted in full
    bool storage_binding_holds() override { return true; }
    // As the worker takes it, with what earlier stamps learned of the held
    // descriptors.
    std::optional<ProfileAdmissionStamp> admission_stamp() override {
      if (p == nullptr) return std::nullopt;
      return stamp_profile_admission(p->handle->store(), nullptr, nullptr, &p->recheck.admission.stamps);
    }
  } checks;
  if (stamped) checks.p = &p;
  const AccountTickProfile profile{&*p.handle, generation->snapshot.generation, &checks};
  OtherWorkTickSteps steps;
  const std::uint64_t before = p.recheck.admission.full_admissions;
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    p.clock.set_wall_seconds(kWall + std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const AccountTickReport report = run_profile_account_tick(p.account, p.recheck, p.worker, profile, &steps, false, shutdown, now);
    if (!report.gate_passed || report.close_profile || report.failure) {
      state.SkipWithError("the signed-in tick did not pass its gate quietly");
      break;
    }
    now += 100ms;
    ++ticks;
  }
  if (ticks == 0) return;
  state.counters["full_admissions_per_1000_ticks"] =
      1000.0 * static_cast<double>(p.recheck.admission.full_admissions - before) / static_cast<double>(ticks);
  // A tick every 100 ms: ten ticks' CPU seconds per second is the share of
  // a core, in percent a thousand times the mean CPU seconds of one tick.
  state.counters["core_percent"] = benchmark::Counter(static_cast<double>(ticks) / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SignedInIdleTick)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Argument: 1 with the binding stamp, 0 checked in full on every tick.
void BM_TickStorageBinding(benchmark::State& state) {
  std::string root = (std::filesystem::temp_directory_path() / "bw-binding-bench-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Removed on every way out.
  const std::unique_ptr<std::string, void (*)(std::string*)> removal(&root, [](std::string* path) {
    std::error_code ignored;
    std::filesystem::remove_all(*path, ignored);
  });
  root = std::filesystem::canonical(root).string();
  std::filesystem::create_directories(root + "/app");
  auto locks = LockDirectory::open(root + "/locks", std::chrono::milliseconds(5));
  if (!locks) {
    state.SkipWithError("locks");
    return;
  }
  const std::string executable = root + "/app/brackenway";
  const StorageServices services{LayoutRegistry(root + "/config"), &locks.value(), 200, &system_random(),
                                 [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
                                 [executable]() -> std::optional<std::string> { return executable; }};
  auto admission = admit_app_storage(std::nullopt, services);
  if (!admission || !create_app_local_storage(*admission, services)) {
    state.SkipWithError("storage");
    return;
  }
  // The files were written just now; no settle window, as after a while.
  AdmittedStorageGate gate(std::move(admission).value(), services, std::chrono::nanoseconds(0));
  const bool stamped = state.range(0) != 0;
  std::chrono::nanoseconds now = 1'000s;
  std::uint64_t ticks = 0;
  for (auto _ : state) {
    const bool passed = stamped ? gate.check_storage_binding_on_tick(now) : gate.check_storage_binding();
    if (!passed) {
      state.SkipWithError("the binding check refused");
      break;
    }
    now += 100ms;
    ++ticks;
  }
  if (ticks == 0) return;
  const auto full_checks = static_cast<double>(AdmittedStorageGateTestPeer::full_tick_checks(gate));
  state.counters["full_checks_per_1000_ticks"] = stamped ? 1000.0 * full_checks / static_cast<double>(ticks) : 1000.0;
  state.counters["core_percent"] = benchmark::Counter(static_cast<double>(ticks) / 1000.0,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TickStorageBinding)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);


}  // namespace
