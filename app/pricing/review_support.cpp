/*
 * Reads a pricing reply's JSON and a saved policy into the small values a Review works with. A
 * reason code goes two ways: through one table to the sentence the owner reads, and through a
 * shorter list that tells waiting for data from a hold. review_outcome_from_reply joins both with
 * the candidate price, while the expiry and decision readers look at a reply on their own. The
 * bounds functions filter in two steps, first the whole scope, then one rig and currency. No state
 * is kept between calls.
 */
#include "app/pricing/review_support.h"

#include <array>
#include <utility>

#include "app/pricing/policy_controls.h"
#include "core/json/json.h"
#include "core/json/json_values.h"
#include "core/util/base64.h"

namespace bw {
namespace {

// Shared by three codes in the table. The sentence ends in local_safety_hold whichever of them
// arrived, so the code the owner reads can differ from the one received.
constexpr std::string_view kSafetyHold =
    "Delivery, booking protection or an unresolved price change needs attention. Refresh the rig "
    "and reconcile any earlier action before trying again (local_safety_hold).";
constexpr std::string_view kMarketUnavailable =
    "Current public prices are still being collected. Wait for the market scan to finish, then "
    "run Review again (market_unavailable).";
constexpr std::string_view kPrecisionHold =
    "The proposed price cannot be represented safely at this currency's supported precision. No "
    "change was approved.";

// Both views point at string literals, which live as long as the program, so entries own nothing
// and copy cheaply.
struct RefusalText {
  std::string_view code;
  std::string_view text;
};

// The size is written out by hand: a further entry does not compile until the count is raised, and
// a count above the entries leaves blank ones at the end. The search takes the first match, so a
// code listed twice would show only its earlier text.
constexpr std::array<RefusalText, 20> kRefusalTexts = {{
    {"signed_hold",
     "The pricing service did not approve a price. Refresh the rig and run Review again."},
    {"market_stale",
     "The last complete market scan is too old to approve a price. Fresh public prices have been "
     "requested; wait for the scan, then run Review again (market_stale)."},
    {"local_cooldown",
     "The saved price-change cooldown is still active. Wait for it to end or change the cooldown "
     "in pricing settings (local_cooldown)."},
    {"local_hysteresis",
     "The recommended change is too small to apply under the current pricing rules. The current "
     "price is retained (local_hysteresis)."},
    {"market_incomplete",
     "The public market scan is incomplete. Wait for all listing pages to arrive, then run Review "
     "again (market_incomplete)."},
    {"local_safety_hold", kSafetyHold},
    {"verified_listing_safety_hold", kSafetyHold},
    {"pricing_delivery_or_local_safety_hold", kSafetyHold},
    {"market_unavailable", kMarketUnavailable},
    {"pricing_market_unavailable", kMarketUnavailable},
    {"market_incompatible",
     "The market evidence does not match this rig's algorithm, currency or rate unit. Refresh the "
     "rig and run Review again (market_incompatible)."},
    {"market_clock_invalid",
     "The market timestamps could not be verified. Check the computer's date and time, then "
     "refresh and run Review again (market_clock_invalid)."},
    {"native_precision_hold", kPrecisionHold},
    {"execution_quantum_invalid", kPrecisionHold},
    // The service names no bound, and either can be the one out of reach:
    // both are said, each with its own way on.
    {"empty_feasible_interval",
     "No price meets every saved limit. Check the USD/day minimum and maximum, cost and premium "
     "floors, per-change limit and rolling 24-hour limit. A current price below your minimum may "
     "need a larger approved increase, and one above your maximum a larger approved decrease "
     "(empty_feasible_interval)."},
    {"regional_identity_unknown",
     "The rig's location is missing. Check its region in MiningRigRentals, refresh the rig and "
     "run Review again (regional_identity_unknown)."},
    {"regional_evidence_insufficient",
     "There are too few independent listings in the permitted region to recommend a reliable "
     "price yet (regional_evidence_insufficient)."},
    {"pricing_typed_fx_unavailable",
     "A current verified currency conversion is unavailable. Wait for fresh exchange rates, then "
     "run Review again (pricing_typed_fx_unavailable)."},
    {"pricing_provider_autoprice_conflict",
     "MiningRigRentals automatic pricing is enabled for this listing. Turn it off there before "
     "allowing Brackenway to control the price (pricing_provider_autoprice_conflict)."},
    {"pricing_owner_usd_movement_exhausted",
     "Brackenway's rolling 24-hour price-movement limit is reached. Wait for earlier Brackenway "
     "price changes to leave that window or explicitly adjust the daily limit "
     "(pricing_owner_usd_movement_exhausted)."},
}};

// These codes change only the outcome kind; their sentences come from the table above, so a code
// added here needs an entry there too. Close neighbours such as market_incompatible and
// market_clock_invalid are absent and therefore end as Held.
constexpr std::array<std::string_view, 5> kMarketWaitReasons = {
    "market_stale", "market_incomplete", "market_unavailable", "pricing_market_unavailable",
    "pricing_typed_fx_unavailable"};

constexpr std::uint64_t kReviewRetrySeconds = 30;
constexpr std::uint64_t kQuoteMarginSeconds = 30;
// A multiple of three, so base64url turns the 24 bytes into exactly 32 characters with no padding.
constexpr std::size_t kIdentityBytes = 24;

// Copies the text out, so the result stays valid after the JSON is gone.
std::optional<std::string> optional_text_member(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  if (text == nullptr) return std::nullopt;
  return *text;
}

bool in_scope(const AutomationPolicy& policy, const std::string& rig_id) {
  for (const std::string& member : policy.members) {
    if (member == rig_id) return true;
  }
  return false;
}

}  // namespace

std::string describe_pricing_refusal(std::string_view code) {
  for (const RefusalText& entry : kRefusalTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  return std::string(code);
}

ReviewOutcomeKind classify_review_outcome(std::string_view reason, bool has_candidate) {
  // Tested before the reason: a reply with a candidate price and the reason market_stale is still
  // a Candidate.
  if (has_candidate) return ReviewOutcomeKind::Candidate;
  for (std::string_view waiting : kMarketWaitReasons) {
    if (reason == waiting) return ReviewOutcomeKind::MarketWait;
  }
  return ReviewOutcomeKind::Held;
}

ReviewOutcome review_outcome_from_reply(const Json& reply, std::string review_id,
                                        std::string rig_id, std::string currency) {
  ReviewOutcome outcome;
  outcome.candidate_price = optional_text_member(reply, "candidate_price");
  // The fallback code has its own table entry and is not a waiting reason, so a reply with neither
  // candidate nor reason becomes Held with a readable sentence.
  const std::string reason = optional_text_member(reply, "reason").value_or("signed_hold");
  // Needs candidate_price to be filled in already, since its presence decides the kind.
  outcome.kind = classify_review_outcome(reason, outcome.candidate_price.has_value());
  // Set for every kind, a Candidate included; a caller has to look at the kind before acting on
  // it.
  outcome.retry_after_seconds = kReviewRetrySeconds;
  outcome.request_id = std::move(review_id);
  outcome.rig_id = std::move(rig_id);
  outcome.currency = std::move(currency);
  outcome.reason_text = describe_pricing_refusal(reason);
  outcome.expires_at = u64_member(reply, "expires_at").value_or(0);
  return outcome;
}

std::uint8_t review_decision_kind(const Json& reply) {
  // An empty optional never equals a text, so a missing decision gives 2 just as a different one
  // does.
  return optional_text_member(reply, "decision") == "price" ? 0 : 2;
}

QuoteExpiry check_quote_expiry(const Json& reply, std::uint64_t now) {
  const auto expires_at = u64_member(reply, "expires_at");
  // Ruling out a past expiry first keeps the unsigned subtraction below from wrapping. With now at
  // 1000, an expiry of 1000 is Expired, 1030 is Current and 1031 is CurrentWithMargin.
  if (!expires_at || *expires_at <= now) return QuoteExpiry::Expired;
  return *expires_at - now > kQuoteMarginSeconds ? QuoteExpiry::CurrentWithMargin
                                                 : QuoteExpiry::Current;
}

Result<std::string, std::string_view> new_secure_request_identity(RandomSource& random,
                                                                 std::string_view prefix) {
  std::array<std::uint8_t, kIdentityBytes> bytes{};
  // Leaves before any text is built, so the zeroed buffer can never be handed out as an identity.
  if (!random.fill(bytes)) return Err{kNoSecureIdentity};
  return std::string(prefix) + "-" + base64url_encode(bytes);
}

std::vector<RigBounds> list_complete_scope_bounds(const AutomationPolicy& policy) {
  std::vector<RigBounds> complete;
  // The same rule that decides whether automatic pricing may be turned on.
  if (!has_complete_policy_bounds(policy)) return complete;
  for (const RigBounds& bound : policy.bounds) {
    // The scope test drops a complete bound whose rig is not among the policy's members.
    if (is_complete_bound(bound) && in_scope(policy, bound.rig_id)) complete.push_back(bound);
  }
  return complete;
}

std::optional<RigBounds> select_policy_bound_for_rig(const AutomationPolicy& policy,
                                                     std::string_view rig_id,
                                                     std::string_view currency) {
  // The list is this call's own copy and lives until the loop ends, so a bound can be moved out of
  // it without touching the policy.
  for (RigBounds& bound : list_complete_scope_bounds(policy)) {
    if (bound.rig_id == rig_id && pricing_currency_text(bound.currency) == currency) {
      return std::move(bound);
    }
  }
  return std::nullopt;
}

}  // namespace bw
