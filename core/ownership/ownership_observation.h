#pragma once
// Proving rig ownership, second step: the service's signed observation of
// the owner's marketplace account, made with the delegated requests of the
// "provider_prove" request, and its check against the challenge and the
// prove request it answers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context/context_data.h"
#include "core/ownership/provider_challenge.h"

namespace bw {

inline constexpr const char* kProviderObservationTyp = "brackenway_provider_observation";
inline constexpr const char* kProviderProveOperation = "provider_prove";

struct OwnedRigProof {
  std::string rig_id;
  std::string proof_id;  // 32 lowercase hex
  std::uint64_t generation = 0;
  std::uint64_t not_before = 0;
  std::uint8_t controller_state = 0;

  friend bool operator==(const OwnedRigProof&, const OwnedRigProof&) = default;
};

struct VerifiedOwnershipObservation {
  std::string account_id;
  std::string session_id;
  std::uint64_t activation_epoch = 0;
  std::string challenge_id;
  std::string receipt_id;
  std::string grant_id;
  std::string provider_userid;
  std::string proof_method;
  std::uint64_t observed_at = 0;
  std::uint64_t proof_expires_at = 0;
  std::vector<ObservedListing> listings;  // the names the owner confirms
  std::vector<OwnedRigProof> rigs;
};

// A rig id of decimal digits, a name and algorithm of 1 to 256 bytes with no
// control character and no space at either end.
bool are_valid_observed_listings(const std::vector<ObservedListing>& listings);

// Reads (at most 1 MiB, strict JSON, exactly its members), checks the
// envelope and the signature, that it answers the prove request
// `prove_request_id` for `challenge` in that session, that the challenge's
// rigs, the proofs and the listings name the same rigs in the same order,
// and that observed_at <= now + 5 < proof_expires_at.
OwnershipResult<VerifiedOwnershipObservation> verify_provider_observation_reply(
    std::string_view body, const VerifiedProviderChallenge& challenge, std::string_view session_id,
    std::uint64_t activation_epoch, std::string_view prove_request_id, const TrustedKeySet& keys,
    std::string_view issuer, std::uint64_t now);

}  // namespace bw
