/*
 * Checks storing a session in the profile's identity and finding it again. Each commit raises the
 * profile generation by one and replaces the session kept before. The tests then read through
 * read_retained_account_session and load the identity itself, to see that the signing key is the
 * same. A refused session must leave both the generation and the identity's content as they were.
 */
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/session/retained_session_commit.h"

#include <gtest/gtest.h>

#include "profile/operations/session/retained_account_session.h"
#include "profile/tests/operations/session/retained_session_fixture.h"

namespace bw::session_test {
namespace {

// Compares field by field, so a failure names the field that differs.
void expect_same_session(const RetainedAccountSession& got, const RetainedAccountSession& want) {
  EXPECT_EQ(got.account_id, want.account_id);
  EXPECT_EQ(got.startup_nonce, want.startup_nonce);
  EXPECT_EQ(got.session_id, want.session_id);
  EXPECT_EQ(got.activation_epoch, want.activation_epoch);
}

using RetainedSessionCommit = RetainedSessionProfile;

TEST_F(RetainedSessionCommit, TheSessionIsKeptAtTheNextGenerationAndSurvivesAReopen) {
  {
    // The inner block destroys the first handle before the profile is opened again, so what is
    // read later comes from the store.
    auto h = handle();
    ASSERT_TRUE(h.ok());
    auto committed = commit_retained_session(*h, first_session());
    ASSERT_TRUE(committed.ok());
    // The profile starts at generation 0, so the two commits give 1 and 2, and the read after
    // reopening has to ask for 2.
    EXPECT_EQ(*committed, 1u);
    // A later sign-in replaces the kept session.
    committed = commit_retained_session(*h, second_session());
    ASSERT_TRUE(committed.ok());
    EXPECT_EQ(*committed, 2u);
  }
  auto reopened = handle();
  ASSERT_TRUE(reopened.ok());
  auto read = read_retained_account_session(*reopened, 2);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  expect_same_session((*read)->session, second_session());
  // The key did not change: the profile still binds this installation.
  auto snapshot = reopened->read_profile_snapshot();
  // The session lives in the same document as the key, so a commit that rebuilt the identity with
  // another key would show here as a different binding.
  ASSERT_TRUE(snapshot.ok());
  auto identity = load_identity_document(protection_, snapshot->custody_blob);
  ASSERT_TRUE(identity.ok());
  EXPECT_EQ(derive_identity_binding(identity->signing_key.public_key()), binding_);
}

TEST_F(RetainedSessionCommit, AnInvalidSessionChangesNothing) {
  auto h = handle();
  ASSERT_TRUE(h.ok());
  RetainedAccountSession bad = first_session();
  // Only the epoch is spoiled. Zero is enough to have the session refused, with a platform error
  // and not a profile one.
  bad.activation_epoch = 0;
  auto committed = commit_retained_session(*h, bad);
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error(), (StorageError{StorageErrorKind::Platform, {}, PlatformError::InvalidDocument}));
  // A successful read at generation 0 also shows that the refused commit did not raise the
  // generation.
  auto read = read_retained_account_session(*h, 0);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->has_value());
}

}  // namespace
}  // namespace bw::session_test
