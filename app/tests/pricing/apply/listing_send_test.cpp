// The Apply road's permit chain and journaled listing dispatch against the
// fake service and the fake MRR: the order of the signed exchanges, exactly
// one /rig/batch per execution whatever MRR answers, and the state each
// answer leaves the execution in once its readback is taken.

#include "app/pricing/apply/listing_send.h"

#include <gtest/gtest.h>

#include "app/pricing/apply/listing_write_mapping.h"
#include "app/pricing/reconciliation/open_execution_reconcile.h"
#include "app/tests/pricing/apply/apply_road_fixture.h"
#include "app/presentation/history_view.h"
#include "app/presentation/profile_history_source.h"

namespace bw::apply_test {
namespace {

using bw::testing::FakeMrrFault;

TEST(ListingWriteMapping, AWriteNeverSentIsUnknownNeverARefusal) {
  using K = MarketplaceErrorKind;
  struct Case {
    K kind;
    ListingWriteVerdict verdict;
    std::uint8_t recorded_kind;
  };
  const Case cases[] = {
      {K::Refused, ListingWriteVerdict::NotSent, 12},       {K::Cancelled, ListingWriteVerdict::NotSent, 12},
      {K::InvalidRequest, ListingWriteVerdict::NotSent, 12}, {K::RateLimited, ListingWriteVerdict::RateLimited, 3},
      {K::Undetermined, ListingWriteVerdict::Undetermined, 12},
      {K::CredentialsRejected, ListingWriteVerdict::Undetermined, 12},
  };
  for (const Case& c : cases) {
    const MappedListingWrite mapped =
        map_listing_write_result(MrrResult<ListingWriteOutcome>{Err{MarketplaceError{c.kind, 7}}});
    EXPECT_EQ(mapped.verdict, c.verdict) << static_cast<int>(c.kind);
    const auto* failure = std::get_if<ListingWriteFailure>(&mapped.report);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, c.recorded_kind);
    EXPECT_EQ(failure->retry_after_seconds, c.kind == K::RateLimited ? 7u : 0u);
  }
  ListingWriteOutcome answered;
  answered.result = ListingWriteResult::Answered;
  EXPECT_EQ(map_listing_write_result(MrrResult<ListingWriteOutcome>{answered}).verdict, ListingWriteVerdict::Refused);
  ListingWriteOutcome written;
  EXPECT_EQ(map_listing_write_result(MrrResult<ListingWriteOutcome>{written}).verdict, ListingWriteVerdict::Applied);
}

class ListingDispatch : public ApplyRoad {
 protected:
  // The dispatch up to its readback, which the nonce store paces behind the
  // write's own attempt; then, once that wait has passed, one
  // reconciliation reads the listing back and closes the execution.
  OpenExecutionReconcile apply_and_reconcile(std::string& execution_id) {
    auto permitted = permit();
    EXPECT_TRUE(permitted.ok()) << why(permitted);
    if (!permitted.ok()) return {};
    execution_id = permitted->execution.execution_id;
    auto done = dispatch(*permitted);
    EXPECT_FALSE(done.ok());
    if (done.ok()) return {};
    EXPECT_EQ(done.error().kind, ListingSendFailureKind::Store) << why(done);
    EXPECT_EQ(state_of(execution_id), ExecutionState::ReadbackRecorded);
    const std::uint64_t wait = done.error().retry_after().value_or(0);
    EXPECT_GT(wait, 0u);
    advance(wait + 1);
    auto reconciled = reconcile_open_execution_once(handle(), *session_, *access_, backoff_, 1000);
    EXPECT_TRUE(reconciled.ok());
    return reconciled.ok() ? std::move(reconciled).value() : OpenExecutionReconcile{};
  }

  RecoveryBackoff backoff_;
};

TEST_F(ListingDispatch, AFirstApplyWritesTheCandidateOnceAndSettles) {
  std::string execution_id;
  const OpenExecutionReconcile reconciled = apply_and_reconcile(execution_id);
  ASSERT_EQ(reconciled.kind, OpenExecutionReconcileKind::Closed) << reconciled.sentence;
  EXPECT_EQ(reconciled.execution->state, ExecutionState::TerminalSettled);
  EXPECT_EQ(reconciled.sentence, kReconciledSettled);
  EXPECT_EQ(operations(), (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit",
                                                    "pricing_claim", "pricing_settle"}));
  ASSERT_EQ(batches(), 1u);
  // The fake checks the write's signature before applying it.
  EXPECT_EQ(mrr_->writes_applied(), 1u);
  EXPECT_EQ(mrr_->rig("42")->at("price").at("BTC").at("price"), kCandidate);
  for (const auto& r : mrr_->requests()) {
    if (r.target.find("/rig/batch") != std::string::npos) {
      EXPECT_NE(r.body.find(std::string("\"") + kCandidate + "\""), std::string::npos) << r.body;
    }
  }
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_EQ(listing_->execution_state(execution_id), bw::testing::ListingExecutionState::Settled);
}

