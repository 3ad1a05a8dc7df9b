/*
 * Checks cohorts of rigs that are priced together, first as part of a challenge request and later
 * as a signed reply with one quote per member. Both paths validate each member before they read
 * its numbers, and both recompute the cohort digest from the member list. The reply path then
 * pairs quotes with members by position and requires that the record's own binding is among them.
 * The remaining functions check, read and build the short reference by which listing-update
 * records point at a shared recommendation.
 */
#include "core/pricing/shared_cohort.h"

#include <cstdint>

#include "core/json/json_values.h"
#include "core/json/strict_json.h"
#include "core/protocol/json_members.h"
#include "core/pricing/pending.h"
#include "core/pricing/record_predicates.h"
#include "core/protocol/member_scans.h"
#include "core/protocol/pricing_policy.h"
#include "core/protocol/value_formats.h"
#include "core/util/hex.h"

namespace bw {
namespace {

using json_members::member_or_null;

// Empty when rig_id is missing, is not text or does not parse. The loops below dereference the
// result without a test, which holds only for members that have passed is_valid_cohort_member.
std::optional<std::uint64_t> member_rig_number(const Json& member) {
  const std::string* rig = text_member(member, "rig_id");
  if (rig == nullptr) return std::nullopt;
  return parse_rig_id(*rig);
}

// A missing member, a value that is not text and text that does not parse all give the same empty
// result.
std::optional<Fixed18> decimal_member(const Json& object, std::string_view name) {
  const std::string* text = text_member(object, name);
  if (text == nullptr) return std::nullopt;
  auto value = parse_fixed18_decimal(*text);
  if (!value) return std::nullopt;
  return *value;
}

// Checks the size and each member by itself. Order and repeated rigs are not looked at here; the
// loop over the quotes does that for priced replies.
bool is_valid_cohort_list(const Json& members) {
  if (!members.is_array() || members.size() < kMinCohortMembers ||
      members.size() > kMaxCohortMembers) {
    return false;
  }
  for (const Json& member : members) {
    if (!is_valid_cohort_member(member)) return false;
  }
  return true;
}

// A digest that cannot be computed counts as no match.
bool digest_matches(std::string_view kind, const Json& value, const Json& digest) {
  auto computed = pricing_domain_digest(kind, value);
  return computed && digest.is_string() && digest.get_ref<const std::string&>() == *computed;
}

bool is_null_or_absent(const Json& object, std::string_view name) {
  const Json* member = find_member(object, name);
  return member == nullptr || member->is_null();
}

// The quote members that must each be a 64-digit hex text. strategy_revision is left out because
// it is free ASCII text with its own length rule.
constexpr std::string_view kQuoteDigestMembers[] = {
    "policy_digest",          "strategy_digest",    "qualification_id",
    "pricing_context_digest", "market_snapshot_id", "economics_reference",
    "effective_settings_digest", "commercial_policy_digest", "fx_reference"};

bool is_ascii_text_of(const Json& value, std::size_t min, std::size_t max) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would never compare as large
    // enough, hence the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One quote against its cohort member; `common` is the reply's common candidate.
bool is_valid_member_quote(const Json& quote, const Json& member, const Json& common_text,
                           Fixed18 common) {
  // The exact member set is checked first, then the quote is tied to its cohort member, and last
  // the prices are compared as numbers.
  if (!has_exact_members(quote, {"rig_id", "generation", "proof_id", "currency", "policy_digest",
                                 "strategy_revision", "strategy_digest", "qualification_id",
                                 "pricing_context_digest", "market_snapshot_id",
                                 "recommended_native_price", "common_native_price",
                                 "normalized_lower", "normalized_upper", "normalized_candidate",
                                 "evidence_until", "economics_reference",
                                 "effective_settings_digest", "commercial_policy_digest",
                                 "fx_reference"})) {
    return false;
  }
  for (std::string_view name : {"rig_id", "generation", "proof_id", "currency"}) {
    if (!member_equal(quote, member, name)) return false;
  }
  // The quote carries only the digest of the policy, so it is recomputed from the full policy in
  // the cohort member.
  if (!digest_matches("policy", member_or_null(member, "policy"),
                      member_or_null(quote, "policy_digest"))) {
    return false;
  }
  if (!is_ascii_text_of(member_or_null(quote, "strategy_revision"), 1, 80)) return false;
  if (any_member_not_hex64(std::span<const std::string_view>(kQuoteDigestMembers), quote)) {
    return false;
  }
  auto evidence_until = u64_member(quote, "evidence_until");
  if (!evidence_until || *evidence_until == 0) return false;
  // Compared as the JSON value the reply holds, while the checks below use the parsed decimals.
  if (!json_equal(member_or_null(quote, "common_native_price"), common_text)) return false;
  auto recommended = decimal_member(quote, "recommended_native_price");
  auto lower = decimal_member(quote, "normalized_lower");
  auto upper = decimal_member(quote, "normalized_upper");
  auto candidate = decimal_member(quote, "normalized_candidate");
  if (!recommended || !lower || !upper || !candidate) return false;
  // The common price may not be lower than what this member was recommended: with a common price
  // of 1.5, a recommendation of 1.5 passes and 1.6 fails. The normalized bounds are inclusive too,
  // so lower, candidate and upper may all be equal.
  if (*recommended > common) return false;
  return *lower <= *candidate && *candidate <= *upper;
}

}  // namespace

// Beyond checking the form, this is what lets later loops dereference the rig number, proof_id and
// currency of a member without testing them again. A generation of zero is refused.
bool is_valid_cohort_member(const Json& member) {
  if (!has_exact_members(member, {"rig_id", "generation", "proof_id", "currency", "policy"})) {
    return false;
  }
  if (!member_rig_number(member)) return false;
  auto generation = u64_member(member, "generation");
  if (!generation || *generation == 0) return false;
  const std::string* proof = text_member(member, "proof_id");
  if (proof == nullptr || !is_opaque_id(*proof)) return false;
  const std::string* currency = text_member(member, "currency");
  if (currency == nullptr || !is_supported_currency(*currency)) return false;
  return is_valid_pricing_policy(member_or_null(member, "policy"));
}

bool is_valid_shared_challenge_request(const Json& payload) {
  const Json& members = member_or_null(payload, "cohort_members");
  if (!members.is_array() || members.size() < kMinCohortMembers ||
      members.size() > kMaxCohortMembers) {
    return false;
  }
  const std::string* digest = text_member(payload, "cohort_digest");
  if (digest == nullptr || !is_digest_text(*digest)) return false;
  // All members are validated before the next loop starts, because that loop dereferences each rig
  // number.
  for (const Json& member : members) {
    if (!is_valid_cohort_member(member)) return false;
  }
  const Json& own_rig = member_or_null(payload, "rig_id");
  const Json* own_entry = nullptr;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Json& member = members[i];
    const std::uint64_t rig = *member_rig_number(member);
    // Strictly rising rig numbers rule out duplicates: 3, 7, 7 fails at the third member. They
    // also leave one order for a given set of rigs. The test on i lets the first member through
    // whatever its number, since `previous` holds no rig yet.
    if (i > 0 && rig <= previous) return false;
    previous = rig;
    // Every member must use the currency of the request, not just the requesting rig. That is why
    // currency is missing from the list of names compared after the loop.
    if (!member_equal(member, payload, "currency")) return false;
    if (json_equal(member_or_null(member, "rig_id"), own_rig)) own_entry = &member;
  }
  // The requesting rig must itself be in the cohort, and its entry must agree with the top-level
  // members of the payload. Otherwise one request could describe the same rig in two ways.
  if (own_entry == nullptr) return false;
  for (std::string_view name : {"generation", "proof_id", "policy"}) {
    if (!member_equal(*own_entry, payload, name)) return false;
  }
  // The digest covers the whole member list, so a change to any member's generation, proof or
  // policy needs a new digest.
  return digest_matches("shared-cohort-scope", members, member_or_null(payload, "cohort_digest"));
}

