/*
 * Decides whether a pricing reply is the shared cohort recommendation that a pending request
 * refers to, and whether it covers the request's own rig. The reply is parsed and digested, its
 * top-level fields are compared with the reference and the binding, and then its member and quote
 * lists are searched for the rig. A mismatch gives false, while a reply that cannot be read or
 * digested gives an error.
 */
#include "profile/automation/mutations/shared_cohort_match.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/json/canonical_json.h"
#include "core/json/json_values.h"
#include "core/pricing/pricing_reply_text.h"
#include "core/pricing/shared_cohort.h"

namespace bw {
namespace {

// A member that text_member does not return counts as a mismatch, not as an error.
bool text_is(const Json& object, std::string_view name, std::string_view expected) {
  const std::string* text = text_member(object, name);
  return text != nullptr && *text == expected;
}

bool number_is(const Json& object, std::string_view name, std::uint64_t expected) {
  const auto value = u64_member(object, name);
  return value && *value == expected;
}

// rig_id, generation, proof_id and currency as the binding has them.
bool lists_binding_rig(const Json& entry, const Binding& binding) {
  return entry.is_object() && text_is(entry, "rig_id", binding.rig_id) &&
         number_is(entry, "generation", binding.generation) && text_is(entry, "proof_id", binding.proof_id) &&
         text_is(entry, "currency", binding.currency);
}

}  // namespace

ProfileResult<bool> matches_shared_cohort_recommendation(std::span<const std::uint8_t> reply_document,
                                                         const Pending& request) {
  const auto reference = read_shared_pricing_reference(request);
  // A request without a shared reference cannot match, so its reply is not even parsed.
  if (!reference) return false;
  // The ordinary reply reader: a fraction is kept here and refused by the
  // canonical encoding below, so it is a binding failure, not unreadable.
  const auto reply = read_pricing_reply_text(reply_document);
  if (!reply) return profile_error(ProfileErrorKind::Corrupt);
  const auto digest = json_value_digest(*reply);
  if (!digest) return profile_error(ProfileErrorKind::Binding);

  const Binding& binding = request.binding;
  if (!reply->is_object()) return false;
  if (!text_is(*reply, "purpose", kSharedCohortRecommendationPurpose)) return false;
  if (!text_is(*reply, "decision", "price")) return false;
  if (!text_is(*reply, "recommendation_id", reference->recommendation_id)) return false;
  // The digest is of the parsed reply as a whole, so a change in a field that is not compared by
  // name here still fails the match.
  if (*digest != reference->recommendation_digest) return false;
  if (!text_is(*reply, "cohort_digest", reference->cohort_digest)) return false;
  if (!text_is(*reply, "account_id", binding.account_id) || !text_is(*reply, "client_id", binding.client_id) ||
      !text_is(*reply, "session_id", binding.session_id)) {
    return false;
  }
  if (!number_is(*reply, "activation_epoch", binding.activation_epoch)) return false;
  // Pairs of reply field and expected value; the pointers refer into the request's binding, which
  // outlives the loop.
  const std::pair<std::string_view, const std::string*> texts[] = {
      {"startup_nonce", &binding.startup_nonce},
      {"grant_id", &binding.grant_id},
      {"provider", &binding.provider},
      {"provider_userid", &binding.provider_userid},
      {"premium_id", &binding.premium_id},
      {"context_id", &binding.context_id},
      {"observation_digest", &binding.observation_digest},
      {"currency", &binding.currency},
  };
  for (const auto& [name, expected] : texts) {
    if (!text_is(*reply, name, *expected)) return false;
  }
  const Json* members = find_member(*reply, "cohort_members");
  const Json* quotes = find_member(*reply, "member_quotes");
  if (members == nullptr || quotes == nullptr || !members->is_array() || !quotes->is_array()) return false;

  // Only indexes present in both lists are compared: with three members and two quotes, entries 0
  // and 1 are looked at.
  const std::size_t common = std::min(members->size(), quotes->size());
  for (std::size_t i = 0; i < common; ++i) {
    const Json& member = (*members)[i];
    const Json& quote = (*quotes)[i];
    // Member and quote have to name the rig at the same index. A rig at member 2 but quote 3 does
    // not match. The policy digest is looked for in the quote alone.
    if (lists_binding_rig(member, binding) && lists_binding_rig(quote, binding) &&
        text_is(quote, "policy_digest", binding.policy_digest)) {
      return true;
    }
  }
  return false;
}

}  // namespace bw
