#pragma once
// The members of a shared-rate cohort: rigs of the saved policy priced in
// one currency, with alike listings, observed in one provider observation.
// Their order, the member values the service signs over, the cohort digest
// and the one premium scope that covers all of them. Pure computations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pricing/review/review_context.h"
#include "core/json/json.h"
#include "core/listing/listing_snapshot.h"
#include "core/premium/premium_scope.h"
#include "core/util/result.h"
#include "profile/documents/automation_policy.h"

namespace bw {

struct SharedCohortMember {
  RigBounds bound;
  PreparedPricingContext context;
  ListingSnapshot listing;
};

// Alike listings share algorithm, advertised capacity and unit, currency
// and price unit; their prices may differ, since one rate replaces them.
bool listings_alike(const ListingSnapshot& a, const ListingSnapshot& b);

// Stable ascending numeric order of the policy entries' rig ids; an id
// without a numeric value sorts last, equal values keep policy order.
void order_cohort_members(std::vector<SharedCohortMember>& members);

// The member values in cohort order ({rig_id, generation, proof_id,
// currency, policy}), or the owner sentence of the first member whose
// policy controls fail.
Result<Json, std::string_view> collect_cohort_members(const std::vector<SharedCohortMember>& members,
                                                      const AutomationPolicy& policy,
                                                      std::string_view currency);

// The "shared-cohort-scope" digest of the member values.
std::optional<std::string> shared_cohort_digest(const Json& cohort_members);

// One premium scope for every member: the first member's session, each
// member's proof and generation. Empty members give an empty scope.
PremiumScopeRequest build_cohort_premium_scope(const std::vector<SharedCohortMember>& members);

}  // namespace bw
