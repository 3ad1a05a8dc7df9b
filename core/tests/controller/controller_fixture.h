#pragma once
// Shared pieces of the controller tests: an installation signer bound to the
// real installation hash of the test key, the service's trusted key set, and
// helpers that sign reply trees with the test service key.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/controller/saved_mutation.h"
#include "core/json/canonical_json.h"
#include "core/json/json.h"
#include "core/protocol/trusted_keys.h"
#include "core/protocol/installation_signer.h"
#include "testing/test_keys.h"

namespace bw::controller_test {

inline constexpr const char* kIssuer = "https://velmorant.example/brackenway";
inline constexpr const char* kAccountId = "acct-42@example.org";
inline constexpr const char* kGrantId = "11111111111111111111111111111111";
inline constexpr const char* kProofId = "22222222222222222222222222222222";
inline constexpr const char* kRigId = "123456";

inline const InstallationSigner& signer() {
  static const InstallationSigner bound = [] {
    auto made = bind_installation_signer(
        testing::installation_key(), testing::kTestSessionId, testing::kTestActivationEpoch,
        installation_hash_of(testing::installation_key().public_key()));
    if (!made) std::abort();
    return std::move(made).value();
  }();
  return bound;
}

// The same installation under a later account session.
inline const InstallationSigner& later_session_signer() {
  static const InstallationSigner bound = [] {
    auto made = bind_installation_signer(
        testing::installation_key(), "fedcba9876543210fedcba9876543210", 8,
        installation_hash_of(testing::installation_key().public_key()));
    if (!made) std::abort();
    return std::move(made).value();
  }();
  return bound;
}

inline const TrustedKeySet& trusted_keys() {
  static const TrustedKeySet keys = service_trusted_key_set(testing::service_key().public_key());
  return keys;
}

// Sets `signature` of `tree` to the service key's signature over its
// canonical JSON without `signature`.
inline void service_sign(Json& tree) {
  auto bytes = canonical_signing_bytes(tree);
  if (!bytes) std::abort();
  tree["signature"] = testing::service_signature_text(*bytes);
}

// The envelope members of a controller reply tree to the named request:
// the fixed texts with `typ` and `purpose`, issued at 1000, expiring at 1010,
// under the test service key id, not yet signed.
inline Json reply_envelope(std::string_view typ, std::string_view purpose,
                           std::string_view installation_id, std::string_view session_id,
                           std::uint64_t activation_epoch, std::string_view request_id) {
  Json t = Json::object();
  t["typ"] = std::string(typ);
  t["schema_version"] = 2;
  t["issuer"] = kIssuer;
  t["audience"] = "velmorant-brackenway-desktop";
  t["product_id"] = "cobalt_windmills";
  t["purpose"] = std::string(purpose);
  t["installation_id"] = std::string(installation_id);
  t["session_id"] = std::string(session_id);
  t["activation_epoch"] = activation_epoch;
  t["request_id"] = std::string(request_id);
  t["issued_at"] = 1000;
  t["expires_at"] = 1010;
  t["signing_key_id"] = testing::kServiceKeyId;
  return t;
}

// `tree` with its service signature set.
inline Json service_signed(Json tree) {
  service_sign(tree);
  return tree;
}

inline LeaseInputs inputs(std::uint64_t expected_generation = 7) {
  auto made = make_lease_inputs(kAccountId, kGrantId, kRigId, kProofId, expected_generation);
  if (!made) std::abort();
  return std::move(made).value();
}

// The members of `tree` written as a positional array in the given order.
template <class Names>
Json as_array(const Json& tree, const Names& names) {
  Json array = Json::array();
  for (const auto& name : names) array.push_back(tree.at(std::string(name)));
  return array;
}

}  // namespace bw::controller_test