TEST_F(ListingDispatch, WaitingOutTheReadbackPacingSettlesInOneDispatch) {
  wait_out_pacing();
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  // A profile's first Apply: the journal head is started by the dispatch,
  // which goes on at the generation that start returned.
  auto before = handle().read_profile_snapshot();
  ASSERT_TRUE(before.ok());
  EXPECT_FALSE(before->snapshot.document.provider_price_journal_head.has_value());
  auto done = dispatch(*permitted);
  ASSERT_TRUE(done.ok()) << why(done);
  EXPECT_EQ(done->state, ExecutionState::TerminalSettled);
  EXPECT_EQ(operations(), (std::vector<std::string>{"pricing_challenge", "pricing_recommend", "pricing_permit",
                                                    "pricing_claim", "pricing_settle"}));
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(pending_count(), 0u);
}

// The service's permit decides where the write goes; a permit naming any
// other endpoint than the listing write's is refused at once, by the check
// of the signed permit reply: no claim, no journal, no nonce reserved (the
// reservation follows the claim) and nothing sent to MRR.
TEST_F(ListingDispatch, APermitNamingAnotherEndpointIsRefusedBeforeANonceIsReserved) {
  listing_->permit_endpoint_next("/rig/42");
  auto permitted = permit();
  ASSERT_FALSE(permitted.ok());
  EXPECT_EQ(permitted.error().kind, ListingSendFailureKind::Exchange) << why(permitted);
  for (const std::string& operation : operations()) EXPECT_NE(operation, "pricing_claim");
  EXPECT_TRUE(mrr_->requests().empty());
  EXPECT_EQ(mrr_->writes_applied(), 0u);
  auto snapshot = handle().read_profile_snapshot();
  ASSERT_TRUE(snapshot.ok());
  EXPECT_FALSE(snapshot->snapshot.document.provider_price_journal_head.has_value());
}

// Each answer of MRR to the one write, and where the readback leaves it.
struct WriteAnswer {
  const char* what;
  FakeMrrFault fault;
  ExecutionState state;
  std::size_t writes_applied;
  const char* closing;
};

const WriteAnswer kWriteAnswers[] = {
    {"Status403", FakeMrrFault::Status403, ExecutionState::TerminalAttemptedNotApplied, 0,
     "pricing_attempt_not_applied"},
    {"SuccessFalse", FakeMrrFault::Refused, ExecutionState::TerminalAttemptedNotApplied, 0,
     "pricing_attempt_not_applied"},
    {"AppliedReplyLost", FakeMrrFault::ReplyLost, ExecutionState::TerminalSettled, 1, "pricing_settle"},
    // Neither answer proves what MRR did: the unchanged listing read after
    // the authority ran out closes it conservatively.
    {"Status429", FakeMrrFault::Status429, ExecutionState::TerminalObservedAfterUnknown, 0,
     "pricing_observed_after_unknown"},
    {"Status500", FakeMrrFault::Status500, ExecutionState::TerminalObservedAfterUnknown, 0,
     "pricing_observed_after_unknown"},
};

class WriteAnswers : public ListingDispatch, public ::testing::WithParamInterface<WriteAnswer> {};

TEST_P(WriteAnswers, EndWithOneBatchAndTheirTerminalState) {
  const WriteAnswer& c = GetParam();
  mrr_->fail_next(c.fault, "5", "/rig/batch");
  std::string execution_id;
  const OpenExecutionReconcile reconciled = apply_and_reconcile(execution_id);
  ASSERT_EQ(reconciled.kind, OpenExecutionReconcileKind::Closed)
      << (reconciled.failure ? why(ListingSendResult<int>{Err{*reconciled.failure}}) : reconciled.sentence);
  EXPECT_EQ(reconciled.execution->state, c.state);
  EXPECT_EQ(reconciled.sentence, describe_reconciled_state(c.state));
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(mrr_->writes_applied(), c.writes_applied);
  const auto closing = service_->accepted(c.closing);
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(pending_count(), 0u);
  if (c.state == ExecutionState::TerminalObservedAfterUnknown) {
    auto reply = service_->recorded_reply(c.closing, closing.front().request_id);
    ASSERT_TRUE(reply.has_value());
    EXPECT_NE(reply->find("\"observation_kind\":\"before_observed\""), std::string::npos);
  }
  // Wherever the listing read back at its old price, History says so.
  const OpenExecutionSummary summary = summarise_open_execution(*reconciled.execution);
  EXPECT_EQ(summary.kept_old_price, c.state != ExecutionState::TerminalSettled);
  bool terminal = false;
  const auto row = format_execution_block(summary, terminal);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->detail.find("MiningRigRentals kept the old price.") != std::string::npos,
            c.state != ExecutionState::TerminalSettled)
      << row->detail;
}

