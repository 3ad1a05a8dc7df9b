#pragma once
// The stored texts of a provider-price execution, as the tests and
// benchmarks write them into a price journal: the authority's JSON form and
// the claim and not-sent requests, signed and written as stored.

#include <string>

#include "core/json/json_fwd.h"
#include "core/price_authority/prepared_authority.h"
#include "core/pricing/claim_request.h"
#include "core/protocol/installation_signer.h"

namespace bw {

// The value tree of the object form; absent references are left out.
Json prepared_authority_to_value(const PreparedAuthority& authority);

// Signs a request with the installation signer and sets its `signature`.
// Malformed when the signing bytes cannot be formed.
PricingStatus sign_claim_request(ClaimRequest& request, const InstallationSigner& signer);
PricingStatus sign_not_sent_request(NotSentRequest& request, const InstallationSigner& signer);

// The compact stored text: members in declaration order.
PricingResult<std::string> write_claim_request_text(const ClaimRequest& request);
PricingResult<std::string> write_not_sent_request_text(const NotSentRequest& request);

}  // namespace bw
