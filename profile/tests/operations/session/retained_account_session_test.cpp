/*
 * Checks reading back the account session that a profile keeps inside its identity document. The
 * fixture can replace the stored identity with one that holds a session, and then opens a handle
 * on the profile. The read takes the caller's generation, which must equal the stored one. It
 * gives the session with its digest, an empty value when the identity holds none, or a Conflict.
 */
#include "profile/operations/session/retained_account_session.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/hex.h"
#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/tests/open_profile/load/verified_profile_fixture.h"
#include "testing/hex_decode.h"

namespace bw {
namespace {

// Tests that need a session call keep_session before handle(), so the prepared identity is in
// place when the store is opened.
class RetainedSession : public store_test::VerifiedProfile {
 protected:
  // Builds equal values on each call, so the session written into the identity and the one
  // expected from the read cannot drift apart.
  static RetainedAccountSession session() {
    return RetainedAccountSession{"owner-7@example", std::string(32, 'A'), std::string(32, 'c'), 1766000000};
  }
  // The row's custody copy replaced by the test installation's identity
  // keeping `session`, at `generation`.
  void keep_session(std::int64_t generation) {
    auto key = IdentitySigningKey::from_seed(from_hex(testing::kInstallationSeedHex).value()).value();
    const RetainedAccountSession kept = session();
    custody_ = encode_identity_document(protection_, key, &kept).value();
    set_generation(generation);
  }
  StorageResult<ProfileHandle> handle() {
    auto store = open();
    if (!store) return Err{store.error()};
    return ProfileHandle::open_store(std::move(*store), admission(), {});
  }
};

TEST_F(RetainedSession, AnIdentityWithoutASessionGivesNothing) {
  auto h = handle();
  ASSERT_TRUE(h.ok());
  auto read = read_retained_account_session(*h, 0);
  ASSERT_TRUE(read.ok());
  // A missing session is a successful read with an empty value, not an error.
  EXPECT_FALSE(read->has_value());
}

TEST_F(RetainedSession, AKeptSessionComesBackWithTheStoresDigest) {
  keep_session(3);
  auto h = handle();
  ASSERT_TRUE(h.ok());
  auto read = read_retained_account_session(*h, 3);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  // The first star opens the result and the second the optional inside it, so both must be
  // asserted beforehand.
  const RetainedSessionRead& got = **read;
  const RetainedAccountSession want = session();
  EXPECT_EQ(got.session.account_id, want.account_id);
  EXPECT_EQ(got.session.startup_nonce, want.startup_nonce);
  EXPECT_EQ(got.session.session_id, want.session_id);
  EXPECT_EQ(got.session.activation_epoch, want.activation_epoch);
  EXPECT_EQ(got.digest, retained_account_session_digest(want));
}

TEST_F(RetainedSession, AnotherGenerationThanTheCallersIsAConflict) {
  keep_session(3);
  auto h = handle();
  ASSERT_TRUE(h.ok());
  // One generation below the stored 3 and one above it: the match is exact, and a newer number is
  // refused like an older one.
  for (std::uint64_t stale : {2U, 4U}) {
    auto read = read_retained_account_session(*h, stale);
    ASSERT_FALSE(read.ok()) << stale;
    EXPECT_EQ(read.error(), (StorageError{StorageErrorKind::Profile, ProfileError{ProfileErrorKind::Conflict}}));
  }
}

}  // namespace
}  // namespace bw