// MRR refuses the one item of the batch with its own reason: the write is
// MRR's definite refusal, settled as not applied after one readback, and
// never sent again.
TEST_F(ListingDispatch, ARefusedBatchItemSettlesAsNotAppliedAndIsNotResent) {
  bw::testing::FakeMrrModes modes;
  modes.refuse_batch_item = "Price below the minimum for this algorithm";
  mrr_->set_modes(modes);
  std::string execution_id;
  const OpenExecutionReconcile reconciled = apply_and_reconcile(execution_id);
  ASSERT_EQ(reconciled.kind, OpenExecutionReconcileKind::Closed)
      << (reconciled.failure ? why(ListingSendResult<int>{Err{*reconciled.failure}}) : reconciled.sentence);
  EXPECT_EQ(reconciled.execution->state, ExecutionState::TerminalAttemptedNotApplied);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(mrr_->writes_applied(), 0u);
  EXPECT_EQ(service_->accepted("pricing_attempt_not_applied").size(), 1u);
  EXPECT_EQ(pending_count(), 0u);
  EXPECT_TRUE(summarise_open_execution(*reconciled.execution).kept_old_price);
}

INSTANTIATE_TEST_SUITE_P(ListingDispatch, WriteAnswers, ::testing::ValuesIn(kWriteAnswers),
                         [](const ::testing::TestParamInfo<WriteAnswer>& p) { return std::string(p.param.what); });

// What the readback may find that is neither the listing before nor the one
// expected after the change.
class ReadbackFindings : public ListingDispatch {
 protected:
  // Rig 42 as MRR holds it, at `price` and `minhours`.
  Json rig_at(const std::string& price, int minhours = 3) const {
    Json rig = bw::testing::FakeMrr::sample_rig("42", mrr_->account().owner);
    rig["price"]["BTC"]["autoprice"] = false;
    rig["price"]["BTC"]["price"] = price;
    rig["hashrate"]["advertised"]["hash"] = "100.5";
    rig["minhours"] = minhours;
    return rig;
  }

  // While the readback waits out the write's pacing, someone else sets the
  // listing to `rig`.
  void changed_before_readback(Json rig) {
    readback_wait_ = bw::testing::scripted_pacing_wait(
        [this, rig = std::move(rig), done = false](std::uint64_t seconds) mutable {
          advance(seconds);
          if (!done) mrr_->put_rig(rig);
          done = true;
          return true;
        });
    access_->pacing_wait = readback_wait_.get();
  }

  std::size_t rig_reads() const {
    std::size_t n = 0;
    for (const auto& r : mrr_->requests()) n += r.target.find("/rig/42") != std::string::npos ? 1u : 0u;
    return n;
  }

  std::size_t closings() const {
    return service_->accepted(kOpSettle).size() + service_->accepted(kOpAttemptNotApplied).size() +
           service_->accepted(kOpObservedAfterUnknown).size();
  }
};

TEST_F(ReadbackFindings, AThirdStateAfterAnUnknownWriteIsObservedAfterUnknown) {
  mrr_->fail_next(FakeMrrFault::Status500, "", "/rig/batch");
  changed_before_readback(rig_at("0.00033"));
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_TRUE(done.ok()) << why(done);
  EXPECT_EQ(done->state, ExecutionState::TerminalObservedAfterUnknown);
  EXPECT_EQ(service_->accepted(kOpObservedAfterUnknown).size(), 1u);
  EXPECT_EQ(closings(), 1u);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(pending_count(), 0u);
}

// MRR confirmed the write, yet the listing read once the authority ran out
// shows a third price: changed since, it can never match. That reading
// closes the execution as observed after an unknown outcome, once, and
// nothing is written again.
TEST_F(ReadbackFindings, AThirdStateAfterAnAppliedWriteIsClosedFromTheListingAndNeverResent) {
  changed_before_readback(rig_at("0.00033"));
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_TRUE(done.ok()) << why(done);
  EXPECT_EQ(done->state, ExecutionState::TerminalObservedAfterUnknown);
  EXPECT_EQ(service_->accepted(kOpObservedAfterUnknown).size(), 1u);
  EXPECT_EQ(closings(), 1u);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(pending_count(), 0u);
}

