// The readiness summary every successful command ends with, on a real
// natively created profile whose saved policy scopes 1,000 rigs with a
// complete bound each, then the snapshot the worker publishes with the
// owner view of 1,000 owned rigs and 10,000 history rows.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/presentation/placeholder_views.h"
#include "bench/terminal_journal_fixture.h"
#include "platform/identity/installation_identity.h"
#include "profile/store/customer_database.h"
#include "app/worker/readiness_summary.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/initialization/profile_creation.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/test_keys.h"

namespace {

using namespace bw;
constexpr int kRigs = 1'000;
constexpr int kHistoryRows = 10'000;

struct SummaryProfile {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bw-summary-bench-" + std::to_string(::getpid()));
  std::unique_ptr<UserProtection> protection;
  std::optional<ProfileHandle> handle;
  std::shared_ptr<NativeProfileFiles> files;
  ProfileWorker worker;
  std::string error;

  SummaryProfile() {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    protection = std::make_unique<UserProtection>((folder / "user-key").string(), system_random());
    auto native = initialize_new_profile(*protection, system_random(), (folder / "profile").string());
    if (!native) { error = "create"; return; }
    auto admitted = admit_for_initialization(std::move(*native), *protection);
    if (!admitted) { error = "admit"; return; }
    handle.emplace(std::move(admitted->handle));
    files = std::move(admitted->files);
    fill(0);
  }
  // A store of `executions` settled listing executions (nine journal
  // entries each) made by the shared fixture, opened through the handle.
  explicit SummaryProfile(std::uint64_t executions) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "profile");
    protection = std::make_unique<UserProtection>((folder / "user-key").string(), system_random());
    const auto made = bench_fixture::make_terminal_journal_store((folder / "profile").string(), executions, *protection);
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
    auto opened = ProfileHandle::open_store(std::move(*store), admission, [] { return StorageStatus(Ok<StorageError>()); });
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
    if (!policy) { error = "policy"; return; }
    if (!save_automation_policy(*handle, generation, std::move(*policy))) { error = "save"; return; }

    worker.snapshot = empty_worker_snapshot();
    worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    worker.owner_view = std::make_shared<OwnerViewHolder>();
    OwnerView view;
    for (int i = 0; i < kRigs; ++i) view.rigs.push_back(KnownRig{std::to_string(100'000 + i), "Rig"});
    worker.owner_view->replace(view);
    for (int i = 0; i < kHistoryRows; ++i) {
      worker.snapshot.history.price_rows.push_back(HistoryRow{"price:" + std::to_string(i), "", "", "Price change",
                                                              "Applied", "The reviewed price was applied.", ""});
    }
  }
  ~SummaryProfile() {
    handle.reset();
    files.reset();
    std::filesystem::remove_all(folder);
  }
};

void run_summary(benchmark::State& state, SummaryProfile& p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  SessionReadiness session;
  session.scope_authority_current = true;
  session.find_grant = [](std::string_view, PricingCurrency) { return GrantStatus{"grant", 0, 0}; };
  for (auto _ : state) {
    if (!build_profile_readiness_summary(p.worker, *p.handle, session)) {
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
  SummaryProfile p;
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
