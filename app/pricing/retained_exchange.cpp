#include "app/pricing/retained_exchange.h"

#include "app/pricing/profile_reads.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/pricing/pricing_exchange_ops.h"

namespace bw {

PricingStepResult<VerifiedPricingReply> retain_pending_pricing_request(ProfileHandle& handle,
                                                                       SignedServiceClient& client,
                                                                       const Pending& request) {
  BW_TRY(auto generation, current_generation_as<PricingStepFailure>(handle));
  BW_TRY_STATUS_AS(PricingStepFailure::of, record_pricing_request(handle, generation, request));  // nothing was sent
  auto reply = client.exchange_signed_pricing_operation(request);
  if (!reply) return Err{PricingStepFailure::sentence(std::string(kServiceDidNotComplete))};
  BW_TRY(generation, current_generation_as<PricingStepFailure>(handle));
  // A reply that cannot be stored is dropped: the row stays pending and a
  // recovery asks the service for the same request's reply.
  BW_TRY_STATUS_AS(PricingStepFailure::of, complete_pricing_request(handle, generation, request, *reply));
  return std::move(reply).value();
}

}  // namespace bw
