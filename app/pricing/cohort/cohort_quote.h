#pragma once
// Pricing one member of a shared-rate cohort from the cohort's stored
// recommendation: which member is next, whether the recommendation is
// actionable for it, whether its quote is still in time, and whether the
// member's fresh proof, observation, policy, economics and binding are
// still those the recommendation was made for. Every check here runs before
// anything of the member is signed, stored or sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pricing/review/review_context.h"
#include "core/json/json.h"
#include "core/protocol/binding.h"
#include "core/util/result.h"
#include "profile/documents/automation_policy.h"
#include "profile/economics/economics_state.h"

namespace bw {

inline constexpr std::string_view kSharedWorkNotClearText =
    "An earlier shared-rate execution must be reconciled first.";
inline constexpr std::string_view kSharedNotActionableText =
    "The signed shared-rate recommendation is not actionable.";
inline constexpr std::string_view kSharedQuoteExpiredText =
    "The signed shared-rate quote expired; settled members were retained and the unfinished member will "
    "receive a fresh group quote.";
inline constexpr std::string_view kSharedQuoteTooCloseText =
    "This shared price quote is too close to expiring. Applied prices are kept; the remaining rigs will use a "
    "fresh quote automatically.";
inline constexpr std::string_view kSharedMemberChangedText = "A shared-rate member changed after recommendation.";
inline constexpr std::string_view kSharedPolicyChangedText = "Shared-rate policy or synchronized economics changed.";
inline constexpr std::string_view kSharedBindingChangedText = "The shared-rate member binding changed.";
inline constexpr std::string_view kSharedIdentityFailedText =
    "Fresh local MiningRigRentals identity validation failed.";
inline constexpr std::string_view kSharedHeldPrefix = "Automatic pricing held: ";
// The owner stopped automatic pricing while the cycle was between writes:
// the next write is not sent, and the next step closes the cycle.
inline constexpr std::string_view kStoppedBeforeNextWriteText =
    "Automatic pricing was stopped before the next listing write; nothing more was sent.";

// Why a member cannot be priced from the stored quote: a held owner text
// (the cycle closes as partial), or, with an empty text, inconsistent
// stored state (the cycle stays open).
struct CohortRefusal {
  std::string_view held;
  bool invalid() const { return held.empty(); }
};
template <class T>
using CohortCheck = Result<T, CohortRefusal>;

// A cohort member as the marker and the result rows name it.
struct CohortMemberKey {
  std::string rig_id;
  std::string currency;
  friend bool operator==(const CohortMemberKey&, const CohortMemberKey&) = default;
};

// The marker's own target while it has no result, else the first marker
// member without one; none when every member has a result.
std::optional<CohortMemberKey> choose_cohort_member(const std::vector<CohortMemberKey>& marker_members,
                                                    const CohortMemberKey& target,
                                                    const std::vector<CohortMemberKey>& results);

// The member's entries of the stored reply's `member_quotes` and
// `cohort_members`, once the reply is a price at its common candidate
// (compared as JSON texts, so "0.10" and "0.1" differ).
struct SharedQuoteEntries {
  const Json* quote = nullptr;
  const Json* cohort_entry = nullptr;
};
CohortCheck<SharedQuoteEntries> find_member_entries(const Json& reply, std::string_view rig_id);

// The quote window: issued_at and expires_at non-negative integers,
// issued_at <= now, issued_at < expires_at at most 120 s later (else
// invalid); expired from expires_at on; too close with 30 s or less left.
CohortCheck<std::monostate> check_shared_quote_time(const Json& reply, std::uint64_t now);

// The service head's economics_reference, effective_settings_digest and
// commercial_policy_digest are the quote's (a value the head lacks must not
// be a text in the quote), and the head acknowledges the local document.
bool economics_match_quote(const std::optional<economics::RigEconomicsView>& economics, const Json& quote);

// What the member is priced with once every check holds.
struct CohortMemberPricing {
  Binding binding;
  std::string common_candidate;
};

struct CohortMemberInputs {
  const Json& stored_reply;
  const Json& verified_reply;      // the stored reply verified again now
  const Binding& request_binding;  // of the stored recommendation request
  SharedQuoteEntries entries;
  std::string_view rig_id;
  std::string_view currency;
  const PreparedPricingContext& context;  // prepared now for the member
  const AutomationPolicy& policy;
  const std::optional<economics::RigEconomicsView>& economics;
};
// The member against the recommendation (reply, observation, proof), then
// policy and economics, then the binding built from the fresh context.
CohortCheck<CohortMemberPricing> check_member_against_recommendation(const CohortMemberInputs& in);

}  // namespace bw
