#pragma once
// A handle on a sound test profile whose admission names the service issuer
// and account the side journals check against, a nonce store in its own
// folder for the collection's keyed sends, and the installation's key.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "profile/nonce_store/nonce_store_binding.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/side_records/context_pending.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/test_keys.h"

namespace bw {
struct NonceStore;
}  // namespace bw

namespace bw::side_ops_test {

inline StorageErrorKind storage_kind(const StorageStatus& status) {
  return status.ok() ? StorageErrorKind::Profile : status.error().kind;
}
inline std::optional<ProfileErrorKind> profile_kind(const StorageStatus& status) {
  if (status.ok() || status.error().kind != StorageErrorKind::Profile) return std::nullopt;
  return status.error().profile.kind;
}
template <class T>
std::optional<ProfileErrorKind> profile_kind(const StorageResult<T>& result) {
  if (result.ok() || result.error().kind != StorageErrorKind::Profile) return std::nullopt;
  return result.error().profile.kind;
}

class SideOperations : public store_test::VerifiedProfile {
 protected:
  // While `fail_context_read_` is set, every load's pending-context read
  // fails with that kind.
  ProfileHandle make_handle(const std::string& issuer, const std::string& account, AdmissionCheck layout = {}) {
    auto store = open();
    EXPECT_TRUE(store.ok());
    ProfileAdmission admitted = admission();
    admitted.context.context_issuer = issuer;
    admitted.context.account_id = account;
    ProfileLoadChecks checks = profile_load_checks();
    checks.context_pending = [this, inner = checks.context_pending](
                                 SqliteConnection& db, const ProfileSnapshot& s,
                                 const InstallationVerifier& v) -> ProfileResult<std::optional<ContextPending>> {
      if (fail_context_read_) return profile_error(*fail_context_read_);
      return inner(db, s, v);
    };
    auto handle = ProfileHandle::open_store(std::move(store).value(), std::move(admitted), std::move(layout), std::move(checks));
    EXPECT_TRUE(handle.ok());
    return std::move(handle).value();
  }

  std::uint64_t generation(ProfileHandle& handle) {
    auto state = handle.read_profile_snapshot();
    EXPECT_TRUE(state.ok());
    return state.ok() ? state->snapshot.generation : 0;
  }

  std::string nonce_store_path() const { return nonce_dir_.sub("authority") + "/provider-nonce.sqlite3"; }
  NonceStoreServices nonce_services() { return {&clock_, nullptr, nonce_dir_.sub("locks")}; }
  // The key's store in the test's folder (a whole type only where
  // side_nonce_store.h is included, by the tests that hold one).
  NonceStore open_nonce(const std::string& api_key);
  // The journal binding of the key's store, opened for it and closed again.
  ProfileResult<NonceStoreBinding> nonce_binding(const std::string& api_key);

  const Ed25519KeyPair& key() const { return testing::installation_key(); }

  std::optional<ProfileErrorKind> fail_context_read_;
  bool layout_fails_ = false;
  testing::TempDir nonce_dir_{"bw-side-nonce"};
  testing::FakeClock clock_;
};

}  // namespace bw::side_ops_test
