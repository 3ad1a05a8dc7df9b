#pragma once
// Shared inputs of the session tests: a valid rental binding and a way to
// sign a review token again after a test changed one member.

#include <string>

#include "core/context/rental_binding.h"
#include "core/json/canonical_json.h"
#include "core/protocol/signature_text.h"
#include "core/checkin/review_token.h"
#include "testing/test_keys.h"

namespace bw::testing {

inline constexpr std::uint64_t kObservedAt = 1'700'000'000;

inline ActiveRentalBinding rental_binding() {
  ActiveRentalBinding b;
  b.provider = "miningrigrentals";
  b.account_id = "acct-1";
  b.grant_id = "grant-1";
  b.provider_userid = "4242";
  b.rig_id = "9";
  b.controller_generation = 3;
  b.controller_proof_id = "proof-1";
  b.active_rental_id = "5001";
  b.observed_at = kObservedAt;
  b.starts_at = kObservedAt - 3600;
  b.ends_at = kObservedAt + 7200;
  b.length_minutes = 180;
  b.extended_minutes = 0;
  b.context_digest = std::string(64, 'c');
  return b;
}

// Signs the token as it stands with the installation key, recomputing the
// intent digest first unless told not to.
inline void resign_token(ReviewToken& token, bool recompute_digest = true) {
  if (recompute_digest) token.intent_digest = rental_extension_intent_digest(token).value_or("");
  auto message = canonical_signing_bytes(review_token_to_value(token));
  token.signature = message ? encode_signature_text(installation_key().sign(*message)) : "";
}

}  // namespace bw::testing