// The same after a restart, read while the change's authority still runs:
// the wait names what the listing shows and when it is read again, never
// the clock; once the authority has run out one readback closes it, in
// words that say what MRR accepted and what the listing shows.
TEST_F(ReadbackFindings, AnAppliedWriteReadAtAThirdPriceWaitsForItsAuthorityThenSaysWhatHappened) {
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());  // closed during the readback's pacing wait
  const std::string id = permitted->execution.execution_id;
  ASSERT_EQ(state_of(id), ExecutionState::ReadbackRecorded);
  mrr_->put_rig(rig_at("0.00033"));
  // Only the nonce store's pacing has passed; the wall clock still lies
  // within the change's authority.
  clock_.advance_seconds(static_cast<double>(done.error().retry_after().value_or(0) + 1));

  auto early = reconcile_open_execution_once(handle(), *session_, *access_, backoff_, 1000);
  ASSERT_TRUE(early.ok());
  ASSERT_EQ(early->kind, OpenExecutionReconcileKind::Failed) << early->sentence;
  EXPECT_TRUE(early->sentence.starts_with("Rig 42's listing shows 0.00033 BTC, neither the price before the change"))
      << early->sentence;
  // What the listing shows, with no guess at who moved it.
  EXPECT_NE(early->sentence.find(std::string(" nor the one sent (") + kCandidate +
                                 "). It is read again once the change's authority has run out, at "),
            std::string::npos)
      << early->sentence;
  EXPECT_EQ(early->sentence.find("clock"), std::string::npos) << early->sentence;
  EXPECT_EQ(closings(), 0u);
  const std::uint64_t wait = early->failure->retry_after().value_or(0);
  ASSERT_GT(wait, 0u);

  advance(wait + 1);
  wait_out_pacing();  // the next readback's own pacing
  auto closed = reconcile_open_execution_once(handle(), *session_, *access_, backoff_, 1000 + wait + 1);
  ASSERT_TRUE(closed.ok());
  ASSERT_EQ(closed->kind, OpenExecutionReconcileKind::Closed) << closed->sentence;
  EXPECT_EQ(closed->execution->state, ExecutionState::TerminalObservedAfterUnknown);
  EXPECT_EQ(closed->sentence,
            std::string("MiningRigRentals accepted the change of rig 42 to ") + kCandidate +
                " BTC, but its listing read back later shows 0.00033 BTC instead. The change was closed from what "
                "the listing shows; nothing was sent again.");
  EXPECT_EQ(service_->accepted(kOpObservedAfterUnknown).size(), 1u);
  EXPECT_EQ(batches(), 1u);
}

TEST_F(ReadbackFindings, TwoViewsThatDisagreeAreReadAgainLater) {
  wait_out_pacing();
  // The rig by id disagrees with the owner's rig list on the minimum hours.
  mrr_->reply_next_with(Json{{"success", true}, {"data", Json::array({rig_at(kCandidate, 5)})}}.dump(), "/rig/42");
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ListingSendFailureKind::Readback) << why(done);
  const std::string& id = permitted->execution.execution_id;
  EXPECT_EQ(state_of(id), ExecutionState::ReadbackRecorded);
  EXPECT_EQ(closings(), 0u);

  // The next attempt reads both views again and settles.
  RecoveryBackoff backoff;
  auto reconciled = reconcile_open_execution_once(handle(), *session_, *access_, backoff, 1000);
  ASSERT_TRUE(reconciled.ok());
  ASSERT_EQ(reconciled->kind, OpenExecutionReconcileKind::Closed)
      << (reconciled->failure ? why(ListingSendResult<int>{Err{*reconciled->failure}}) : reconciled->sentence);
  EXPECT_EQ(reconciled->execution->state, ExecutionState::TerminalSettled);
  EXPECT_EQ(batches(), 1u);
  EXPECT_EQ(rig_reads(), 2u);
  EXPECT_EQ(service_->accepted(kOpSettle).size(), 1u);
}

TEST_F(ListingDispatch, AClaimTheServiceRefusesStopsBeforeTheWrite) {
  service_->fail_next(kOpClaim, bw::testing::ServiceFault::refusal(503, "control_unavailable", "20"));
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ListingSendFailureKind::Exchange);
  EXPECT_EQ(state_of(permitted->execution.execution_id), ExecutionState::ClaimStarted);
  EXPECT_EQ(pending_count(), 1u);  // the claim, kept for its recovery
  EXPECT_EQ(batches(), 0u);
}

TEST_F(ListingDispatch, WithoutAdmittedStorageNothingIsWritten) {
  auto permitted = permit();
  ASSERT_TRUE(permitted.ok()) << why(permitted);
  const std::uint64_t before = generation();
  access_->nonce_store_path.reset();
  auto done = dispatch(*permitted);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().kind, ListingSendFailureKind::LocalState);
  EXPECT_EQ(generation(), before);
  EXPECT_TRUE(mrr_->requests().empty());
}

}  // namespace
}  // namespace bw::apply_test
