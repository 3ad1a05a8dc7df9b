/*
 * Decides whether one cohort member can still be priced from a stored group recommendation and, if
 * so, yields its binding and the common price. choose_cohort_member picks the member,
 * find_member_entries locates its parts of the reply, check_shared_quote_time judges the quote's
 * age, and check_member_against_recommendation compares those parts with freshly prepared local
 * state. The functions keep no state and write nothing, so a refusal leaves nothing to undo.
 */
#include "app/pricing/cohort/cohort_quote.h"

#include <algorithm>
#include <array>

#include "app/pricing/policy_controls.h"
#include "app/pricing/review_support.h"
#include "core/json/json_values.h"
#include "core/protocol/json_members.h"
#include "core/protocol/pricing_policy.h"
#include "profile/operations/economics/economics_reads.h"

namespace bw {
namespace {

constexpr std::uint64_t kLongestQuoteSeconds = 120;

Err<CohortRefusal> held_quote(std::string_view text) { return Err{CohortRefusal{text}}; }
Err<CohortRefusal> invalid() { return Err{CohortRefusal{}}; }

using json_members::member_or_null;

// The first entry of an array whose rig_id is exactly this text.
const Json* find_rig_entry(const Json& entries, std::string_view rig_id) {
  // A member that is missing or not an array finds nothing, which find_member_entries turns into a
  // refusal.
  if (!entries.is_array()) return nullptr;
  for (const Json& entry : entries) {
    const std::string* rig = text_member(entry, "rig_id");
    if (rig != nullptr && *rig == rig_id) return &entry;
  }
  return nullptr;
}

bool same_text(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

bool same_generation(const Json& entry, std::uint64_t generation) {
  // A generation that cannot be read is none, and none differs from every number, zero included.
  return u64_member(entry, "generation") == generation;
}

}  // namespace

std::optional<CohortMemberKey> choose_cohort_member(const std::vector<CohortMemberKey>& marker_members,
                                                    const CohortMemberKey& target,
                                                    const std::vector<CohortMemberKey>& results) {
  const auto has_result = [&results](const CohortMemberKey& key) {
    return std::find(results.begin(), results.end(), key) != results.end();
  };
  const bool target_is_member =
      std::find(marker_members.begin(), marker_members.end(), target) != marker_members.end();
  // With members A, B and C, target B and no results, B is chosen; once B has a result, A is next
  // and then C. A target that is not among the marker members is passed over.
  if (target_is_member && !has_result(target)) return target;
  for (const CohortMemberKey& member : marker_members) {
    if (!has_result(member)) return member;
  }
  return std::nullopt;
}

CohortCheck<SharedQuoteEntries> find_member_entries(const Json& reply, std::string_view rig_id) {
  if (!same_text(member_or_null(reply, "decision"), "price") ||
      !json_equal(member_or_null(reply, "candidate_price"), member_or_null(reply, "common_candidate"))) {
    return held_quote(kSharedNotActionableText);
  }
  const Json& quotes = member_or_null(reply, "member_quotes");
  if (!quotes.is_array() || quotes.empty()) return invalid();
  // Both pointers refer into the reply, so the reply must outlive the returned entries.
  SharedQuoteEntries entries;
  entries.quote = find_rig_entry(quotes, rig_id);
  entries.cohort_entry = find_rig_entry(member_or_null(reply, "cohort_members"), rig_id);
  if (entries.quote == nullptr || entries.cohort_entry == nullptr) return invalid();
  return entries;
}

CohortCheck<std::monostate> check_shared_quote_time(const Json& reply, std::uint64_t now) {
  const std::optional<std::uint64_t> issued = u64_member(reply, "issued_at");
  const std::optional<std::uint64_t> expires = u64_member(reply, "expires_at");
  if (!issued || !expires) return invalid();
  const std::uint64_t issued_at = *issued;
  const std::uint64_t expires_at = *expires;
  // The order test stands before the subtraction, which would wrap around if expires_at were the
  // smaller. Issued at 1000, an expiry of 1120 passes and one of 1121 is refused.
  if (issued_at >= expires_at || issued_at > now || expires_at - issued_at > kLongestQuoteSeconds) {
    return invalid();
  }
  // A well-formed quote that ran out is a normal hold, so this follows the shape tests. With an
  // expiry of 1120, a time of 1120 is already too late, while 1119 goes on to the margin check.
  if (now >= expires_at) return held_quote(kSharedQuoteExpiredText);
  switch (check_quote_expiry(reply, now)) {
    case QuoteExpiry::Expired:
      // Expiry was ruled out just above, so this answer contradicts it and counts as inconsistent
      // state, not as a quote that ran out.
      return invalid();
    case QuoteExpiry::Current:
      return held_quote(kSharedQuoteTooCloseText);
    case QuoteExpiry::CurrentWithMargin:
      break;
  }
  return std::monostate{};
}

bool economics_match_quote(const std::optional<economics::RigEconomicsView>& economics, const Json& quote) {
  // Without a view, a service head or an acknowledgement there is nothing to compare, and that
  // counts as a mismatch.
  if (!economics || !economics->server || !economics_acknowledged(*economics)) return false;
  const economics::ServerHead& head = *economics->server;
  const std::array<std::pair<std::string_view, const std::optional<std::string>*>, 3> members = {{
      {"economics_reference", &head.economics_reference},
      {"effective_settings_digest", &head.effective_settings_digest},
      {"commercial_policy_digest", &head.commercial_policy_digest},
  }};
  for (const auto& [name, value] : members) {
    const Json& quoted = member_or_null(quote, name);
    if (*value) {
      if (!same_text(quoted, **value)) return false;
    } else if (quoted.is_string()) {
      return false;
    }
  }
  return true;
}

CohortCheck<CohortMemberPricing> check_member_against_recommendation(const CohortMemberInputs& in) {
  // Both entry pointers are used without a null check: they must come from a successful
  // find_member_entries, which refuses when either is missing.
  const Json& entry = *in.entries.cohort_entry;
  const Json& quote = *in.entries.quote;
  const Json& entry_proof = member_or_null(entry, "proof_id");
  if (!json_equal(in.verified_reply, in.stored_reply) ||
      in.request_binding.context_id != in.context.context_id ||
      in.request_binding.observation_digest != in.context.observation_digest ||
      !same_generation(entry, in.context.generation) || !same_text(entry_proof, in.context.proof_id)) {
    return held_quote(kSharedMemberChangedText);
  }

  // The bound is picked from the policy as passed in now, and the controls document and its digest
  // are rebuilt from it. A change to the controls since the recommendation therefore shows as a
  // difference below.
  const std::optional<RigBounds> bound = select_policy_bound_for_rig(in.policy, in.rig_id, in.currency);
  if (!bound) return invalid();
  PolicyControlsCheck controls = check_policy_controls(in.policy, *bound);
  if (!controls.document) return invalid();
  const std::optional<std::string> policy_digest = pricing_domain_digest("policy", *controls.document);
  if (!policy_digest) return invalid();
  // The quote is held to the digest and the cohort entry to the whole controls document, so the
  // two parts of the reply must both agree with the saved policy.
  if (!same_text(member_or_null(quote, "policy_digest"), *policy_digest) ||
      !json_equal(member_or_null(entry, "policy"), *controls.document) ||
      !economics_match_quote(in.economics, quote)) {
    return held_quote(kSharedPolicyChangedText);
  }

  const std::string* premium_id = text_member(in.stored_reply, "premium_id");
  if (premium_id == nullptr) return invalid();
  // The premium id is the stored reply's, so the binding stays tied to the scope the
  // recommendation was made under; the rest comes from the fresh context and the rebuilt digest.
  Binding binding = build_pricing_binding(in.context, *premium_id, *policy_digest, std::string(in.currency));
  // Generation and proof were compared on the context above. They are compared again on the
  // finished binding, together with its rig, because the binding is what is handed on.
  if (binding.rig_id != in.rig_id || !same_generation(entry, binding.generation) ||
      !same_text(entry_proof, binding.proof_id)) {
    return held_quote(kSharedBindingChangedText);
  }
  const std::string* common = text_member(in.stored_reply, "common_candidate");
  if (common == nullptr) return invalid();
  // The price goes on as the reply's own text, with no conversion that could alter its digits.
  return CohortMemberPricing{std::move(binding), *common};
}

}  // namespace bw
