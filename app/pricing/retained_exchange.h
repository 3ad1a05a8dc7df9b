#pragma once
// One signed pricing request kept before it is sent: recorded in the
// profile, exchanged once, and completed with the verified reply. A request
// whose exchange did not complete stays pending with its exact bytes; it is
// never sent again from here nor replaced, only recovered later.

#include <optional>
#include <string>
#include <utility>

#include "app/common/signed_service_client.h"
#include "app/pricing/pricing_step_result.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "core/util/result.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

inline constexpr std::string_view kServiceDidNotComplete =
    "The signed pricing service did not complete. The exact pending request was retained and "
    "will not be replaced.";

PricingStepResult<VerifiedPricingReply> retain_pending_pricing_request(ProfileHandle& handle,
                                                                       SignedServiceClient& client,
                                                                       const Pending& request);

}  // namespace bw
