#pragma once
// Proving rig ownership: the signed "provider_prove" request that hands the
// service the delegated, pre-signed marketplace reads (/whoami and
// /rig/mine) for one accepted challenge. The text holds the owner's API key,
// so it only ever lives in wiping storage.

#include <cstdint>
#include <string>

#include "core/ownership/provider_challenge.h"
#include "core/protocol/capabilities.h"
#include "core/util/secret_bytes.h"

namespace bw {

inline constexpr std::size_t kMaxProveRequestBytes = 262'144;

struct DelegatedOwnershipReads {
  SecretText api_key;
  Header whoami;    // first nonce
  Header rig_mine;  // second nonce
};

struct PendingProviderProve {
  SecretText body;  // as sent
  std::string request_id;
};

// Signs the request in the signer's session for `challenge`: Refused when
// the challenge is not of this session, has run out at `now` (Expired), a
// delegated header breaks its form or the nonces do not increase, the key
// holds a character that would need escaping, or the text is over 262,144
// bytes. Nothing of a refused request is kept.
OwnershipResult<PendingProviderProve> build_provider_prove_request(const InstallationSigner& signer,
                                                                   std::uint64_t now,
                                                                   const VerifiedProviderChallenge& challenge,
                                                                   std::string_view challenge_session_id,
                                                                   std::uint64_t challenge_epoch,
                                                                   const DelegatedOwnershipReads& delegated,
                                                                   RandomSource& random);

}  // namespace bw
