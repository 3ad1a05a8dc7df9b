#pragma once
// The small shared pieces of a signed Review: the owner texts of the
// service's refusal codes, the outcome kind, the outcome read from a stored
// recommendation, a quote's expiry, fresh request identities and the
// policy's complete bounds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pricing/review_apply_outcomes.h"
#include "core/json/json_fwd.h"
#include "core/util/random.h"
#include "core/util/result.h"
#include "profile/documents/automation_policy.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"

namespace bw {

// The owner text of a refusal code, matched byte for byte; an unknown code
// is its own text.
std::string describe_pricing_refusal(std::string_view code);

// A candidate is always Candidate; without one the reasons of data still
// arriving are MarketWait, every other Held.
ReviewOutcomeKind classify_review_outcome(std::string_view reason, bool has_candidate);

// A Review outcome from the recommendation's verified body: the candidate
// and reason when they are texts (the reason "signed_hold" otherwise), the
// expiry when it is a non-negative integer (else 0), a retry after 30 s.
ReviewOutcome review_outcome_from_reply(const Json& reply, std::string review_id,
                                        std::string rig_id, std::string currency);

// 0 for a decision of exactly "price", 2 for anything else.
std::uint8_t review_decision_kind(const Json& reply);

enum class QuoteExpiry : std::uint8_t { Expired, Current, CurrentWithMargin };
// Current when `expires_at` is an integer after `now`; with a margin from
// 31 s on.
QuoteExpiry check_quote_expiry(const Json& reply, std::uint64_t now);

inline constexpr std::string_view kNoSecureIdentity = "Secure request identity is unavailable.";
// "<prefix>-" and 32 base64url characters of 24 random bytes.
Result<std::string, std::string_view> new_secure_request_identity(RandomSource& random,
                                                                 std::string_view prefix);

// Every complete bound of a scope rig, in policy order; empty unless the
// policy is intact and every scope rig has one.
std::vector<RigBounds> list_complete_scope_bounds(const AutomationPolicy& policy);
// The first complete scope bound of exactly that rig and currency code.
std::optional<RigBounds> select_policy_bound_for_rig(const AutomationPolicy& policy,
                                                     std::string_view rig_id,
                                                     std::string_view currency);

}  // namespace bw
