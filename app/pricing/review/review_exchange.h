#pragma once
// The challenge half of a signed Review: the challenge for the bound rig is
// signed, stored and sent, and the recommendation request for its challenge
// id is signed. Single-rig and shared Reviews differ only in what they add
// to the payloads and in the sentences they answer.

#include <string_view>

#include "app/common/signed_service_client.h"
#include "app/pricing/retained_exchange.h"
#include "core/json/json.h"
#include "core/pricing/pending.h"
#include "core/protocol/binding.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "profile/open_profile/handle/profile_handle.h"

namespace bw {

struct ReviewExchangeTexts {
  std::string_view challenge_invalid;
  std::string_view challenge_incomplete;
  std::string_view recommendation_invalid;
};

inline constexpr ReviewExchangeTexts kSingleRigExchangeTexts{
    "The pricing challenge binding is invalid.",
    "The signed pricing challenge is incomplete.",
    "The pricing recommendation binding is invalid.",
};

// The challenge payload every Review sends: the binding and the policy.
Json review_challenge_payload(const Binding& binding, const Json& policy_document);

// Sends `challenge_payload` as the challenge and answers the signed
// recommendation request, not yet stored or sent, expecting `expected`.
PricingStepResult<Pending> challenge_for_recommendation(ProfileHandle& handle, SignedServiceClient& client,
                                                        const InstallationSigner& signer, RandomSource& random,
                                                        const Clock& clock, const Binding& binding,
                                                        Json challenge_payload, Json expected,
                                                        const ReviewExchangeTexts& texts);

}  // namespace bw
