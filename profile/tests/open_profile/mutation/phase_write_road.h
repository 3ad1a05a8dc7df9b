#pragma once
// The listing road of rig 42 as the store's phase writes meet it: the
// signed permit and its reply, the prepared execution built on them, the
// dispatch claim and its reply. In a unit of its own, like price_road.h.

#include <cstdint>
#include <string>

#include "core/listing/listing_execution.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"

namespace bw::profile_mutation_test {

struct PhaseWriteRoad {
  Pending permit;
  VerifiedPricingReply permit_ok;
  PreparedListingExecutionV2 execution;
  Pending claim;
  VerifiedPricingReply claim_ok;
  VerifiedPricingReply other_claim_ok;  // the same claim answered with other bytes
  std::uint64_t start = 0;              // the road's first second
};

const PhaseWriteRoad& phase_write_road();

}  // namespace bw::profile_mutation_test
