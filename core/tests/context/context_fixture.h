#pragma once
// Shared test material for the provider-context records: an installation
// signer bound with its real installation hash, the service's trusted key
// set, and a valid challenge reply signed by the service test key.

#include <string>

#include "core/context/challenge_reply.h"
#include "core/context/saved_collect.h"
#include "core/json/canonical_json.h"
#include "core/protocol/trusted_keys.h"
#include "testing/test_keys.h"

namespace bw::context_test {

inline constexpr const char* kIssuer = "https://brackenway.example/";
inline constexpr std::uint64_t kChallengeIssuedAt = 1'700'000'000;

inline const InstallationSigner& signer() {
  static const InstallationSigner s = [] {
    auto bound = bind_installation_signer(
        testing::installation_key(), testing::kTestSessionId, testing::kTestActivationEpoch,
        installation_hash_of(testing::installation_key().public_key()));
    return std::move(bound).value();
  }();
  return s;
}

inline const TrustedKeySet& trusted_keys() {
  static const TrustedKeySet keys = service_trusted_key_set(testing::service_key().public_key());
  return keys;
}

inline RigScope scope_entry(const char* rig_id, std::uint64_t generation, char proof_digit) {
  return RigScope{rig_id, generation, std::string(32, proof_digit)};
}

// Signs `reply` with the service test key (its signature member replaced).
inline void service_sign(ChallengeReply& reply) {
  auto bytes = canonical_signing_bytes(challenge_reply_to_value(reply));
  reply.signature = testing::service_signature_text(bytes.value());
}

inline ChallengeReply valid_challenge() {
  ChallengeReply r;
  r.typ = kContextChallengeTyp;
  r.schema_version = 2;
  r.issuer = kIssuer;
  r.audience = kServiceAudience;
  r.product_id = kServiceProductId;
  r.account_id = "owner.account@example";
  r.session_id = testing::kTestSessionId;
  r.activation_epoch = testing::kTestActivationEpoch;
  r.request_id = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";
  r.issued_at = kChallengeIssuedAt;
  r.expires_at = kChallengeIssuedAt + 30;
  r.signing_key_id = testing::kServiceKeyId;
  r.purpose = kContextChallengePurpose;
  r.provider = kContextProvider;
  r.grant_id = std::string(32, 'b');
  r.provider_userid = "424242";
  r.scope = {scope_entry("9", 3, 'c'), scope_entry("10", 4, 'd')};
  r.challenge_id = std::string(64, 'e');
  r.dispatch_deadline = kChallengeIssuedAt + 30;
  r.maximum_provider_calls = kMaximumProviderCalls;
  service_sign(r);
  return r;
}

}  // namespace bw::context_test
