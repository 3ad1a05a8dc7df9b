#pragma once
// The pricing-controls readiness of the open profile: one line per
// automatic-pricing target, the counts, the sentence that says what the
// owner must do next before Review, Apply or Turn On, and whether each of
// them is allowed. Built from what the summary read of the profile and the
// account session; reads nothing itself.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/documents/automation_policy.h"

namespace bw {

// The active grant of a rig and currency as the account session classified
// it: readiness code 0 ready, 1 waiting for a listing snapshot, 2 waiting
// for ownership, controller and provider proof, 3 offline, 4 provider
// autoprice, 5 currency absent, 6 currency disabled, 7 no capacity.
struct GrantStatus {
  std::string grant_id;
  std::uint64_t ends_at = 0;  // Unix seconds
  std::uint8_t readiness = 0;
};
using GrantLookup = std::function<std::optional<GrantStatus>(std::string_view rig_id, PricingCurrency currency)>;

// A rig of the policy that Review cannot price although the session holds
// its controller lease and signed listing snapshot: why, as the account
// session classifies the rig's listing (the readiness codes above, 3 to 7),
// or kNoSigningSession when the listing could be priced but no signed
// session of this sign-in can sign for it.
inline constexpr std::uint8_t kNoSigningSession = 8;
struct UnpricedRig {
  std::string rig_id;
  std::uint8_t reason = 1;

  friend bool operator==(const UnpricedRig&, const UnpricedRig&) = default;
};

enum class TargetState : std::uint8_t {
  Ready = 0,
  Checking = 1,
  WaitingForReadiness = 2,
  CycleActive = 3,
  Unreconciled = 4,
  BoundsMissing = 5,
};

struct PricingTargetReadiness {
  std::string rig_id;
  std::optional<PricingCurrency> currency;
  TargetState state = TargetState::BoundsMissing;
  std::string text;
  std::optional<std::uint64_t> next_at;  // Unix seconds
  std::optional<GrantStatus> grant;
};

struct ReadinessInputs {
  const AutomationPolicy* current_policy = nullptr;  // the newest saved policy
  const AutomationPolicy* head_policy = nullptr;     // the one the automation head names
  bool automatic_enabled = false;
  bool active_cycle = false;
  std::uint32_t cycle_written = 0;  // members the open cycle wrote and settled
  bool pending_work = false;  // unreconciled requests, open executions, unresolved results
  bool pricing_held = false;  // the pending-execution check reported unresolved work, or `owner_hold`
  // A hold only the owner's answer lifts (an older customer.sqlite3): its
  // sentence, said before any other.
  std::optional<std::string> owner_hold;
  bool scope_authority_current = false;
  // Set only while every rig of the policy holds its lease and snapshot and
  // none can be priced: each complete bound's rig and what blocks it. The
  // sentence then names that block instead of asking for a refresh.
  std::vector<UnpricedRig> unpriced;
  bool economics_present = false;
  bool economics_synchronized = false;
  bool review_current = false;
  // The preparation's progress text, while a preparation runs.
  std::optional<std::string> preparation_progress;
  std::optional<std::uint64_t> next_evaluation;
  std::optional<std::uint64_t> preparation_due;
  GrantLookup find_grant;
};

struct PricingReadiness {
  std::vector<PricingTargetReadiness> targets;
  std::uint32_t ready_count = 0;
  std::uint32_t checking_count = 0;
  std::uint32_t other_count = 0;
  std::uint8_t readiness_kind = 1;  // 2 while pricing is held
  std::string sentence;
  bool review_allowed = false;
  bool apply_allowed = false;
  bool turn_on_allowed = false;
};

PricingReadiness summarise_pricing_readiness(const ReadinessInputs& inputs);

// The saved-policy notice, written once after a profile is opened.
std::string saved_policy_notice(bool policy_saved);

std::string grant_readiness_text(std::uint8_t readiness);

// What blocks Review on a held scope: each rig named with its block and
// the way on.
std::string describe_unpriced_scope(const std::vector<UnpricedRig>& rigs);

}  // namespace bw
