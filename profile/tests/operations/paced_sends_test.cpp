// The paced sends and credential reads through the profile handle, with the
// real nonce store.
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/send_pacing/listing_update_send.h"
#include "profile/operations/send_pacing/paced_sends.h"

#include <sys/stat.h>
#include "profile/tests/operations/pricing_road_fixture.h"

namespace bw::pricing_ops_test {
namespace {

using PacedSends = PricingRoad;

// Reserves paced sends through the handle and checks their nonces, guards, waits and credentials.
// A reservation gets the credentials from a reader, selects the nonce store of that key in the
// handle and takes its nonces there; a later back-off is noted in the same store. Where a
// reservation returns with guards held, the test drops them before it uses the store again. The
// reader made here always fails with the given error, which lets a test choose the credential
// failure.
CredentialReader failing_reader(StorageError error) {
  return [error]() -> StorageResult<CredentialDocument> { return Err{error}; };
}

TEST_F(PacedSends, AStoreOfOtherCredentialsIsReplacedBeforeAnyReservation) {
  auto other = open_nonce_store_for_key(nonce_path(), "KEYotherkey00000", services());
  ASSERT_TRUE(other.ok());
  // Puts a store for another key, opened from the same path, where the handle looks for its
  // selected one. The reservation has to compare the key and not just find a store present, or the
  // nonces would be drawn under the wrong key.
  handle().nonce_stores().selected_key.emplace(std::move(*other));
  auto send = reserve_whoami_send(handle(), nonce_path(), credentials(), services());
  ASSERT_TRUE(send.ok()) << profile_error_name(send.error().profile.kind);
  ASSERT_TRUE(handle().nonce_stores().selected_key.has_value());
  EXPECT_EQ(handle().nonce_stores().selected_key->k, key_hash());
  // Twelve increasing nonces, the requests signed with them in order.
  ASSERT_EQ(send->nonces.size(), 12U);
  for (std::size_t i = 1; i < send->nonces.size(); ++i) EXPECT_LT(send->nonces[i - 1], send->nonces[i]);
  EXPECT_EQ(send->requests.whoami.nonce, std::to_string(send->nonces[0]));
  EXPECT_EQ(send->requests.rig_mine.nonce, std::to_string(send->nonces[1]));
  ASSERT_EQ(send->requests.rental_pages.size(), 10U);
  EXPECT_EQ(send->requests.rental_pages.back().nonce, std::to_string(send->nonces[11]));
  EXPECT_EQ(send->requests.api_key.view(), kApiKey);
}

TEST_F(PacedSends, VerificationAndPacingChecks) {
  auto verification = reserve_rig_verification_send(handle(), nonce_path(), credentials(), services());
  ASSERT_TRUE(verification.ok()) << profile_error_name(verification.error().profile.kind);
  // The requests carry their nonces as text, so they are turned into numbers first; compared as
  // text, "10" would come before "9".
  EXPECT_LT(std::stoll(verification->requests.whoami.nonce), std::stoll(verification->requests.rig_mine.nonce));
  // The guards are dropped before the back-off and the pacing check, which use the same store.
  verification->locks = {};
  ASSERT_TRUE(record_send_backoff(handle(), 60).ok());
  auto check = check_send_pacing(handle(), nonce_path(), credentials(), services());
  ASSERT_FALSE(check.ok());
  // Having to wait is an answer and not a failure of the handle: the error carries the seconds
  // left, and the handle stays usable.
  EXPECT_EQ(check.error().profile.kind, ProfileErrorKind::ProviderWait);
  EXPECT_GT(check.error().profile.seconds, 0U);
  EXPECT_TRUE(handle().usable());
}

TEST_F(PacedSends, PacedSendsHoldTheirMutexesOnlyWhenAsked) {
  auto loose = reserve_paced_send(handle(), nonce_path(), MrrCredentials{SecretText(kApiKey), SecretText(kApiSecret)},
                                  services());
  ASSERT_TRUE(loose.ok());
  EXPECT_FALSE(loose->store_guard.held());
  EXPECT_FALSE(loose->key_guard.held());
  // Without this step the second reservation could be told to wait behind the attempt that the
  // first one noted.
  clock_.advance_seconds(100);
  auto locked = reserve_paced_send_locked(handle(), nonce_path(),
                                          MrrCredentials{SecretText(kApiKey), SecretText(kApiSecret)}, services());
  ASSERT_TRUE(locked.ok()) << profile_error_name(locked.error().profile.kind);
  // In this form the caller holds both guards for as long as it keeps the result, and has to let
  // them go itself.
  EXPECT_TRUE(locked->store_guard.held());
  EXPECT_TRUE(locked->key_guard.held());
}

TEST_F(PacedSends, WhichCredentialFailuresKeepTheHandle) {
  struct Case {
    const char* what;
    StorageError error;
    bool usable;
  };
  // The error's kind decides, not its class: the first and the last row are both Profile errors,
  // but only the missing selection leaves the handle usable.
  const Case cases[] = {
      {"no credential selection", StorageError{StorageErrorKind::Profile, {ProfileErrorKind::CredentialsNotConfigured}},
       true},
      {"a credential file that no longer reads", StorageError{StorageErrorKind::Platform, {}, PlatformError::Io},
       false},
      {"a selection whose binding changed", StorageError{StorageErrorKind::Profile, {ProfileErrorKind::RecoveryRequired}},
       false},
  };
  for (const Case& c : cases) {
    handle_.reset();  // the store's exclusive lock goes with it
    // Each row needs a handle of its own, because the second row revokes the one it used and the
    // third would then fail for that reason.
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto made = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(made.ok());
    handle_.emplace(std::move(*made));
    EXPECT_FALSE(load_mrr_credentials(handle(), failing_reader(c.error)).ok()) << c.what;
    EXPECT_EQ(handle().usable(), c.usable) << c.what;
    EXPECT_EQ(handle().read_profile_snapshot().ok(), c.usable) << c.what;
  }
}

TEST_F(PacedSends, TheIdentityAndTheCredentialsAtAGeneration) {
  auto identity = read_installation_identity(handle());
  ASSERT_TRUE(identity.ok());
  // The binding is derived again from the public half of the signing key, which ties the identity
  // that was read to this profile.
  EXPECT_EQ(derive_identity_binding(identity->signing_key.public_key()), binding_);
  auto at = read_credentials_at_generation(handle(), credentials());
  ASSERT_TRUE(at.ok());
  // The generation comes back together with the credentials, so a caller can tell which state of
  // the profile they belong to. Nothing was written here, so it is 0.
  EXPECT_EQ(at->generation, 0U);
  EXPECT_EQ(api_key_hash(at->credentials), key_hash());
  auto sent = reserve_credential_send(handle(), nonce_path(), credentials(), services());
  ASSERT_TRUE(sent.ok());
  EXPECT_FALSE(sent->store_guard.held());
}

TEST_F(PacedSends, TheAnonymousStoreIsNeverCreated) {
  // No store exists at the first path, and the open fails instead of making one. The second path
  // already has its store, so the same call succeeds.
  EXPECT_FALSE(open_anonymous_nonce_store(nonce_dir_.sub("elsewhere/provider-nonce.sqlite3"), services()).ok());
  EXPECT_TRUE(open_anonymous_nonce_store(nonce_path(), services()).ok());
}


// The selection's own file: the protected one, or a plaintext one only while
// nobody else may read it; a refused file revokes the handle.
TEST_F(PacedSends, CredentialsComeOnlyFromAProtectedOrPrivateFile) {
  const std::string protected_path = nonce_dir_.sub("credentials.dpapi");
  const std::string plain_path = nonce_dir_.sub("credentials.json");
  {
    // Both files are written from one normalized pair, so the cases below differ in protection and
    // file mode, not in the credentials.
    auto pair = normalize_credential_pair(kApiKey, kApiSecret);
    ASSERT_TRUE(pair.ok());
    auto blob = protect_credentials(protection_, *pair);
    ASSERT_TRUE(blob.ok());
    bw::testing::write_text_file(protected_path, std::string(blob->begin(), blob->end()));
    auto text = encode_credential_document(*pair);
    ASSERT_TRUE(text.ok());
    bw::testing::write_text_file(plain_path, std::string(text->view()));
  }
  auto dpapi = open_file_shared_read(protected_path);
  ASSERT_TRUE(dpapi.ok());
  auto read = load_mrr_credentials(handle(), bound_credential_reader(protection_, *dpapi, CredentialProtection::Dpapi));
  ASSERT_TRUE(read.ok());
  // Comparing the key hash shows that the protected file gives back the key that went into it.
  EXPECT_EQ(api_key_hash(*read), key_hash());

  ASSERT_EQ(::chmod(plain_path.c_str(), 0600), 0);
  auto owner_only = open_file_shared_read(plain_path);
  ASSERT_TRUE(owner_only.ok());
  EXPECT_TRUE(load_mrr_credentials(handle(), bound_credential_reader(protection_, *owner_only,
                                                                     CredentialProtection::Plaintext))
                  .ok());
  // The bytes are the same as in the accepted case. Only the mode changes, from 0600 to 0644,
  // which lets the group and others read the file, so the refusal is about access and not about
  // content.
  ASSERT_EQ(::chmod(plain_path.c_str(), 0644), 0);
  auto readable = open_file_shared_read(plain_path);
  ASSERT_TRUE(readable.ok());
  // This case has to come last: it revokes the handle, and the reads before it need a usable one.
  auto refused = load_mrr_credentials(handle(), bound_credential_reader(protection_, *readable,
                                                                        CredentialProtection::Plaintext));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, StorageErrorKind::Platform);
  EXPECT_EQ(refused.error().platform, PlatformError::Unsafe);
  EXPECT_FALSE(handle().usable());
}

}  // namespace
}  // namespace bw::pricing_ops_test
