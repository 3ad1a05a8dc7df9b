#pragma once
// Shared inputs of the side-record tests: a review token signed with the
// test installation key, and edits of a stored text through its JSON tree.

#include <functional>
#include <string>
#include <string_view>

#include "core/checkin/review_token.h"
#include "core/context/rental_binding.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/protocol/signature_text.h"
#include "testing/test_keys.h"

namespace bw::testing {

inline constexpr std::uint64_t kSideObservedAt = 1'700'000'000;

inline ActiveRentalBinding side_rental_binding() {
  ActiveRentalBinding b;
  b.provider = "miningrigrentals";
  b.account_id = "acct-1";
  b.grant_id = "grant.1@x";
  b.provider_userid = "4242";
  b.rig_id = "9";
  b.controller_generation = 3;
  b.controller_proof_id = "proof:1";
  b.active_rental_id = "5001";
  b.observed_at = kSideObservedAt;
  b.starts_at = kSideObservedAt - 3600;
  b.ends_at = kSideObservedAt + 7200;
  b.length_minutes = 180;
  b.extended_minutes = 0;
  b.context_digest = std::string(64, 'c');
  return b;
}

// A token under the test installation, changed by `edit` before its intent
// digest and signature are made.
inline ReviewToken signed_review_token(const std::function<void(ReviewToken&)>& edit = {}) {
  ReviewToken t;
  t.installation_id = installation_hash_of(installation_key().public_key());
  t.session_id = kTestSessionId;
  t.activation_epoch = kTestActivationEpoch;
  t.request_id = "review-request-1";
  t.binding = side_rental_binding();
  t.requested_minutes = 30;
  t.issued_at = kSideObservedAt + 10;
  t.expires_at = kSideObservedAt + 70;
  if (edit) edit(t);
  t.intent_digest = rental_extension_intent_digest(t).value_or("");
  auto message = canonical_signing_bytes(review_token_to_value(t));
  t.signature = message ? encode_signature_text(installation_key().sign(*message)) : "";
  return t;
}

// The stored text parsed, changed by `edit` and written again compactly.
inline std::string edit_stored(std::string_view stored, const std::function<void(Json&)>& edit) {
  Json value = Json::parse(stored);
  edit(value);
  return value.dump();
}

}  // namespace bw::testing
