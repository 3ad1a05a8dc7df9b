/*
 * Turns the rigs that share one rate into the values a group quote is built on: a fixed order, one
 * JSON value per member, a digest over those values and a single premium scope. The members have
 * to be ordered before they are collected, because collecting keeps the order it is given and the
 * digest is taken over that result.
 */
#include "app/pricing/cohort/cohort_members.h"

#include <algorithm>

#include "app/pricing/policy_controls.h"
#include "core/protocol/pricing_policy.h"

namespace bw {

bool listings_alike(const ListingSnapshot& a, const ListingSnapshot& b) {
  return a.algorithm == b.algorithm && a.advertised_capacity == b.advertised_capacity &&
         a.advertised_unit == b.advertised_unit && a.currency == b.currency && a.price_unit == b.price_unit;
}

void order_cohort_members(std::vector<SharedCohortMember>& members) {
  std::stable_sort(members.begin(), members.end(), [](const SharedCohortMember& a, const SharedCohortMember& b) {
    return rig_id_numeric_less(a.bound.rig_id, b.bound.rig_id);
  });
}

Result<Json, std::string_view> collect_cohort_members(const std::vector<SharedCohortMember>& members,
                                                      const AutomationPolicy& policy,
                                                      std::string_view currency) {
  Json values = Json::array();
  for (const SharedCohortMember& member : members) {
    PolicyControlsCheck controls = check_policy_controls(policy, member.bound);
    // One member with failing controls ends the whole collection, so a caller gets either a value
    // for every member or none.
    if (!controls.document) return Err{controls.refusal};
    Json value = Json::object();
    // Identity comes from the prepared context, while the sort above goes by the policy entry's
    // rig id.
    value["rig_id"] = member.context.rig_id;
    value["generation"] = member.context.generation;
    value["proof_id"] = member.context.proof_id;
    value["currency"] = std::string(currency);
    value["policy"] = std::move(*controls.document);
    values.push_back(std::move(value));
  }
  return values;
}

std::optional<std::string> shared_cohort_digest(const Json& cohort_members) {
  return pricing_domain_digest("shared-cohort-scope", cohort_members);
}

PremiumScopeRequest build_cohort_premium_scope(const std::vector<SharedCohortMember>& members) {
  // front() on an empty vector is undefined, so this has to come first.
  if (members.empty()) return PremiumScopeRequest{};
  PremiumScopeRequest request = build_premium_scope_request(members.front().context);
  for (const SharedCohortMember& member : members) {
    // The first member is assigned here again with its own proof and generation. If a rig id
    // occurs twice, one entry remains, with the later member's values.
    request.scope.insert_or_assign(member.context.rig_id,
                                   PremiumScopeEntry{member.context.proof_id, member.context.generation});
  }
  return request;
}

}  // namespace bw
