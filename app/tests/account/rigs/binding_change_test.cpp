// Closing the unsent rental-extension reviews before the credentials
// change: each Prepared row completed in order with the generation of the
// one before, rows on their way left alone, partial progress kept; and the
// whole change on a profile, with no status cell attached.

#include "app/account/rigs/binding_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile/automation/tables/automation_records.h"
#include "profile/operations/context/rental_extension_operations.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "profile/tests/side_records/side_records_fixture.h"
#include "testing/fake_clock.h"

namespace bw {
namespace {

PendingExtension row(const char* request_id, ExtensionStage stage = ExtensionStage::Prepared) {
  PendingExtension p;
  p.token.request_id = request_id;
  p.stage = stage;
  if (stage != ExtensionStage::Prepared) p.armed_at = 1;
  return p;
}

class BindingChangeTest : public ::testing::Test {
 public:
  void SetUp() override {
    store_.load_pending = [this] { return StorageResult<std::vector<PendingExtension>>(rows_); };
    store_.complete_not_sent = [this](std::uint64_t generation, const PendingExtension& p,
                                      std::uint64_t now) -> StorageResult<std::uint64_t> {
      if (p.token.request_id == fail_on_) return storage_error(ProfileError{ProfileErrorKind::Conflict});
      completed_.push_back({p.token.request_id, generation, now});
      return generation + 1;
    };
  }
  StorageResult<std::uint64_t> close(std::uint64_t generation) {
    return close_pending_rental_extensions(session_, &shared_, clock_, store_, generation);
  }

  struct Completed {
    std::string request_id;
    std::uint64_t generation;
    std::uint64_t now;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  testing::FakeClock clock_;
  SharedStatusCell shared_;
  AccountSession session_;
  ExtensionStore store_;
  std::vector<PendingExtension> rows_;
  std::vector<Completed> completed_;
  std::string fail_on_;
};

TEST_F(BindingChangeTest, NothingPendingWritesNothing) {
  EXPECT_EQ(close(7).value(), 7u);
  EXPECT_TRUE(completed_.empty());
}

TEST_F(BindingChangeTest, PreparedRowsCloseInOrderAndTheShownReviewIsDropped) {
  rows_ = {row("a"), row("b", ExtensionStage::Armed), row("c")};
  session_.prepared_review = PreparedExtensionReview{};
  session_.prepared_review->request_id = "c";
  shared_.update([](SharedStatus& s) { s.extension_review = ExtensionReview{}; });
  const std::uint64_t now = *clock_.unix_seconds();

  EXPECT_EQ(close(7).value(), 9u);
  EXPECT_EQ(completed_, (std::vector<Completed>{{"a", 7, now}, {"c", 8, now}}));
  EXPECT_FALSE(session_.prepared_review);
  EXPECT_FALSE(shared_.copy()->extension_review);
  EXPECT_EQ(shared_.copy()->extension_review_message, kBindingChangedReviewText);
}

TEST_F(BindingChangeTest, TheFirstFailureEndsTheRunAndEarlierRowsStayClosed) {
  rows_ = {row("a"), row("b"), row("c")};
  fail_on_ = "b";
  const auto got = close(7);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().profile.kind, ProfileErrorKind::Conflict);
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(completed_[0].request_id, "a");

  clock_.set_wall_seconds(-1);
  completed_.clear();
  const auto no_clock = close(8);
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().profile.kind, ProfileErrorKind::Binding);
  EXPECT_TRUE(completed_.empty());
}

class BindingChangeOnProfile : public side_ops_test::SideOperations {};

// No status cell is attached: the unsent review on the profile is still
// closed as not sent, and the verification, held snapshot and prepared
// review of the old binding still go.
TEST_F(BindingChangeOnProfile, TheChangeRunsWithoutAStatusCell) {
  ProfileHandle handle = make_handle("issuer", "acct-1");
  const ReviewToken token = testing::signed_review_token();
  ASSERT_TRUE(record_rental_extension_pending(handle, 0, token, key()).ok());
  testing::FakeClock clock(static_cast<std::int64_t>(token.issued_at));
  AccountState account;
  account.clock = &clock;
  account.verified_context = VerifiedRigContext{};
  AccountSession session;
  session.snapshot = HeldListingSnapshot{};
  session.prepared_review = PreparedExtensionReview{};
  session.prepared_review->request_id = token.request_id;

  const auto changed = prepare_for_binding_change(session, account, handle, 1);
  ASSERT_TRUE(changed.ok()) << static_cast<int>(changed.error().kind);
  EXPECT_EQ(*changed, 2u);
  const auto pending = load_pending_rental_extensions(handle);
  ASSERT_TRUE(pending.ok());
  EXPECT_TRUE(pending->empty());
  EXPECT_FALSE(session.prepared_review);
  EXPECT_FALSE(session.snapshot);
  EXPECT_FALSE(account.verified_context);
}

}  // namespace
}  // namespace bw
