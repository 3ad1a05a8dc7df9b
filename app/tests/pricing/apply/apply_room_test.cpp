// An Apply starts only when the journal can store its whole road: at the
// real pricing-exchange limit, an Apply without room for its road asks
// nothing of the service or of MRR and is told with the limit's sentence,
// while one with just the room it needs goes ahead.

#include <gtest/gtest.h>

#include <string>

#include "app/interfaces/no_profile_views.h"
#include "app/pricing/apply/apply_run.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "app/worker/readiness_summary.h"
#include "core/listing_update/stage_names.h"
#include "profile/price_journal/tables/road_room.h"
#include "profile/tests/price_journal/exchanges/pricing_table_fixture.h"

namespace bw::apply_test {
namespace {

class ApplyRoom : public ApplyRoad {
 protected:
  // `n` signed, finished exchanges of the profile's installation written
  // straight into the pricing table while the profile is closed, then the
  // profile opened again.
  void fill_pricing_table(std::uint64_t n) {
    std::uint64_t g = generation();
    handle_.reset();
    if (g == 0) {  // a row is prepared at generation 1 or later
      set_generation(1);
      g = 1;
    }
    {
      SqliteConnection db = raw();
      pricing_test::fill_finished_exchanges(db, g, n);
    }
    auto opened = open();
    ASSERT_TRUE(opened.ok());
    auto reopened = ProfileHandle::open_store(std::move(*opened), admission(), {});
    ASSERT_TRUE(reopened.ok());
    handle_.emplace(std::move(*reopened));
  }
};

TEST_F(ApplyRoom, AnApplyWithoutRoomForItsRoadSendsNothing) {
  // An Apply road stores the challenge, recommend, permit, claim and settle
  // exchanges and, on its worst road, the recoveries of a lost permit, claim
  // and settle reply: eight.
  fill_pricing_table(kMaxPricingRows - 7);
  auto permitted = permit();
  ASSERT_FALSE(permitted.ok());
  ASSERT_EQ(permitted.error().kind, ListingSendFailureKind::Store);
  EXPECT_EQ(permitted.error().store->profile,
            (ProfileError{ProfileErrorKind::LimitReached, 0, LifetimeLimit::PricingRows}));
  EXPECT_TRUE(service_->log().empty());
  EXPECT_TRUE(mrr_->requests().empty());
  EXPECT_TRUE(handle().usable());
  auto sentence = describe_apply_failure(handle(), permitted.error(), nullptr);
  ASSERT_TRUE(sentence.ok());
  EXPECT_EQ(*sentence, lifetime_limit_sentence(LifetimeLimit::PricingRows));
}

TEST_F(ApplyRoom, AnApplyWithJustTheRoomItNeedsGoesAhead) {
  fill_pricing_table(kMaxPricingRows - 8);
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  EXPECT_EQ(operations(), (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit"}));
}

// Past 80% of a limit the readiness summary says so, beside what the
// policy form counts from.
TEST_F(ApplyRoom, TheReadinessSummaryWarnsPast80PercentOfALimit) {
  ProfileWorker worker;
  worker.snapshot = empty_worker_snapshot();
  worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  ASSERT_TRUE(build_profile_readiness_summary(worker, handle(), {}));
  EXPECT_FALSE(worker.snapshot.pricing_controls.journal_notice);
  EXPECT_EQ(worker.snapshot.pricing_controls.pricing_rows_left, kMaxPricingRows);

  fill_pricing_table(3'400);
  ASSERT_TRUE(build_profile_readiness_summary(worker, handle(), {}));
  const std::string warning =
      "This profile has used 83% of its limit of 4,096 pricing exchanges. Price changes stop shortly before it is "
      "reached; saved data is retained.";
  EXPECT_EQ(worker.snapshot.pricing_controls.journal_notice, warning);
  EXPECT_TRUE(worker.snapshot.pricing.readiness_text.ends_with(" " + warning)) << worker.snapshot.pricing.readiness_text;
  EXPECT_EQ(worker.snapshot.pricing_controls.pricing_rows_left, kMaxPricingRows - 3'400);
}

// A rotation that failed is said in the summary until one succeeds.
TEST_F(ApplyRoom, TheReadinessSummarySaysWhyNothingWasArchived) {
  ProfileWorker worker;
  worker.snapshot = empty_worker_snapshot();
  worker.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
  worker.owner_view = std::make_shared<OwnerViewHolder>();
  SessionReadiness session;
  const std::string why = "The finished price changes could not be archived: the disk is full.";
  session.rotation_failure = why;
  ASSERT_TRUE(build_profile_readiness_summary(worker, handle(), session));
  EXPECT_NE(worker.snapshot.pricing.readiness_text.find(why), std::string::npos)
      << worker.snapshot.pricing.readiness_text;
  session.rotation_failure.reset();
  ASSERT_TRUE(build_profile_readiness_summary(worker, handle(), session));
  EXPECT_EQ(worker.snapshot.pricing.readiness_text.find("could not be archived"), std::string::npos);
}

// One whole road against the fake service and the fake MRR stores what the
// reserve promises it never needs more of. The sizes are recorded with the
// test's result.
TEST_F(ApplyRoom, TheReserveCoversARealRoad) {
  wait_out_pacing();
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_TRUE(done.ok()) << why(done);
  ASSERT_EQ(done->state, ExecutionState::TerminalSettled);
  handle_.reset();
  SqliteConnection db = raw();
  const auto size_of = [&](const char* sql) {
    auto s = db.statement(sql);
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE(s.ok() && s->step_row().ok());
    return s.ok() ? s->count_column(0).value() : 0;
  };
  const std::uint64_t prepared = size_of("SELECT sum(length(prepared)) FROM bw_provider_price_executions");
  const std::uint64_t later = size_of(
      "SELECT sum(length(COALESCE(armed,X''))+length(COALESCE(claim_started,X''))+length(COALESCE(server_claim,X''))"
      "+length(COALESCE(provider_claim,X''))+length(COALESCE(write_outcome,X''))+length(COALESCE(readback,X''))"
      "+length(COALESCE(settlement,X''))+length(COALESCE(terminal,X''))) FROM bw_provider_price_executions");
  const std::uint64_t entries = size_of("SELECT count(*) FROM bw_provider_price_journal");
  const std::uint64_t entry_bytes = size_of("SELECT sum(length(entry)) FROM bw_provider_price_journal");
  const std::uint64_t rows = size_of("SELECT count(*) FROM bw_native_pricing");
  const std::uint64_t row_bytes =
      size_of("SELECT sum(length(request)+length(COALESCE(response,X''))) FROM bw_native_pricing");
  const std::uint64_t review_row_bytes = size_of(
      "SELECT sum(length(request)+length(COALESCE(response,X''))) FROM bw_native_pricing WHERE request_id IN ("
      "SELECT request_id FROM bw_native_pricing ORDER BY prepared_generation LIMIT 2)");
  EXPECT_LE(prepared, kRoadPreparedCellReserve);
  EXPECT_LE(later, kRoadLaterCellReserve);
  EXPECT_LE(entries, kRoadEntriesPerPhase * (kRoadLaterPhases + 1));
  EXPECT_LE(rows, kApplyOpeningPricingRows + kRoadLaterPricingRows);
  RecordProperty("phase_cell_bytes", std::to_string(prepared + later));
  RecordProperty("journal_entries", std::to_string(entries));
  RecordProperty("journal_bytes", std::to_string(entry_bytes));
  RecordProperty("pricing_rows", std::to_string(rows));
  RecordProperty("pricing_row_bytes", std::to_string(row_bytes));
  RecordProperty("first_two_pricing_row_bytes", std::to_string(review_row_bytes));
  std::printf("road: prepared %llu + later %llu cell bytes, %llu entries (%llu bytes), %llu pricing rows (%llu bytes; "
              "challenge and recommend %llu)\n",
              static_cast<unsigned long long>(prepared), static_cast<unsigned long long>(later),
              static_cast<unsigned long long>(entries), static_cast<unsigned long long>(entry_bytes),
              static_cast<unsigned long long>(rows), static_cast<unsigned long long>(row_bytes),
              static_cast<unsigned long long>(review_row_bytes));
}

// A road whose permit, claim and settle replies are all lost after the
// service kept them: each request is sent again, and what the road stores
// before `prepared` and after it stays within the reserve of each.
TEST_F(ApplyRoom, TheReserveCoversARoadWhosePermitClaimAndSettleRepliesAreAllLost) {
  wait_out_pacing();
  const auto lose_next = [&](std::string_view operation) {
    service_->fail_next(operation, bw::testing::ServiceFault::of(bw::testing::ServiceFaultKind::RecordThenDrop));
  };
  lose_next("pricing_permit");
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  const std::string id = permitted->execution.execution_id;
  handle_.reset();
  const auto rows = [&] {
    SqliteConnection db = raw();
    auto s = db.statement("SELECT count(*) FROM bw_native_pricing");
    EXPECT_TRUE(s.ok() && s->step_row().ok());
    return s.ok() ? s->count_column(0).value() : 0;
  };
  const std::uint64_t opening = rows();
  auto reopened = ProfileHandle::open_store(open().value(), admission(), {});
  ASSERT_TRUE(reopened.ok());
  handle_.emplace(std::move(*reopened));

  lose_next(kOpClaim);
  lose_next(kOpSettle);
  auto done = dispatch(*permitted);
  RecoveryBackoff backoff;
  std::uint64_t now = 1000;
  for (int attempt = 0; attempt < 6 && state_of(id) != ExecutionState::TerminalSettled; ++attempt) {
    auto reconciled = reconcile_open_execution_once(handle(), *session_, *access_, backoff, now);
    ASSERT_TRUE(reconciled.ok());
    now += 1000;
  }
  ASSERT_EQ(state_of(id), ExecutionState::TerminalSettled) << why(done);
  // Each of the three was kept by the service and then asked again.
  for (std::string_view operation : {std::string_view("pricing_permit"), kOpClaim, kOpSettle}) {
    EXPECT_EQ(service_->accepted(operation).size(), 2u) << operation;
  }
  handle_.reset();
  const std::uint64_t total = rows();
  EXPECT_LE(opening, kApplyOpeningPricingRows);
  EXPECT_LE(total - opening, kRoadLaterPricingRows);
  RecordProperty("pricing_rows_through_permit", std::to_string(opening));
  RecordProperty("pricing_rows_after_permit", std::to_string(total - opening));
}

}  // namespace
}  // namespace bw::apply_test
