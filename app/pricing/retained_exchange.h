#pragma once
// One signed pricing request kept before it is sent: recorded in the
// profile, exchanged once, and completed with the verified reply. A request
// whose exchange did not complete stays pending with its exact bytes; it is
// never sent again from here nor replaced, only recovered later.

#include <optional>
#include <string>
#include <utility>

#include "app/common/signed_service_client.h"
#include "core/pricing/pending.h"
#include "core/protocol/verified_reply.h"
#include "core/util/result.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

// A pricing step's failure: a store error passed on, or one complete owner
// sentence.
struct PricingStepFailure {
  std::optional<StorageError> error;
  std::string message;

  static PricingStepFailure of(StorageError failure) { return {std::move(failure), {}}; }
  static PricingStepFailure sentence(std::string text) { return {std::nullopt, std::move(text)}; }
};

template <class T>
using PricingStepResult = Result<T, PricingStepFailure>;

inline constexpr std::string_view kServiceDidNotComplete =
    "The signed pricing service did not complete. The exact pending request was retained and "
    "will not be replaced.";

PricingStepResult<VerifiedPricingReply> retain_pending_pricing_request(ProfileHandle& handle,
                                                                       SignedServiceClient& client,
                                                                       const Pending& request);

}  // namespace bw
