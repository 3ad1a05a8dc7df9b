#pragma once
// The pricing controller's commands on an open profile: saving the pricing
// policy, turning automatic pricing on and off, the selected-rig list and the
// Review state. Every command checks the request against the current profile
// before it writes anything, writes through the profile's automation
// operations, and leaves one sentence in the controller view. Refusals the
// owner can act on are successes with a sentence; InvalidRequest is a bad
// input and a Profile error carries the store's kind (Conflict for a stale
// generation or head revision).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/interfaces/settled_apply_text.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

class OpenExecutionReconciler;

struct PolicyBoundInput {
  std::string rig_id;
  std::optional<std::string> minimum_usd_day;
  std::optional<std::string> maximum_usd_day;
  bool enabled = true;
  std::string currency;  // BTC, LTC, ETH, DOGE or BCH
};

// The policy form as typed.
struct PricingPolicyInput {
  std::optional<std::uint64_t> cooldown_seconds;
  std::string max_step_percent;
  std::vector<PolicyBoundInput> bounds;
  std::optional<std::vector<std::string>> rig_ids;  // none: all eligible rigs
  std::optional<std::string> daily_movement_percent;
  std::optional<std::uint32_t> cadence_seconds;
  std::optional<std::uint32_t> maximum_rental_hours;
  std::uint64_t generation = 0;
  std::uint32_t minimum_rental_hours = 0;
  std::uint8_t strategy = 0;  // 0 Fast, 1 Balanced, 2 Premium
};

struct ControllerReview {
  std::string request_id;
  std::string rig_id;
  std::string currency;
  std::optional<std::string> candidate_price;
  std::uint64_t expires_at = 0;
  std::optional<std::string> listed_price = std::nullopt;  // as the Review read the listing
};

enum class ReviewState : std::uint8_t { None = 0, Candidate = 1, MarketWait = 2, Held = 3 };
enum class ReviewOutcomeKind : std::uint8_t { Candidate, MarketWait, Held };

// What the controller shows of pricing.
struct PricingControllerView {
  std::string status_text;
  std::vector<std::string> selected_pricing_rigs;  // ascending byte order, no duplicates
  std::optional<ControllerReview> current_review;
  std::optional<std::string> last_applied_text;
  // The same Apply with its price's currency and unit, for the window.
  std::optional<SettledApply> last_applied;
  ReviewState review_state = ReviewState::None;
  std::uint64_t review_wait_seconds = 0;
  std::optional<std::uint64_t> review_wait_deadline;  // monotonic milliseconds
};

// `now` is the wall clock in whole seconds; `eligible` the rigs the scope
// may hold (the input's own, or those the account holds authority for),
// none when no such list could be formed.
StorageStatus save_pricing_policy(PricingControllerView& view, ProfileHandle& handle,
                                  std::uint64_t now, const PricingPolicyInput& input,
                                  const std::optional<std::vector<std::string>>& eligible);

// The seven owner economics texts as typed, in their order.
struct OwnerEconomicsInput {
  std::string power_watts;
  std::string electricity_usd_kwh;
  std::string fixed_usd_day;
  std::string min_net_usd_day;
  std::string fee_fraction;
  std::string minimum_rental_usd;
  std::string provider_minimum_btc;
};

// Saved locally only; the service learns of it at the next Review.
StorageStatus save_rig_economics(PricingControllerView& view, ProfileHandle& handle,
                                 std::uint64_t now, std::string_view rig_id,
                                 const OwnerEconomicsInput& input,
                                 std::uint64_t expected_generation);

// An interrupted Apply is finished first with `reconcile` (none: nothing is
// reconciled); any execution or unresolved result still open then keeps
// automatic pricing off.
StorageStatus turn_on_automatic_pricing(PricingControllerView& view, ProfileHandle& handle,
                                        std::uint64_t now, std::uint64_t expected_generation,
                                        std::uint64_t expected_revision, OpenExecutionReconciler* reconcile);
// Stops at the head's current revision: the generation and revision the
// window showed are not checked, so one press stops whatever changed since.
StorageStatus stop_automatic_pricing(PricingControllerView& view, ProfileHandle& handle,
                                     std::uint64_t shown_generation, std::uint64_t shown_revision);

// `monotonic_now` in milliseconds; a market wait counts down
// `retry_after_seconds` clamped to 1..300.
void set_review_state(PricingControllerView& view, ReviewOutcomeKind kind,
                      std::uint64_t retry_after_seconds, std::uint64_t monotonic_now);

}  // namespace bw
