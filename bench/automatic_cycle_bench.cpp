// The scan an automatic cycle runs before it starts: the signed-retry check
// and the target choice over 4,096 closed cycles inside the look-back
// window, on a real natively created profile whose saved policy has 1,000
// targets. The cycles are closed through the ordinary profile writes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/pricing/automatic/automation_targets.h"
#include "app/pricing/automatic/target_choice.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/initialization/profile_creation.h"
#include "profile/operations/automation/automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/automation/history_index_operation.h"
#include "profile/tests/documents/policy_fixture.h"
#include "testing/fake_pacing_clock.h"

namespace {

using namespace bw;
constexpr int kRigs = 1'000;
constexpr int kClosedCycles = 4'096;
constexpr std::int64_t kBase = 1'800'000'000;
constexpr std::uint32_t kCadence = 86'400;

std::uint64_t generation_of(ProfileHandle& handle) { return handle.read_profile_snapshot().value().snapshot.generation; }

struct CycleProfile {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bw-cycle-bench-" + std::to_string(::getpid()));
  std::unique_ptr<UserProtection> protection;
  std::optional<ProfileHandle> handle;
  std::shared_ptr<NativeProfileFiles> files;
  AutomationPolicy policy;
  std::string error;
  double setup_seconds = 0;

  CycleProfile() {
    const auto began = std::chrono::steady_clock::now();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    protection = std::make_unique<UserProtection>((folder / "user-key").string(), system_random());
    auto native = initialize_new_profile(*protection, system_random(), (folder / "profile").string());
    if (!native) { error = "create"; return; }
    auto admitted = admit_for_initialization(std::move(*native), *protection);
    if (!admitted) { error = "admit"; return; }
    handle.emplace(std::move(admitted->handle));
    files = std::move(admitted->files);
    if (error = fill(); !error.empty()) return;
    setup_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

  std::string fill() {
    AutomationPolicy parts = policy_test::usd_day_parts();
    parts.predecessor.reset();
    parts.controls.cadence_seconds = kCadence;
    parts.members.clear();
    parts.bounds.clear();
    for (int i = 0; i < kRigs; ++i) {
      const std::string rig = std::to_string(100'000 + i);
      parts.members.push_back(rig);
      parts.bounds.push_back(policy_test::usd_bound(rig, PricingCurrency::BTC, "4", "12.5"));
    }
    auto built = build_automation_policy(parts.predecessor, parts.created_at, parts.descriptor, parts.controls,
                                         parts.scope_kind, parts.members, parts.bounds);
    if (!built) return "policy";
    policy = *built;
    ProfileHandle& h = *handle;
    if (!save_automation_policy(h, generation_of(h), policy)) return "save";
    auto head = load_automation_head(h);
    if (!head) return "head";
    if (!enable_automation(h, generation_of(h), static_cast<std::int64_t>(head->revision), policy.policy_digest,
                           kBase)) {
      return "enable";
    }
    testing::FakePacingClock clock(kBase);
    if (!install_automation_history_index(h, kBase, clock)) return "index";
    auto targets = build_automation_targets(policy);
    if (!targets) return "targets";
    for (int i = 0; i < kClosedCycles; ++i) {
      head = load_automation_head(h);
      if (!head) return "head";
      const std::int64_t at = kBase + i;
      CycleStart start{"cycle-" + std::to_string(i), policy.policy_digest, policy.scope_digest,
                       static_cast<std::int64_t>(head->revision), static_cast<std::int64_t>(head->stop_generation),
                       at};
      auto marker = build_single_target_marker(start, (*targets)[static_cast<std::size_t>(i % kRigs)]);
      if (!marker) return "marker";
      if (!start_automation_cycle(h, generation_of(h), start)) return "start";
      if (!record_cycle_stage(h, generation_of(h), start.cycle_id, CollectionStage{*marker})) return "collection";
      if (!record_cycle_stage(h, generation_of(h), start.cycle_id,
                              TerminalStage{CycleOutcome::Applied, at, "cycle_applied"})) {
        return "terminal";
      }
    }
    return {};
  }

  ~CycleProfile() {
    handle.reset();
    files.reset();
    std::filesystem::remove_all(folder);
  }
};

void BM_CycleStartScan(benchmark::State& state) {
  CycleProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::int64_t now = kBase + kClosedCycles;
  for (auto _ : state) {
    auto retry = find_signed_retry_target(*p.handle, nullptr, p.policy, now);
    auto due = select_next_target(*p.handle, p.policy, now, kCadence);
    if (!retry || !due) {
      state.SkipWithError("scan");
      break;
    }
    benchmark::DoNotOptimize(due->next_due);
  }
  state.counters["history_rows"] = kClosedCycles;
  state.counters["targets"] = kRigs;
  state.counters["setup_s"] = p.setup_seconds;
}
BENCHMARK(BM_CycleStartScan)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
