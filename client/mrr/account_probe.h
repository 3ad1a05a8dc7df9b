#pragma once
// The account probe: one signed /whoami proves that a key pair works, belongs
// to a logged-in account with rig permission, and that MRR saw exactly the
// request that was signed. Its candidate digest (HMAC-SHA-256 of a fixed tag
// and the API key, keyed with the secret) lets later steps check, without a
// network call, that the pair in hand is the pair that was validated.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/mrr/mrr_call.h"
#include "core/util/secret_bytes.h"

namespace bw {

inline constexpr std::string_view kCandidateTag = "Velmorant Brackenway validated MRR candidate";
inline constexpr std::size_t kCandidateDigestBytes = 32;
inline constexpr std::size_t kMaxUserIdBytes = 32;

struct ValidatedCandidate {
  std::string userid;   // decimal, 1 to 32 bytes
  SecretBytes digest;   // 32 bytes; wiped when released
  // The key holds a permission beyond rigs ("yes" for any other member of
  // `permissions`, such as renting or withdrawing). MRR signs only the key,
  // nonce and path, so a delegated read's signature would also sign other
  // requests on that path: the owner is warned to use a rigs-only key.
  bool broader_than_rigs = false;
};

// The tag, one zero byte, the API key's bytes.
SecretBytes build_candidate_message(std::string_view api_key);
SecretBytes compute_credential_candidate_digest(const CredentialDocument& credential);
// Constant-time comparison; false for a digest of the wrong length.
bool verify_credential_candidate_digest(const ValidatedCandidate& candidate,
                                        const CredentialDocument& credential);

// The checks in order: envelope (success false: CredentialsRejected), data an
// object, authed true (CredentialsRejected), permissions an object
// (InvalidResponse), permissions.rigs "yes" (PermissionRequired), the echoes
// of api_key, api_sign, api_nonce (Mismatch), userid (InvalidResponse when
// unreadable, Mismatch when not a decimal).
MrrResult<ValidatedCandidate> read_whoami_reply(const Json& value, std::string_view api_key,
                                                std::string_view api_sign,
                                                std::string_view api_nonce,
                                                const CredentialDocument& credential);

MrrResult<ValidatedCandidate> probe_mrr_account(MrrLink& link, const CredentialDocument& credential,
                                                std::int64_t nonce, const CancelFlag& cancel);

}  // namespace bw
