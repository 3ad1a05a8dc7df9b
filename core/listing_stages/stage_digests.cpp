/*
 * Passes raw JSON to listing_update_digest under one fixed domain per function; a failure there is
 * returned to the caller unchanged.
 */
#include "core/listing_stages/stage_digests.h"

#include "core/listing/listing_digest.h"

namespace bw {

PricingResult<std::string> settlement_readback_digest(const Json& settle_payload) {
  return listing_update_digest(kReadbackSettlementDomain, settle_payload);
}

PricingResult<std::string> readback_value_digest(const Json& readback) {
  return listing_update_digest(kListingSnapshotDomain, readback);
}

}  // namespace bw
