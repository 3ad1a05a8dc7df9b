/*
 * Saves a pricing policy, reads it back and keeps it with the target list built from it, so that
 * later steps can quote its digests. SetUp goes no further; a derived fixture calls turn_on
 * itself, after save_policy has filled the cached policy. Head state is never cached: turn_on and
 * open_cycle load it again for the revision they pass on. open_cycle joins both sources, putting
 * the policy digests and the head's counters into one start record.
 */
#pragma once
// A real profile with a saved USD/day policy for rigs 7 and 9 (BTC, cadence
// 900 s), automatic pricing turned on, and helpers that open, mark and
// close cycles as the cycle step would.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/pricing/cycle_records/automation_targets.h"
#include "app/pricing/cycle_records/cycle_closing.h"
#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/pricing/cycle_records/cycle_history.h"
#include "app/pricing/economics_sync.h"
#include "app/pricing/review/review_context.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "core/util/sha.h"
#include "profile/automation/tables/automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/history_index_operation.h"
#include "testing/fake_clock.h"

namespace bw::automatic_test {

using review_test::kNow;
inline constexpr std::uint32_t kCadence = 900;

inline bool is_invalid(const StorageError& error) { return error.kind == StorageErrorKind::InvalidRequest; }

class AutomaticProfile : public review_test::ReviewProfile {
 protected:
  void SetUp() override {
    ReviewProfile::SetUp();
    // Needs the base set-up done first, because the policy is written through its profile handle.
    save_policy({"7", "9"});
  }

  void save_policy(const std::vector<std::string>& rigs) {
    PricingPolicyInput in;
    // The fake service's candidate 0.00012 is a 20 % rise on the listed 0.0001.
    in.max_step_percent = "20";
    in.cadence_seconds = kCadence;
    in.rig_ids = rigs;
    // One bound per rig, so rig_ids and bounds name the same rigs.
    for (const std::string& rig : rigs) in.bounds.push_back(PolicyBoundInput{rig, "1.5", "9", true, "BTC"});
    in.minimum_rental_hours = 3;
    in.generation = generation();
    PricingControllerView scratch;
    ASSERT_TRUE(save_pricing_policy(scratch, handle(), kNow - 100, in, in.rig_ids).ok());
    // Reloaded from storage, not copied from the input, so the digests are those of the saved
    // policy. Target order matters to open_cycle: index 0 is rig 7 and index 1 is rig 9.
    policy_ = load_current_automation_policy(handle()).value().value();
    targets_ = build_automation_targets(policy_).value();
  }

  AutomationHead head() { return load_automation_head(handle()).value(); }
  std::int64_t revision() { return static_cast<std::int64_t>(head().revision); }

  void turn_on(std::int64_t due_at) {
    ASSERT_TRUE(enable_automation(handle(), generation(), revision(), policy_.policy_digest, due_at).ok());
  }

  // Not part of SetUp; a fixture that wants the index installs it, as CycleOutcomes does.
  void install_index() {
    ASSERT_TRUE(install_automation_history_index(handle(), static_cast<std::int64_t>(kNow), pacing_clock_).ok());
  }

  // Opens a cycle at `at`; with `target` set its single-rig marker is
  // recorded as the collection stage.
  CycleStart open_cycle(const std::string& id, std::int64_t at, std::optional<std::size_t> target) {
    // One read supplies both counters, so the revision and stop generation belong to the same
    // head.
    const AutomationHead h = head();
    CycleStart start{id,
                     policy_.policy_digest,
                     policy_.scope_digest,
                     static_cast<std::int64_t>(h.revision),
                     static_cast<std::int64_t>(h.stop_generation),
                     at};
    // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(start_automation_cycle(handle(), generation(), start).ok());
    // Without a target no marker is stored, and the cycle later closes as unbound.
    if (target) {
      auto marker = build_single_target_marker(start, targets_.at(*target));
      EXPECT_TRUE(marker.ok());
      EXPECT_TRUE(record_cycle_stage(handle(), generation(), id, CollectionStage{*marker}).ok());
    }
    return start;
  }

  AutomationCycle cycle(const std::string& id) { return load_automation_cycle_state(handle(), id).value(); }

  // Saves `rig`'s owner economics, synchronizes them with the fake service
  // under `context` and gives the head its recommendations quote.
  void sync_quoted_economics(const std::string& rig, const PreparedPricingContext& context,
                             testing::PricingEconomicsHead& quoted) {
    ASSERT_TRUE(save_owner_economics(handle(), generation(), rig, econ_test::owner_document(), kNow - 50).ok());
    auto synced = sync_owner_economics(
        handle(), EconomicsRigContext{build_economics_binding(context), &testing::installation_signer()}, *client_,
        worker_clock_, random_);
    ASSERT_TRUE(synced.ok() && synced->current);
    // Read after the sync, which is what fills the server part; a digest the server left out
    // becomes an empty string.
    const economics::ServerHead head = load_owner_economics(handle(), rig).value().value().server.value();
    quoted.economics_reference = head.economics_reference.value_or("");
    quoted.effective_settings_digest = head.effective_settings_digest.value_or("");
    quoted.commercial_policy_digest = head.commercial_policy_digest.value_or("");
  }

  // save_policy replaces this and targets_ together, so the two stay in step.
  AutomationPolicy policy_;
  std::vector<AutomationTargetEntry> targets_;
  testing::FakeClock pacing_clock_;
};

}  // namespace bw::automatic_test
