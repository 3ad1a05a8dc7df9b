#pragma once
// A profile handle on a sound store beside a real provider-nonce store, the
// listing-update road of rig 42 with real signed service records, and the
// owner's credentials as the profile's credential selection reads them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/strict_json.h"
#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "profile/tests/price_journal/execution/execution_fixture.h"
#include "testing/fake_clock.h"

namespace bw::pricing_ops_test {

using namespace execution_test;

// When the operations tests act.
inline constexpr std::uint64_t kAt = T0 + 10;

inline const std::string kApiKey = "KEYabcdefgh01234";
inline const std::string kApiSecret = "SECRETabcdefgh01234";

inline const ListingWorld& world() {
  static const ListingWorld w;
  return w;
}

inline VerifiedPricingReply stored_reply(const std::string& text) {
  return {text, parse_strict_json(text).value(), false};
}

template <class T>
std::optional<ProfileErrorKind> kind_of(const StorageResult<T>& result) {
  if (result) return std::nullopt;
  if (result.error().kind != StorageErrorKind::Profile) return ProfileErrorKind::Revoked;  // not a profile kind
  return result.error().profile.kind;
}

class PricingRoad : public store_test::VerifiedProfile {
 protected:
  // Opens the key's nonce store for its binding, then the handle; kept out
  // of line so that the tests of this road need not see the store.
  void SetUp() override;

  std::string nonce_path() const { return nonce_dir_.sub("authority") + "/provider-nonce.sqlite3"; }
  NonceStoreServices services() { return {&clock_, nullptr, nonce_dir_.sub("locks")}; }
  ProfileHandle& handle() { return *handle_; }

  CredentialReader credentials() const {
    return []() -> StorageResult<CredentialDocument> {
      auto pair = normalize_credential_pair(kApiKey, kApiSecret);
      if (!pair) return storage_error(pair.error());
      return std::move(*pair);
    };
  }
  std::string key_hash() const { return credential_key_hash(kApiKey); }
  std::uint64_t generation() {
    auto state = handle().read_profile_snapshot();
    EXPECT_TRUE(state.ok());
    return state.ok() ? state->snapshot.generation : 0;
  }

  bw::testing::TempDir nonce_dir_{"bw-nonce"};
  bw::testing::FakeClock clock_;
  NonceStoreBinding binding_of_store_;
  std::optional<ProfileHandle> handle_;
};

}  // namespace bw::pricing_ops_test