// Used for replies without quotes, where there is no policy digest in a quote to compare with the
// binding.
bool any_member_matches_binding(const Json& members, const Pending& pending) {
  return cohort_has_binding_member(members, pending.binding);
}

// The cohort, its digest and the copies in the pricing context are checked for every decision.
// After that a "price" reply must have a valid quote for each member, and any other reply must
// have no quotes and no prices.
bool is_valid_shared_native_rate(const Json& reply, const Pending& pending) {
  const Json& members = member_or_null(reply, "cohort_members");
  const Json& quotes = member_or_null(reply, "member_quotes");
  if (!members.is_array() || !quotes.is_array()) return false;
  if (!is_valid_cohort_list(members)) return false;
  const Json& cohort_digest = member_or_null(reply, "cohort_digest");
  if (!cohort_digest.is_string() ||
      !is_digest_text(cohort_digest.get_ref<const std::string&>())) {
    return false;
  }
  // Holds for unpriced replies as well, where both values are null or missing.
  if (!json_equal(member_or_null(reply, "common_candidate"),
                  member_or_null(reply, "candidate_price"))) {
    return false;
  }
  const Json& context = member_or_null(reply, "pricing_context");
  // check_recommendation_members has already matched the context with its digest. Requiring equal
  // copies here puts the cohort digest, the common price and the quotes under that digest too.
  for (std::string_view name : {"cohort_digest", "common_candidate", "member_quotes"}) {
    if (!json_equal(member_or_null(context, name), member_or_null(reply, name))) return false;
  }
  const std::string* scope = text_member(context, "scope");
  if (scope == nullptr || *scope != kSharedNativeRateScope) return false;
  if (!digest_matches("shared-cohort-scope", members, cohort_digest)) return false;

  const std::string* decision = text_member(reply, "decision");
  // member_quotes must still be present as an empty array, because anything that is not an array
  // was refused above.
  if (decision == nullptr || *decision != "price") {
    if (!quotes.empty()) return false;
    if (!is_null_or_absent(reply, "candidate_price") ||
        !is_null_or_absent(reply, "common_candidate")) {
      return false;
    }
    return any_member_matches_binding(members, pending);
  }

  // Quotes are matched to members by index, so the counts must agree before the loop uses
  // quotes[i].
  if (quotes.size() != members.size()) return false;
  const Json& common_text = member_or_null(reply, "common_candidate");
  auto common = decimal_member(reply, "common_candidate");
  if (!common) return false;
  const Binding& binding = pending.binding;
  // Stays false if no member has the binding's rig id, so a cohort that is valid in itself but
  // does not include this record's rig is refused.
  bool binding_result = false;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Json& member = members[i];
    const Json& quote = quotes[i];
    if (!is_valid_member_quote(quote, member, common_text, *common)) return false;
    const std::uint64_t rig = *member_rig_number(member);
    // Strictly rising numbers also mean that at most one member can match the binding's rig below,
    // so binding_result is set no more than once.
    if (i > 0 && rig <= previous) return false;
    previous = rig;
    const std::string* rig_text = text_member(member, "rig_id");
    if (*rig_text == binding.rig_id) {
      const std::string* proof = text_member(member, "proof_id");
      const std::string* currency = text_member(member, "currency");
      const std::string* policy_digest = text_member(quote, "policy_digest");
      // The pointers need no null test: is_valid_cohort_list has proved proof_id and currency, and
      // is_valid_member_quote has proved policy_digest. Matching the rig id alone is not enough; a
      // different generation, proof, currency or policy makes the result false.
      binding_result = u64_member(member, "generation") == binding.generation &&
                       *proof == binding.proof_id && *currency == binding.currency &&
                       *policy_digest == binding.policy_digest;
    }
  }
  return binding_result;
}

