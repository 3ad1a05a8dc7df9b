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
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/account/profile_tick.h"
#include "app/presentation/placeholder_views.h"
#include "bench/terminal_journal_fixture.h"
#include "core/util/random.h"
#include "platform/identity/installation_identity.h"
#include "platform/protect/user_protection.h"
#include "profile/operations/automation/automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/store/customer_database.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/test_keys.h"
#include "testing/worker_driver/fake_worker_clock.h"

namespace {

using namespace bw;
using namespace std::chrono_literals;
constexpr int kRigs = 1'000;
constexpr int kHistoryRows = 4'096;
constexpr std::uint64_t kExecutions = 23;  // nine journal entries each
constexpr std::int64_t kWall = 1'800'000'000;

struct TickProfile {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bw-tick-bench-" + std::to_string(::getpid()));
  std::unique_ptr<UserProtection> protection;
  std::optional<ProfileHandle> handle;
  FakeWorkerClock clock;
  ProfileWorker worker;
  AccountRuntime account;
  TickRecheck recheck;
  std::string error;

  TickProfile() {
    clock.set_wall_seconds(kWall);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "profile");
    protection = std::make_unique<UserProtection>((folder / "user-key").string(), system_random());
    const auto made =
        bench_fixture::make_terminal_journal_store((folder / "profile").string(), kExecutions, *protection);
    if (!made.error.empty()) {
      error = made.error;
      return;
    }
    auto store = open_customer_database((folder / "profile").string());
    if (!store) {
      error = "open";
      return;
    }
    ProfileAdmission admission;
    admission.binding = derive_identity_binding(testing::installation_key().public_key());
    admission.protection = protection.get();
    auto opened =
        ProfileHandle::open_store(std::move(*store), admission, [] { return StorageStatus(Ok<StorageError>()); });
    if (!opened) {
      error = "admit";
      return;
    }
    handle.emplace(std::move(*opened));
    fill(made.generation);
  }

  void fill(std::uint64_t generation) {
    AutomationPolicy parts = policy_test::usd_day_parts();
    parts.predecessor.reset();
    parts.members.clear();
    parts.bounds.clear();
    for (int i = 0; i < kRigs; ++i) {
      const std::string rig = std::to_string(100'000 + i);
      parts.members.push_back(rig);
      parts.bounds.push_back(policy_test::usd_bound(rig, PricingCurrency::BTC, "4", "12.5"));
    }
    auto policy = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                                          parts.scope_kind, parts.members, parts.bounds);
    if (!policy) {
      error = "policy";
      return;
    }
    const std::string digest = policy->policy_digest;
    auto saved = save_automation_policy(*handle, generation, std::move(*policy));
    if (!saved) {
      error = "save";
      return;
    }
    auto head = load_automation_head(*handle);
    if (!head) {
      error = "head";
      return;
    }
    // On, with the next step an hour away: nothing is due.
    if (!enable_automation(*handle, saved->generation, static_cast<std::int64_t>(head->revision), digest,
                           kWall + 3'600)) {
      error = "enable";
      return;
    }

    worker.snapshot = empty_worker_snapshot();
    worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    worker.owner_view = std::make_shared<OwnerViewHolder>();
    for (int i = 0; i < kHistoryRows; ++i) {
      worker.snapshot.history.price_rows.push_back(HistoryRow{"price:" + std::to_string(i), "", "", "Price change",
                                                              "Applied", "The reviewed price was applied.", ""});
    }
    account.clock = &clock;
    account.shared_status = worker.shared_status;
  }
  ~TickProfile() {
    handle.reset();
    std::filesystem::remove_all(folder);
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
