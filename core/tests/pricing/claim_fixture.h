#pragma once
// A valid provider-price authority and claim / not-sent requests under it,
// signed with the test installation key.

#include <cstdint>
#include <string>

#include "core/pricing/claim_request.h"
#include "core/price_authority/prepared_authority.h"
#include "testing/test_keys.h"
#include "testing/provider_price_texts.h"

namespace bw::claim_test {

inline constexpr std::uint64_t kAuthorityUntil = 2'000'000;

inline PreparedAuthority valid_authority() {
  PreparedAuthority a;
  a.protocol = std::string(kProviderPriceAuthorityProtocol);
  a.account_id = "account-1";
  a.client_id = "client-0123456789ab";
  a.session_id = testing::kTestSessionId;
  a.activation_epoch = testing::kTestActivationEpoch;
  a.startup_nonce = "nonce-1";
  a.provider = "miningrigrentals";
  a.provider_userid = "42";
  a.rig_id = "123";
  a.generation = 7;
  a.policy_digest = std::string(64, 'a');
  a.currency = "BTC";
  a.unit = "th";
  a.candidate_price = "0.00012";
  a.execution_id = "execution-1";
  a.permit_id = "permit-0123456789ab";
  a.recommendation_id = "recommendation-0123";
  a.item_digest = std::string(64, 'b');
  a.recommendation_digest = std::string(64, 'c');
  a.permit_digest = std::string(64, 'd');
  a.authority_digest = std::string(64, 'e');
  a.authority_until = kAuthorityUntil;
  return a;
}

template <class Request>
Request unsigned_request(std::string_view operation, std::uint64_t issued_at) {
  const PreparedAuthority a = valid_authority();
  Request r;
  r.schema_version = 2;
  r.session_id = a.session_id;
  r.activation_epoch = a.activation_epoch;
  r.operation = std::string(operation);
  r.request_id = "request-0123456789abcdef";
  r.issued_at = issued_at;
  r.payload.execution_id = a.execution_id;
  r.payload.item_digest = a.item_digest;
  r.payload.permit_id = a.permit_id;
  return r;
}

inline ClaimRequest signed_claim(std::uint64_t issued_at = kAuthorityUntil - 100) {
  auto r = unsigned_request<ClaimRequest>(kClaimOperation, issued_at);
  (void)sign_claim_request(r, testing::installation_signer());
  return r;
}

inline NotSentRequest signed_not_sent(
    PreClaimNotSentReason reason = PreClaimNotSentReason::ExpiredAuthority,
    std::uint64_t issued_at = kAuthorityUntil) {
  auto r = unsigned_request<NotSentRequest>(kNotSentOperation, issued_at);
  r.payload.reason = reason;
  (void)sign_not_sent_request(r, testing::installation_signer());
  return r;
}

inline const Ed25519PublicKey& installation_public_key() {
  return testing::installation_key().public_key();
}

}  // namespace bw::claim_test