// Checks the form of the three members only. Whether the recommendation exists or the digests fit
// it is not decided here.
bool is_valid_shared_pricing_reference(const Json& value) {
  if (!has_exact_members(value, {"recommendation_id", "recommendation_digest", "cohort_digest"})) {
    return false;
  }
  const std::string* id = text_member(value, "recommendation_id");
  if (id == nullptr || !is_opaque_id(*id)) return false;
  for (std::string_view name : {"recommendation_digest", "cohort_digest"}) {
    const std::string* digest = text_member(value, name);
    if (digest == nullptr || !is_digest_text(*digest)) return false;
  }
  return true;
}

// An empty result covers both a record without a shared reference and one whose reference has the
// wrong shape; callers cannot tell these apart from it.
std::optional<SharedPricingReference> read_shared_pricing_reference(const Pending& pending) {
  if (!pending.listing_protocol || *pending.listing_protocol != kListingUpdateProtocol) {
    return std::nullopt;
  }
  const std::string* operation = text_member(pending.request, "operation");
  if (operation == nullptr) return std::nullopt;
  // The reference sits in a different place at each stage: in the request payload for a challenge,
  // under "challenge" in the expectation for a recommendation, and under "recommendation" in the
  // expectation for a permit. Other operations leave the holder null.
  const Json* holder = nullptr;
  if (*operation == "pricing_challenge") {
    holder = find_member(pending.request, "payload");
  } else if (*operation == "pricing_recommend") {
    holder = find_member(pending.expected, "challenge");
  } else if (*operation == "pricing_permit") {
    holder = find_member(pending.expected, "recommendation");
  }
  if (holder == nullptr) return std::nullopt;
  const Json* shared = find_member(*holder, "shared_pricing");
  if (shared == nullptr ||
      !has_exact_members(*shared, {"recommendation_id", "recommendation_digest", "cohort_digest"})) {
    return std::nullopt;
  }
  const std::string* id = text_member(*shared, "recommendation_id");
  const std::string* digest = text_member(*shared, "recommendation_digest");
  const std::string* cohort = text_member(*shared, "cohort_digest");
  // Only the member set and the text type are tested on this path; the id and digest formats are
  // the concern of is_valid_shared_pricing_reference.
  if (id == nullptr || digest == nullptr || cohort == nullptr) return std::nullopt;
  return SharedPricingReference{*id, *digest, *cohort};
}

// Applies the same format rules as is_valid_shared_pricing_reference, but to separate texts. The
// result owns copies, so the views passed in need not outlive the call.
PricingResult<SharedPricingReference> make_shared_pricing_reference(
    std::string_view recommendation_id, std::string_view recommendation_digest,
    std::string_view cohort_digest) {
  SharedPricingReference reference{std::string(recommendation_id),
                                   std::string(recommendation_digest), std::string(cohort_digest)};
  if (!is_opaque_id(reference.recommendation_id) ||
      !is_digest_text(reference.recommendation_digest) ||
      !is_digest_text(reference.cohort_digest)) {
    return Err{PricingFailure::Mismatch};
  }
  return reference;
}

}  // namespace bw
