// The scan an automatic cycle runs before it starts: the signed-retry check
// and the target choice over 4,096 closed cycles inside the look-back
// window, on a real natively created profile whose saved policy has 1,000
// targets.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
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
#include "profile/automation/anchor_recompute.h"
#include "profile/automation/anchor_relation.h"
#include "profile/automation/open_anchors.h"
#include "profile/operations/credentials/profile_secrets.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/store/customer_database.h"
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
    auto identity = read_installation_identity(h);
    if (!identity) return "identity";
    const IdentityBinding binding = derive_identity_binding(identity->signing_key.public_key());
    head = load_automation_head(h);
    if (!head) return "head";
    const std::uint64_t generation = generation_of(h);
    handle.reset();
    files.reset();
    if (std::string bulk = write_closed_cycles(*head, generation); !bulk.empty()) return bulk;

    auto store = open_customer_database((folder / "profile").string());
    if (!store) return "reopen";
    ProfileAdmission admission;
    admission.binding = binding;
    admission.protection = protection.get();
    auto opened =
        ProfileHandle::open_store(std::move(*store), admission, [] { return StorageStatus(Ok<StorageError>()); });
    if (!opened) return "admit again";
    handle.emplace(std::move(*opened));
    return {};
  }

  // The closed cycles and their history rows written in one transaction
  // straight through SQL, then the open anchors of both relations brought
  // up to date: thousands of profile writes would take many minutes.
  std::string write_closed_cycles(const AutomationHead& head, std::uint64_t generation) {
    auto opened = SqliteConnection::open((folder / "profile" / "customer.sqlite3").string(), SQLITE_OPEN_READWRITE);
    if (!opened) return "raw open";
    SqliteConnection db = std::move(*opened);
    if (sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return "begin";
    auto targets = build_automation_targets(policy);
    if (!targets) return "targets";
    const auto gen = static_cast<std::int64_t>(generation);
    for (int i = 0; i < kClosedCycles; ++i) {
      const std::int64_t at = kBase + i;
      CycleStart start{"cycle-" + std::to_string(i), policy.policy_digest, policy.scope_digest,
                       static_cast<std::int64_t>(head.revision), static_cast<std::int64_t>(head.stop_generation), at};
      auto marker = build_single_target_marker(start, (*targets)[static_cast<std::size_t>(i % kRigs)]);
      if (!marker) return "marker";
      auto cycle = db.statement(
          "INSERT INTO bw_native_automation_cycles VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,NULL,NULL,NULL,NULL,NULL,NULL,"
          "NULL,'applied',?10,'cycle_applied',?11)");
      if (!cycle) return "cycle statement";
      ProfileStatus bound = cycle->bind_all(start.cycle_id, start.policy_digest, start.scope_digest, start.head_revision,
                                            start.stop_generation, at, gen);
      if (bound) bound = cycle->bind_blob(8, marker->document);
      if (bound) bound = cycle->bind(9, marker->sha256);
      if (bound) bound = cycle->bind(10, at);
      if (bound) bound = cycle->bind(11, gen);
      if (!bound || !cycle->run()) return "cycle row";
      auto row = db.statement("INSERT INTO bw_native_automation_history VALUES(?1,?2,'applied',?3,'cycle_applied',?4)");
      if (!row) return "history statement";
      if (!row->bind_all(static_cast<std::int64_t>(i + 1), start.cycle_id, at, gen) || !row->run()) return "history row";
    }
    for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
      const std::string_view table = anchor_relation_table(relation);
      if (table != "bw_native_automation_cycles" && table != "bw_native_automation_history") continue;
      const std::string_view name = anchor_relation_name(relation);
      auto totals = recompute_anchor_totals(db, relation);
      if (!totals) return "totals";
      auto revision = expected_anchor_revision(relation, totals->row_count, totals->open_count);
      if (!revision) return "revision";
      const std::uint64_t value = revision->value_or(2 * totals->row_count - totals->open_count);
      auto use = db.statement(
          "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,high_water=?4,state_sum=?5,"
          "open_sum=?6,last_generation=?7 WHERE relation=?8");
      if (!use) return "anchor statement";
      ProfileStatus bound = use->bind_all(static_cast<std::int64_t>(value), static_cast<std::int64_t>(totals->row_count),
                                          static_cast<std::int64_t>(totals->open_count),
                                          static_cast<std::int64_t>(totals->high_water));
      if (bound) bound = use->bind_blob(5, totals->state_sum);
      if (bound) bound = use->bind_blob(6, totals->open_sum);
      if (bound) bound = use->bind(7, gen);
      if (bound) bound = use->bind(8, name);
      if (!bound || !use->run()) return "anchor row";
    }
    if (!store_anchor_set_digest(db)) return "anchor digest";
    if (sqlite3_exec(db.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return "commit";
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
BENCHMARK(BM_CycleStartScan)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
