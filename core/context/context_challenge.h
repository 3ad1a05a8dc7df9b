#pragma once
// The provider-context challenge request: what the account asks a challenge
// for, the signed "context_challenge" envelope, and the random request ids of
// the provider-context requests.

#include <cstdint>
#include <string>
#include <vector>

#include "core/context/challenge_reply.h"
#include "core/context/context_failure.h"
#include "core/context/rig_scope.h"
#include "core/protocol/installation_signer.h"
#include "core/util/random.h"
#include "core/util/secret_bytes.h"

namespace bw {

struct ContextChallengeInputs {
  std::string account_id;
  std::string grant_id;
  std::string provider_userid;
  std::vector<RigScope> scope;

  friend bool operator==(const ContextChallengeInputs&, const ContextChallengeInputs&) = default;
};

struct PendingContextChallenge {
  SecretText body;  // the signed envelope, byte for byte as sent
  std::string request_id;
  std::string session_id;
  ContextChallengeInputs inputs;
  std::uint64_t issued_at = 0;
  std::uint64_t activation_epoch = 0;
};

inline constexpr const char* kContextChallengeOperation = "context_challenge";

// The identity rules every signed request must meet: a 32-lowercase-hex
// session id, an epoch of 1 to 2^63 - 1 and an issue time up to 2^63 - 1.
bool is_signing_identity_valid(std::string_view session_id, std::uint64_t activation_epoch,
                               std::uint64_t issued_at);

// 24 bytes of `random` as 32 characters of unpadded base64url; NoEntropy when
// the source fails.
ContextResult<std::string> random_nonce_b64(RandomSource& random);

// Checked inputs of a challenge: a wire-identifier account id, a 32-lowercase-
// hex grant id, a positive u64 marketplace user id and a valid scope list.
// Identity (kind 2) when a rule fails.
ContextResult<ContextChallengeInputs> new_context_challenge_inputs(std::string account_id,
                                                                   std::string grant_id,
                                                                   std::string provider_userid,
                                                                   std::vector<RigScope> scope);

// Draws the request id, then signs {"provider":"miningrigrentals","scope":[...]}
// as the "context_challenge" envelope in the signer's session. NoEntropy,
// Malformed or Identity on failure; nothing is kept then.
ContextResult<PendingContextChallenge> build_context_challenge_request(
    const InstallationSigner& signer, std::uint64_t issued_at, ContextChallengeInputs inputs,
    RandomSource& random);

// The reply answers this pending challenge: account, grant, marketplace user
// and scope as asked, this session, request and epoch, and issued no earlier
// than the request less the clock allowance. Binding when it does not.
ContextStatus check_challenge_reply_against_pending(const ChallengeReply& reply,
                                                    const PendingContextChallenge& pending);

}  // namespace bw
