/*
 * Exercises the journal of rental extensions that await an outcome. A signed review token is
 * recorded as a pending request at the prepared stage, is listed while open, and leaves the list
 * when a completion gives the reason it was not sent. Recording and completing both name the
 * expected generation, and a success advances it by one.
 */
#include "profile/operations/context/rental_extension_operations.h"

#include <gtest/gtest.h>

#include <string>

#include "profile/tests/operations/side/side_operations_fixture.h"
#include "profile/tests/side_records/side_records_fixture.h"

namespace bw {
namespace {

using side_ops_test::profile_kind;

class RentalExtensionOps : public side_ops_test::SideOperations {};

TEST_F(RentalExtensionOps, PreparedRequestsAreListedInRequestIdOrderUntilCompleted) {
  ProfileHandle handle = make_handle("issuer", "acct-1");
  // Recorded in reverse, review-b at generation 0 and review-a at 1, so a list in insertion order
  // would fail the checks below.
  auto second = record_rental_extension_pending(
      handle, 0, testing::signed_review_token([](ReviewToken& t) { t.request_id = "review-b"; }), key());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->pending.stage, ExtensionStage::Prepared);
  auto first = record_rental_extension_pending(
      handle, 1, testing::signed_review_token([](ReviewToken& t) { t.request_id = "review-a"; }), key());
  ASSERT_TRUE(first.ok());

  auto open = load_pending_rental_extensions(handle);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->size(), 2U);
  EXPECT_EQ((*open)[0].token.request_id, "review-a");
  EXPECT_EQ((*open)[1].token.request_id, "review-b");

  // The two recordings brought the profile to generation 2. Completing review-a must leave
  // review-b listed.
  auto done = record_rental_extension_completion(handle, 2, first->pending, ExtensionNotSentReason::UserCancelled,
                                                 testing::kSideObservedAt, key());
  ASSERT_TRUE(done.ok());
  open = load_pending_rental_extensions(handle);
  ASSERT_TRUE(open.ok());
  ASSERT_EQ(open->size(), 1U);
  EXPECT_EQ((*open)[0].token.request_id, "review-b");
}

TEST_F(RentalExtensionOps, ATokenOfAnotherIntentIsRefused) {
  ProfileHandle handle = make_handle("issuer", "acct-1");
  ReviewToken token = testing::signed_review_token();
  token.requested_minutes += 1;  // no longer the intent its digest names
  EXPECT_EQ(profile_kind(record_rental_extension_pending(handle, 0, token, key())), ProfileErrorKind::Binding);
  EXPECT_TRUE(handle.usable());
}

// Which requests may end as not sent, and when.
TEST_F(RentalExtensionOps, NotSentCompletionFollowsStageAndExpiry) {
  const ReviewToken token = testing::signed_review_token();
  struct Case {
    const char* what;
    ExtensionNotSentReason reason;
    std::uint64_t now;
    ExtensionStage stage;
    bool succeeds;
  };
  // The expiry itself counts as expired: `expires_at` is accepted and one second less is not. The
  // other two reasons do not wait for it and are accepted as early as `issued_at`.
  const Case cases[] = {
      {"expired a second early", ExtensionNotSentReason::Expired, token.expires_at - 1, ExtensionStage::Prepared,
       false},
      {"expired at the expiry", ExtensionNotSentReason::Expired, token.expires_at, ExtensionStage::Prepared, true},
      {"cancelled before the expiry", ExtensionNotSentReason::UserCancelled, token.issued_at,
       ExtensionStage::Prepared, true},
      {"binding changed", ExtensionNotSentReason::BindingChanged, token.issued_at, ExtensionStage::Prepared, true},
      {"cancelled once armed", ExtensionNotSentReason::UserCancelled, token.issued_at, ExtensionStage::Armed,
       false},
  };
  for (const Case& c : cases) {
    // Without this the second case would find the token already recorded and generation 0 stale.
    // The previous handle is gone by now, being local to the loop body.
    SetUp();  // a fresh profile for each case
    ProfileHandle handle = make_handle("issuer", "acct-1");
    auto recorded = record_rental_extension_pending(handle, 0, token, key());
    ASSERT_TRUE(recorded.ok()) << c.what;
    PendingExtension pending = recorded->pending;
    if (c.stage != ExtensionStage::Prepared) {
      // Only the copy given to the completion becomes armed, together with its arming time; the
      // record in the profile was written as prepared.
      pending.stage = c.stage;
      pending.armed_at = token.issued_at;
    }
    auto done = record_rental_extension_completion(handle, 1, pending, c.reason, c.now, key());
    EXPECT_EQ(done.ok(), c.succeeds) << c.what;
    if (!c.succeeds) {
      // Generation 1 is current after the one recording, so a refusal here is about the request
      // and not a stale write.
      EXPECT_EQ(profile_kind(done), ProfileErrorKind::Binding) << c.what;
    }
    EXPECT_TRUE(handle.usable()) << c.what;
  }
}

}  // namespace
}  // namespace bw
