#pragma once
// Making the signed completions of pricing exchanges: the completion of a
// service reply, and the local retirement of a listing exchange whose
// observation has expired, which closes the original request and its
// recovery with one retired observation. Every record made here is verified
// with the profile's installation verifier right after it is signed.

#include <cstdint>
#include <utility>

#include "core/pricing/pending.h"
#include "core/protocol/installation_signer.h"
#include "core/protocol/verified_reply.h"
#include "profile/profile_error.h"
#include "profile/side_records/pricing_completion.h"
#include "profile/signed_records/installation_verifier.h"

namespace bw {

// The unsigned `observed_at` of the request's payload; Binding otherwise.
ProfileResult<std::uint64_t> pending_observed_at(const Pending& pending);

// The completion of a checked service reply: the reply must name the
// request (Binding) and its text is the receipt (Corrupt unless UTF-8).
ProfileResult<PricingCompleted> sign_pricing_completion(const Pending& pending, const VerifiedPricingReply& reply,
                                                        const Ed25519KeyPair& signing_key,
                                                        const InstallationVerifier& verifier);

// A retired completion of `pending` holding `observation_text` as receipt.
ProfileResult<PricingCompleted> sign_retired_observation_completion(std::string_view observation_text,
                                                                    const Ed25519KeyPair& signing_key,
                                                                    const Pending& pending,
                                                                    const InstallationVerifier& verifier);

struct RetiredPair {
  Pending pending;
  PricingCompleted completed;
};

// Closes a settle or observed-after-unknown listing request and its matching
// recovery once the observation is more than 120 seconds old at `now`: both
// pairs, original first, or Binding with nothing made.
ProfileResult<std::pair<RetiredPair, RetiredPair>> retire_expired_listing_observation(
    const Pending& original, const Pending& recovery, std::uint64_t now, const Ed25519KeyPair& signing_key,
    const InstallationVerifier& verifier);

}  // namespace bw
