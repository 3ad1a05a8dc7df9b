// The scan an automatic cycle runs before it starts: the signed-retry check
// and the target choice over 4,096 closed cycles inside the look-back
// window, on a real natively created profile whose saved policy has 1,000
// targets.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/pricing/automatic/target_choice.h"
#include "app/pricing/cycle_records/automation_targets.h"
#include "bench/app_profile_fixture.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/automation/history_index_operation.h"
#include "testing/fake_clock.h"

namespace {

using namespace bw;
constexpr int kRigs = bench_fixture::kPolicyRigs;
constexpr int kClosedCycles = 4'096;
constexpr std::int64_t kBase = 1'800'000'000;
// One day in seconds. The cycles start one second apart, so all 4,096 of them fit well inside a
// single cadence.
constexpr std::uint32_t kCadence = 86'400;

// A profile ready for the scan when `error` is empty; otherwise `error` names the step that failed
// and `handle` stays null.
struct CycleProfile {
  bench_fixture::BenchProfile profile{"bw-cycle-bench"};
  AutomationPolicy policy;
  std::string error;
  double setup_seconds = 0;
  ProfileHandle* handle = nullptr;

  CycleProfile() {
    const auto began = std::chrono::steady_clock::now();
    if (error = profile.create(); !error.empty()) return;
    if (error = fill(); !error.empty()) return;
    // Taken after `fill`, which destroys the first handle and opens another in its place.
    handle = &*profile.handle;
    setup_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

  // Saves and enables the policy through the handle, closes it for the bulk SQL, then opens the
  // store again. The order matters: the identity, head and generation that the later steps need
  // can only be read while the handle is open.
  std::string fill() {
    auto built = bench_fixture::thousand_rig_policy(kCadence);
    if (!built) return "policy";
    policy = *built;
    ProfileHandle& h = *profile.handle;
    if (!save_automation_policy(h, profile.generation(), policy)) return "save";
    auto head = load_automation_head(h);
    if (!head) return "head";
    // The generation is read again for this call, because the save above has written to the
    // profile since the last read.
    if (!enable_automation(h, profile.generation(), static_cast<std::int64_t>(head->revision), policy.policy_digest,
                           kBase)) {
      return "enable";
    }
    // The index is installed at the same artificial time as the first cycle, not at the time of
    // the run.
    testing::FakeClock clock(kBase);
    if (!install_automation_history_index(h, kBase, clock)) return "index";
    auto identity = read_installation_identity(h);
    if (!identity) return "identity";
    // A natively created profile has its own signing key, so its binding is kept for `reopen`,
    // whose default is the test key's.
    const IdentityBinding binding = derive_identity_binding(identity->signing_key.public_key());
    // Loaded again after the enable step, so the cycles below carry the current revision and stop
    // generation.
    head = load_automation_head(h);
    if (!head) return "head";
    const std::uint64_t generation = profile.generation();
    // Both are released before a second connection writes to the same database file.
    profile.handle.reset();
    profile.files.reset();
    if (std::string bulk = write_closed_cycles(*head, generation); !bulk.empty()) return bulk;
    if (!profile.reopen(binding).empty()) return "admit again";
    return {};
  }

  // The closed cycles and their history rows written in one transaction
  // straight through SQL, then the open anchors of both relations brought
  // up to date: thousands of profile writes would take many minutes.
  std::string write_closed_cycles(const AutomationHead& head, std::uint64_t generation) {
    // Without the create flag, a missing database is an error here instead of a new empty file.
    auto opened =
        SqliteConnection::open((profile.profile_folder() / "customer.sqlite3").string(), SQLITE_OPEN_READWRITE);
    if (!opened) return "raw open";
    SqliteConnection db = std::move(*opened);
    // Takes the write lock at once, so contention shows here and not midway. Each early return
    // below comes before COMMIT, so a failed fill leaves none of its rows behind.
    if (sqlite3_exec(db.handle(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return "begin";
    auto targets = build_automation_targets(policy);
    if (!targets) return "targets";
    const auto gen = static_cast<std::int64_t>(generation);
    for (int i = 0; i < kClosedCycles; ++i) {
      const std::int64_t at = kBase + i;
      CycleStart start{"cycle-" + std::to_string(i), policy.policy_digest, policy.scope_digest,
                       static_cast<std::int64_t>(head.revision), static_cast<std::int64_t>(head.stop_generation), at};
      // Targets are taken in turn: 4,096 cycles over 1,000 targets give indexes 0 to 95 five
      // cycles and the rest four. Index 95 last ran in cycle 4095 and index 96 in cycle 3096, so
      // at the time of the scan the last runs are 1 to 1,000 seconds old.
      auto marker = build_single_target_marker(start, (*targets)[static_cast<std::size_t>(i % kRigs)]);
      if (!marker) return "marker";
      auto cycle = db.statement(
          "INSERT INTO bw_native_automation_cycles VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,NULL,NULL,NULL,NULL,NULL,NULL,"
          "NULL,'applied',?10,'cycle_applied',?11)");
      if (!cycle) return "cycle statement";
      // The marker and its hash fill the eighth and ninth columns, and the seven after them stay
      // NULL. `at` and `gen` are bound twice, so a cycle ends in the second and generation in
      // which it began.
      if (!cycle->bind_all(start.cycle_id, start.policy_digest, start.scope_digest, start.head_revision,
                           start.stop_generation, at, gen, marker->document, marker->sha256, at, gen) ||
          !cycle->run()) {
        return "cycle row";
      }
      auto row = db.statement("INSERT INTO bw_native_automation_history VALUES(?1,?2,'applied',?3,'cycle_applied',?4)");
      if (!row) return "history statement";
      // History rows are numbered from 1: cycle-0 is row 1 and cycle-4095 is row 4096.
      if (!row->bind_all(static_cast<std::int64_t>(i + 1), start.cycle_id, at, gen) || !row->run()) return "history row";
    }
    for (AnchorRelation relation : kAnchorRelationsInCreationOrder) {
      // The SQL above added rows to these two relations only, so the other anchors still match
      // their rows.
      if (relation != AnchorRelation::AutomationCycles && relation != AnchorRelation::AutomationHistory) continue;
      const std::string_view name = anchor_relation_name(relation);
      auto totals = recompute_anchor_totals(db, relation);
      if (!totals) return "totals";
      auto revision = expected_anchor_revision(relation, totals->row_count, totals->open_count);
      if (!revision) return "revision";
      // Where the relation's rules fix no revision, a closed row counts as two changes and an open
      // one as one: 4,096 closed rows give 8,192, and with one of them open 8,191.
      const std::uint64_t value = revision->value_or(2 * totals->row_count - totals->open_count);
      auto use = db.statement(
          "UPDATE bw_native_open_anchors SET revision=?1,row_count=?2,open_count=?3,high_water=?4,state_sum=?5,"
          "open_sum=?6,last_generation=?7 WHERE relation=?8");
      if (!use) return "anchor statement";
      if (!use->bind_all(static_cast<std::int64_t>(value), static_cast<std::int64_t>(totals->row_count),
                         static_cast<std::int64_t>(totals->open_count), static_cast<std::int64_t>(totals->high_water),
                         totals->state_sum, totals->open_sum, gen, name) ||
          !use->run()) {
        return "anchor row";
      }
    }
    // Follows both updates because the digest covers the anchors, and precedes COMMIT so that
    // rows, anchors and digest take effect together.
    if (!store_anchor_set_digest(db)) return "anchor digest";
    if (sqlite3_exec(db.handle(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return "commit";
    return {};
  }

};

void BM_CycleStartScan(benchmark::State& state) {
  CycleProfile p;
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  // One second after the last cycle, which started at kBase + 4095.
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
  // Setup lies outside the timed loop, so its cost is reported as a counter of its own.
  state.counters["setup_s"] = p.setup_seconds;
}
// The fixed count keeps the library from calling the function repeatedly to find one, which would
// rebuild the whole profile each time.
BENCHMARK(BM_CycleStartScan)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
