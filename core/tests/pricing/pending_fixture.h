/*
 * The helpers are meant to be chained: envelope builds a request, sign_json signs it, wrap puts it
 * into a record and signs that, and text_of encodes the result. A record thus carries two
 * signatures, and the outer one covers the inner. After a change to a request, sign again first
 * and wrap second, or one of the two will not match.
 */
#pragma once
// Signed Pending records built by hand for the record tests: a valid
// binding, requests signed with the test installation key, and records
// wrapped and signed by sign_pending_record.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/pricing/pending.h"
#include "core/protocol/binding.h"
#include "core/protocol/signature_text.h"
#include "core/tests/protocol/binding_fixture.h"
#include "testing/test_keys.h"

namespace bw::pending_test {

// Large enough that tests can subtract the 60-second freshness limit without wrapping below zero.
inline constexpr std::uint64_t kIssuedAt = 1'000'000;
inline const std::string kRequestId = "request-0123456789abcdef";
inline const std::string kChallengeId = "challenge-0123456789";

inline Binding valid_binding() { return binding_test::sample_binding(); }

// Signs `request` (replacing any signature) with `key`.
inline Json sign_json(Json request, const Ed25519KeyPair& key = testing::installation_key()) {
  // Removed first so that the signed bytes never include an old signature. This lets a test edit a
  // signed request and simply pass it in again.
  request.erase("signature");
  auto bytes = canonical_signing_bytes(request);
  EXPECT_TRUE(bytes.ok());
  // If the canonical form fails, the expectation above has already failed the test; the empty
  // string just avoids reading a missing value.
  request["signature"] = encode_signature_text(key.sign(bytes.ok() ? *bytes : std::string()));
  return request;
}

// An unsigned request envelope of the pricing protocol for `binding`.
inline Json envelope(std::string_view operation, Json payload, const Binding& binding,
                     std::uint64_t issued_at = kIssuedAt, const std::string& request_id = kRequestId) {
  Json request = Json::object();
  request["schema_version"] = 2;
  request["protocol"] = kPricingProtocol;
  // Session and epoch are taken from the binding, so the request agrees with the record it is
  // later wrapped in.
  request["session_id"] = binding.session_id;
  request["activation_epoch"] = binding.activation_epoch;
  request["operation"] = operation;
  request["request_id"] = request_id;
  request["issued_at"] = issued_at;
  request["payload"] = std::move(payload);
  return request;
}

inline Json recommend_payload() { return Json{{"challenge_id", kChallengeId}}; }

inline Pending wrap(Json request, Json expected = Json::object(),
                    const Binding& binding = valid_binding(),
                    std::optional<std::string> listing_protocol = std::nullopt,
                    const InstallationSigner& signer = testing::installation_signer()) {
  // The request is taken as it is and its own signature is not renewed, which lets tests wrap a
  // request with a bad signature in a validly signed record.
  auto record = sign_pending_record(signer, binding, std::move(request), std::move(expected),
                                    std::move(listing_protocol));
  // int() keeps an eight-bit code from being printed as a character.
  EXPECT_TRUE(record.ok()) << int(code_of(record.error()));
  return std::move(record).value();
}

// A signed "pricing_recommend" record, the simplest that decodes.
inline Pending recommend_record(std::uint64_t issued_at = kIssuedAt,
                                const std::string& request_id = kRequestId) {
  return wrap(sign_json(envelope("pricing_recommend", recommend_payload(), valid_binding(),
                                 issued_at, request_id)));
}

inline std::string text_of(const Pending& record) {
  auto text = encode_pending_pricing_record(record);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : std::string();
}

}  // namespace bw::pending_test
