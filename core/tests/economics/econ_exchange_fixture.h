#pragma once
// Economics exchanges built for the tests: a valid binding of the test
// installation, get and put requests signed through the real builders, and
// service receipts that answer them, signed with the test service key so a
// test can change one member, re-sign, and see one rule refuse it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/economics/economics_binding.h"
#include "core/economics/economics_receipt.h"
#include "core/economics/economics_request.h"
#include "core/economics/owner_economics.h"
#include "core/economics/pending_economics.h"
#include "core/economics/version_identity.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/protocol/service_identity.h"
#include "core/protocol/signature_text.h"
#include "core/protocol/trusted_keys.h"
#include "testing/fake_random.h"
#include "testing/test_keys.h"

namespace bw::econ_test {

inline constexpr std::uint64_t kNow = 1'700'000'000;
inline const std::string kHeadReference(64, 'a');
inline const std::string kPolicyDigest(64, 'c');

inline EconomicsBinding valid_binding() {
  EconomicsBinding b;
  b.account_id = "account-17";
  b.client_id = "client-desktop-1";
  b.session_id = testing::kTestSessionId;
  b.activation_epoch = testing::kTestActivationEpoch;
  b.startup_nonce = "startup-nonce-1";
  b.grant_id = "grant-42";
  b.provider = "miningrigrentals";
  b.rig_id = "123456";
  b.generation = 3;
  b.proof_id = "proof-9";
  return b;
}

inline OwnerEconomicsWire owner_document(std::string minimum_rental = "9") {
  auto made = make_owner_economics("1200", "0.1", "1.5", "5", "0.03", minimum_rental, "0.0005");
  EXPECT_TRUE(made.ok());
  return made.ok() ? std::move(made).value() : OwnerEconomicsWire{};
}

inline const InstallationSigner& client() { return testing::installation_signer(); }
inline const Ed25519PublicKey& installation_public() { return client().public_key(); }

inline TrustedKeySet service_keys() {
  return service_trusted_key_set(testing::service_key().public_key());
}

inline PendingEconomics get_record(std::uint64_t now = kNow,
                                   const EconomicsBinding& binding = valid_binding()) {
  testing::ScriptedRandom random;
  auto built = build_economics_get_request(client(), random, now, binding);
  EXPECT_TRUE(built.ok());
  return built.ok() ? std::move(built).value() : PendingEconomics{};
}

inline PendingEconomics put_record(std::uint64_t expected_revision = 4,
                                   std::optional<std::string> reference = kHeadReference,
                                   std::uint64_t now = kNow) {
  testing::ScriptedRandom random;
  auto built = build_economics_put_request(client(), random, now, valid_binding(),
                                           expected_revision, reference, owner_document());
  EXPECT_TRUE(built.ok());
  return built.ok() ? std::move(built).value() : PendingEconomics{};
}

// Replaces `signature` with the signature of `key` over the signing bytes.
inline Json sign_with(Json value, const Ed25519KeyPair& key) {
  value.erase("signature");
  auto bytes = canonical_signing_bytes(value);
  EXPECT_TRUE(bytes.ok());
  value["signature"] = encode_signature_text(key.sign(bytes.ok() ? *bytes : std::string()));
  return value;
}

inline Json service_signed(Json reply) { return sign_with(std::move(reply), testing::service_key()); }

inline Json effective_value(const OwnerEconomicsWire& owner) {
  Json value = owner_economics_to_value(owner);
  value["revision"] = "usd-economics-v1";
  return value;
}

// Recomputes the digests that tie the head together after a member of the
// documents or of the identity changed: the two document digests (in the
// receipt and the identity), then the economics reference.
inline void seal_head(Json& reply) {
  auto owner = decode_owner_economics(reply["owner_economics"]);
  auto effective = decode_effective_economics(reply["effective_economics"]);
  ASSERT_TRUE(owner.ok());
  ASSERT_TRUE(effective.ok() && effective->has_value());
  auto owner_digest = owner_economics_document_digest(*owner);
  auto settings_digest = economic_settings_digest(**effective);
  ASSERT_TRUE(owner_digest.ok() && settings_digest.ok());
  reply["owner_document_digest"] = *owner_digest;
  reply["effective_settings_digest"] = *settings_digest;
  reply["version_identity"]["owner_document_digest"] = *owner_digest;
  reply["version_identity"]["effective_settings_digest"] = *settings_digest;
  auto identity = deserialize_optional_version_identity(reply["version_identity"]);
  ASSERT_TRUE(identity.ok() && identity->has_value());
  auto reference = economics_version_digest(**identity);
  ASSERT_TRUE(reference.ok());
  reply["economics_reference"] = *reference;
}

// The service's unsigned receipt answering `pending` with a head: "updated"
// for a put (the successor of the head it named), "current" for a get (a
// head of revision 5 made by another request).
inline Json receipt_for(const PendingEconomics& pending, std::uint64_t now = kNow) {
  const bool put = pending_economics_operation(pending) == kEconomicsPutOperation;
  const EconomicsBinding& b = pending.binding;
  Json r = Json::object();
  r["schema_version"] = 2;
  r["protocol"] = kEconomicsProtocol;
  r["typ"] = put ? kEconomicsPutTyp : kEconomicsGetTyp;
  r["issuer"] = kServiceIssuer;
  r["audience"] = kServiceAudience;
  r["product_id"] = kServiceProductId;
  r["account_id"] = b.account_id;
  r["client_id"] = b.client_id;
  r["session_id"] = b.session_id;
  r["activation_epoch"] = b.activation_epoch;
  r["startup_nonce"] = b.startup_nonce;
  r["request_id"] = std::string(pending_economics_request_id(pending));
  r["request_intent"] = pending.request_intent;
  r["issued_at"] = now - 10;
  r["expires_at"] = now + 300;
  r["signing_key_id"] = testing::kServiceKeyId;
  r["purpose"] = put ? kEconomicsPutPurpose : kEconomicsGetPurpose;
  r["provider"] = b.provider;
  r["rig_id"] = b.rig_id;
  r["grant_id"] = b.grant_id;
  r["generation"] = b.generation;
  r["proof_id"] = b.proof_id;
  r["decision"] = put ? "updated" : "current";

  std::uint64_t expected_revision = 4;
  Json previous_reference = kHeadReference;
  OwnerEconomicsWire owner = owner_document();
  Json identity = Json::object();
  identity["account_id"] = b.account_id;
  identity["provider"] = b.provider;
  identity["rig_id"] = b.rig_id;
  identity["grant_id"] = b.grant_id;
  if (put) {
    auto payload = pending_put_payload(pending);
    EXPECT_TRUE(payload.ok());
    if (payload.ok()) {
      expected_revision = payload->expected_revision;
      previous_reference = payload->expected_economics_reference
                               ? Json(*payload->expected_economics_reference)
                               : Json(nullptr);
      owner = payload->economics;
    }
    identity["creator_client_id"] = b.client_id;
    identity["creator_session_id"] = b.session_id;
    identity["creator_activation_epoch"] = b.activation_epoch;
    identity["creator_controller_generation"] = b.generation;
    identity["creator_proof_id"] = b.proof_id;
    identity["creator_request_id"] = std::string(pending_economics_request_id(pending));
    identity["creator_request_intent"] = pending.request_intent;
    identity["creator_request_issued_at"] = pending.request["issued_at"];
  } else {
    identity["creator_client_id"] = "client-laptop-2";
    identity["creator_session_id"] = "fedcba9876543210fedcba9876543210";
    identity["creator_activation_epoch"] = 2;
    identity["creator_controller_generation"] = 1;
    identity["creator_proof_id"] = "proof-8";
    identity["creator_request_id"] = "another-request-id-0001";
    identity["creator_request_intent"] = std::string(64, 'e');
    identity["creator_request_issued_at"] = kNow - 86'400;
  }
  identity["revision"] = expected_revision + 1;
  identity["created_at"] = now - 20;
  identity["previous_economics_reference"] = previous_reference;
  identity["commercial_policy_digest"] = kPolicyDigest;
  identity["owner_document_digest"] = "";
  identity["effective_settings_digest"] = "";

  r["revision"] = expected_revision + 1;
  r["commercial_policy_digest"] = kPolicyDigest;
  r["version_identity"] = identity;
  r["owner_economics"] = owner_economics_to_value(owner);
  r["effective_economics"] = effective_value(owner);
  if (put) {
    r["previous_revision"] = expected_revision == 0 ? Json(nullptr) : Json(expected_revision);
    r["previous_economics_reference"] = previous_reference;
  }
  r["signature"] = "";
  seal_head(r);
  return r;
}

// A get answered "missing": every head member null.
inline Json missing_receipt_for(const PendingEconomics& pending, std::uint64_t now = kNow) {
  Json r = receipt_for(pending, now);
  r["decision"] = "missing";
  for (const char* name : {"revision", "economics_reference", "owner_document_digest",
                           "effective_settings_digest", "commercial_policy_digest",
                           "version_identity", "owner_economics", "effective_economics"}) {
    r[name] = nullptr;
  }
  return r;
}

inline std::string bytes_of_reply(const Json& reply) {
  auto bytes = compact_json(reply);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::string();
}

inline CoreResult<VerifiedEconomicsReply> verify_reply(const PendingEconomics& pending,
                                                       const Json& reply,
                                                       std::uint64_t now = kNow) {
  return verify_economics_reply(pending, bytes_of_reply(service_signed(reply)), service_keys(),
                                kServiceIssuer, now);
}

}  // namespace bw::econ_test
