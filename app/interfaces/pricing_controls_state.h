#pragma once
// The pricing controls state of the worker snapshot: what the Pricing screen
// and the policy form show of automatic pricing, its targets, the saved
// policy and the owner economics. The worker's readiness summary fills it;
// the window only reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bw {

// Currency codes here: 0 BTC, 1 LTC, 2 ETH, 3 DOGE, 4 BCH.
struct LatestSignedTarget {
  std::string first_text;  // what Apply sends back
  std::string rig_id;
  std::string currency;
  std::string note;
  std::optional<std::string> price;
  std::uint64_t expires_at = 0;  // Unix seconds
  // The listing's price as the Review read it; none when it read none.
  std::optional<std::string> listed_price = std::nullopt;
  friend bool operator==(const LatestSignedTarget&, const LatestSignedTarget&) = default;
};

// State codes: 0 Ready, 1 Refreshing automatically, 2 Waiting, 3 Checking,
// 4 Reconcile first, 5 Invalid saved bound.
struct PricingTargetState {
  std::optional<std::uint64_t> next_check_at;  // Unix seconds
  std::optional<std::uint64_t> rental_end_at;
  std::optional<std::uint64_t> signed_valid_until;
  std::string rig_id;
  std::string detail;
  std::optional<std::string> active_rental_currency;
  std::optional<std::string> signed_note;
  std::optional<std::string> signed_price;
  std::optional<std::uint8_t> currency;
  std::uint8_t state = 0;
  friend bool operator==(const PricingTargetState&, const PricingTargetState&) = default;
};

struct SavedBoundEntry {
  std::string rig_id;
  std::optional<std::string> minimum;  // USD per listing day
  std::optional<std::string> maximum;
  std::uint8_t currency = 0;
  friend bool operator==(const SavedBoundEntry&, const SavedBoundEntry&) = default;
};

struct SavedPolicyState {
  std::string reference;       // identifies the saved policy; each save gives a new one
  std::uint8_t strategy = 2;   // 0 Fast, 1 Balanced, 2 Premium
  std::optional<std::uint64_t> cooldown_seconds;
  std::optional<std::string> max_change_percent;
  std::optional<std::string> daily_movement_percent;
  std::optional<std::uint64_t> cadence_seconds;
  std::uint32_t minimum_rental_hours = 0;
  std::optional<std::uint32_t> maximum_rental_hours;
  std::vector<std::string> scope_rig_ids;
  std::optional<std::vector<std::string>> rig_list;  // present for an explicit rig list
  bool typed_usd_day = false;                        // false for a legacy history policy
  std::vector<SavedBoundEntry> bounds;
  friend bool operator==(const SavedPolicyState&, const SavedPolicyState&) = default;
};

struct SavedEconomicsState {
  std::string power_watts;
  std::string electricity_usd_kwh;
  std::string fixed_usd_day;
  std::string min_net_usd_day;
  std::string fee_fraction;
  std::string min_rental_usd;
  std::string provider_min_btc;
  friend bool operator==(const SavedEconomicsState&, const SavedEconomicsState&) = default;
};

// One rig's saved owner economics, so the form can show the rig the owner
// chooses its own values.
struct RigSavedEconomics {
  std::string rig_id;
  SavedEconomicsState economics;
  friend bool operator==(const RigSavedEconomics&, const RigSavedEconomics&) = default;
};

struct PricingControlsState {
  std::optional<std::uint64_t> controls_generation;  // the profile generation the controls were read at
  bool automation_on = false;
  bool turn_on_waits_for_reconcile = false;
  bool turn_on_ready = false;
  // What the Pricing screen may offer: save a policy, save economics, stop
  // automatic pricing, Review, Apply.
  bool readiness_flag_1 = false;
  bool readiness_flag_2 = false;
  bool readiness_flag_3 = false;
  bool readiness_flag_4 = false;
  bool readiness_flag_5 = false;
  // A saved policy waits only for its rigs' signed listing, provider proof
  // and controller lease to be current again before Review: the screen
  // offers to refresh them.
  bool review_authority_missing = false;
  std::uint64_t ready_count = 0;
  std::uint64_t waiting_count = 0;  // neither ready nor refreshing
  std::uint64_t refreshing_count = 0;
  std::optional<std::uint64_t> next_attempt_at;  // Unix seconds
  // What a due cycle waits for while automatic pricing is on: 0 nothing
  // (it runs at the next tick), 1 a cycle is running, 2 the rigs' refresh
  // (the signed listing, provider proof and lease of the scope), 3 the
  // reconciliation of an open price change, 4 the owner's answer to an
  // older customer.sqlite3.
  std::uint8_t next_cycle_gate = 0;
  std::uint32_t cycle_targets_written = 0;  // by the running cycle, so far
  std::uint8_t off_reason = 0;  // 0 policy notice, 1 signed note, 2 evidence gathering, 3 held
  std::uint64_t retry_seconds = 0;
  std::uint64_t automation_revision = 0;
  std::string policy_notice;
  std::string controls_notice;
  std::optional<std::string> automation_detail;
  // When the rigs' refresh that a due cycle waits for takes its next step
  // (Unix seconds), while it runs.
  std::optional<std::uint64_t> preparation_due_at;
  std::optional<LatestSignedTarget> latest_signed_target;
  std::vector<PricingTargetState> targets;
  std::optional<SavedPolicyState> policy;
  std::optional<SavedEconomicsState> economics;
  // Every rig with saved owner economics, in rig id byte order; none when
  // the economics could not be read.
  std::optional<std::vector<RigSavedEconomics>> rig_economics;
  // Once the live price journal passes 80% of one of its lifetime limits:
  // the sentence that says so. And the pricing exchanges the table can
  // still take, for what a cadence costs.
  std::optional<std::string> journal_notice;
  std::uint64_t pricing_rows_left = 4'096;
  // Once the next seal of the journal needs 80% of the disk's free space.
  std::optional<std::string> disk_notice;
  friend bool operator==(const PricingControlsState&, const PricingControlsState&) = default;
};

}  // namespace bw
