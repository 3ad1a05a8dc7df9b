// The signed single-rig Review on a real profile against the fake maker's
// service: the order of the service calls, every request stored before it
// is sent, the audit rows, the outcome read from the recommendation, and a
// service failure that leaves the exact request retained for the next
// Review to recover.

#include "app/pricing/review/signed_review.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/pricing/economics_sync.h"
#include "app/pricing/policy_controls.h"
#include "app/pricing/review/retained_request_gates.h"
#include "app/pricing/review/reviewable_rig.h"
#include "app/pricing/review_support.h"
#include "app/tests/pricing/review/review_fixture.h"
#include "core/pricing/pricing_requests.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/automation/handle_automation_reads.h"
#include "profile/operations/automation/automation_writes.h"
#include "profile/price_journal/archive/sealed_byte_packing.h"

namespace bw {
namespace {

using review_test::ReviewProfile;
using testing::ServiceFault;
using testing::ServiceFaultKind;
using ReviewCalls = std::vector<std::string>;

// A Review that still has to save the economics makes these five calls in this order. Once they
// are acknowledged, economics_put drops out and four calls remain.
const ReviewCalls kFullReview = {"economics_get", "economics_put", "premium_open", "pricing_challenge",
                                 "pricing_recommend"};

class SignedReviewTest : public ReviewProfile {};

TEST_F(SignedReviewTest, ACandidateIsStoredWithItsAuditRowsAndNoRequestLeftPending) {
  save_controls({"123456"});
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ReviewOutcomeKind::Candidate);
  EXPECT_EQ(outcome->candidate_price, "0.00012");
  EXPECT_EQ(outcome->rig_id, "123456");
  EXPECT_EQ(outcome->currency, "BTC");
  EXPECT_EQ(outcome->retry_after_seconds, 30U);
  EXPECT_EQ(outcome->reason_text, "within_policy");
  EXPECT_GT(outcome->expires_at, review_test::kNow);
  ASSERT_TRUE(outcome->request_id.has_value());
  EXPECT_EQ(calls(), kFullReview);
  EXPECT_TRUE(pending().empty());

  // The review row carries the exact recommendation request and reply.
  auto stored = load_automation_review(handle(), *outcome->request_id);
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored->reply.has_value());
  // The outcome's request id is that of the pricing_recommend request, not of the challenge before
  // it. The same id finds the review row in the profile and the reply in the service's record.
  const auto recommends = service_->accepted("pricing_recommend");
  ASSERT_EQ(recommends.size(), 1U);
  EXPECT_EQ(recommends[0].request_id, *outcome->request_id);
  const auto reply = service_->recorded_reply(*outcome->request_id);
  ASSERT_TRUE(reply.has_value());
  // The stored document is a run of bytes, so it is turned into a string and compared whole. A
  // reply that was parsed and written out again with other spacing or member order would fail
  // here.
  EXPECT_EQ(std::string(stored->reply->document.begin(), stored->reply->document.end()), *reply);

  // Economics are acknowledged now: a second Review only reads them.
  auto again = review();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->kind, ReviewOutcomeKind::Candidate);
  // Each Review signs its own recommendation request, so the id differs even though nothing else
  // about the rig has changed.
  EXPECT_NE(again->request_id, outcome->request_id);
  // Five calls from the first Review and four from the second make nine: economics_get,
  // premium_open, pricing_challenge and pricing_recommend, without the put.
  EXPECT_EQ(calls().size(), kFullReview.size() + 4);
}

TEST_F(SignedReviewTest, TheRecommendationDecidesTheOutcome) {
  struct Case {
    std::string decision;
    std::string reason;
    ReviewOutcomeKind kind;
    bool candidate;
  };
  // The decision word alone does not settle the kind. Both holds carry the same word, yet
  // market_incomplete gives MarketWait and local_cooldown gives Held. A denial with a code the
  // program does not know must also end as Held, never as a candidate.
  const std::vector<Case> cases = {
      {"hold", "market_incomplete", ReviewOutcomeKind::MarketWait, false},
      {"hold", "local_cooldown", ReviewOutcomeKind::Held, false},
      {"denied", "some_new_code", ReviewOutcomeKind::Held, false},
      {"price", "within_policy", ReviewOutcomeKind::Candidate, true},
  };
  save_controls({"123456"});
  for (const Case& c : cases) {
    testing::PricingDecision decision;
    decision.decision = c.decision;
    decision.reason = c.reason;
    // The decision is scripted anew on each pass, before the Review that receives it, so one
    // profile and one set of controls serve all four cases.
    pricing_->decide_next(decision);
    auto outcome = review();
    ASSERT_TRUE(outcome.ok()) << c.reason;
    EXPECT_EQ(outcome->kind, c.kind) << c.reason;
    EXPECT_EQ(outcome->candidate_price.has_value(), c.candidate) << c.reason;
    // The reason text goes through describe_pricing_refusal even when a price passed; for
    // within_policy that gives back the code itself, as the test above expects.
    EXPECT_EQ(outcome->reason_text, describe_pricing_refusal(c.reason)) << c.reason;
    EXPECT_EQ(outcome->retry_after_seconds, 30U);
    // A completed exchange keeps its request id even when the answer is a hold. An exchange that
    // did not complete, as in the next test, gives none.
    EXPECT_TRUE(outcome->request_id.has_value()) << c.reason;
  }
  EXPECT_TRUE(pending().empty());
}

// A reply that fails its checks or never arrives leaves the exact request
// pending; the next Review recovers that very request instead of signing a
// new challenge, and the one after reviews again.
TEST_F(SignedReviewTest, AnIncompleteExchangeIsRetainedThenRecoveredByTheNextReview) {
  struct Case {
    const char* name;
    const char* operation;
    ServiceFault fault;
  };
  // The faults fall on both signed steps, because a failed recommendation leaves an open review
  // row as well as a pending request, while a failed challenge leaves only the request.
  const std::vector<Case> cases = {
      {"refusal", "pricing_challenge", ServiceFault::refusal(503, "control_unavailable", "5")},
      {"bad signature", "pricing_recommend", ServiceFault::of(ServiceFaultKind::BadSignature)},
      {"changed echo", "pricing_challenge", ServiceFault::change_member("rig_id", Json("999"))},
      {"oversize", "pricing_recommend", ServiceFault::oversize()},
      {"late reply", "pricing_challenge", ServiceFault::delay(600)},
      {"late recommendation", "pricing_recommend", ServiceFault::delay(600)},
  };
  save_controls({"123456"});
  ASSERT_TRUE(review().ok());  // economics acknowledged once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->fail_next(c.operation, c.fault);
    // The log length is taken before the failing Review so that the check below proves this Review
    // sent something. Without it, log.back() could be a request left from an earlier case.
    const std::size_t before = service_->log().size();
    auto failed = review();
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->kind, ReviewOutcomeKind::Held);
    EXPECT_EQ(failed->reason_text, kServiceDidNotComplete);
    // Without a request id there is no Review to apply, even though a request is still retained in
    // the profile.
    EXPECT_FALSE(failed->request_id.has_value());

    // Stored before it was sent: the pending row holds the bytes the service saw.
    const std::vector<Pending> left = pending();
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(pending_operation(left[0]), c.operation);
    const auto log = service_->log();
    ASSERT_GT(log.size(), before);
    EXPECT_EQ(log.back().request_id, pending_request_id(left[0]));
    // The sent body is parsed and compared with the stored request as JSON values, member by
    // member, with the request id checked separately above.
    EXPECT_EQ(Json::parse(log.back().body), left[0].request);
    // The operation is a plain C string, so it is wrapped in a string_view to compare the text; a
    // bare == would compare two pointers.
    if (std::string_view(c.operation) == "pricing_recommend") {
      // The review row was written before the recommendation went out.
      auto open_review = load_automation_review(handle(), std::string(pending_request_id(left[0])));
      ASSERT_TRUE(open_review.ok());
      // The row exists but holds no reply, which is how an interrupted recommendation differs from
      // a finished one in the profile.
      EXPECT_FALSE(open_review->reply.has_value());
    }

    // The challenges accepted so far are counted rather than expected to be none, since earlier
    // Reviews on this profile have sent their own. An unchanged count afterwards shows that the
    // recovery signed no new one.
    const std::size_t challenges = service_->accepted("pricing_challenge").size();
    auto recovered = review();
    ASSERT_TRUE(recovered.ok());
    EXPECT_EQ(recovered->kind, ReviewOutcomeKind::Held);
    EXPECT_EQ(recovered->reason_text, kRetainedRecoveredSentence);
    // The recovered outcome still names the rig and currency, though it gives neither a candidate
    // nor a request id to apply.
    EXPECT_EQ(recovered->rig_id, "123456");
    EXPECT_EQ(recovered->currency, "BTC");
    EXPECT_FALSE(recovered->request_id.has_value());
    EXPECT_EQ(service_->accepted("pricing_challenge").size(), challenges);
    EXPECT_EQ(service_->log().back().operation, "pricing_recover");
    EXPECT_TRUE(pending().empty());

    // Time moved on for the late reply; the service's clock stays ahead.
    auto fresh = review();
    // A full Review must succeed after each recovery. This proves the recovery left nothing that
    // blocks the profile, and it gives the next case a clean start.
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(fresh->kind, ReviewOutcomeKind::Candidate) << fresh->reason_text;
  }
}

// The page asks which rig Review would sign for with the very choice
// Review makes: the first complete bound whose context prepares, and
// none (the refresh the page then offers) when no rig's does.
TEST_F(SignedReviewTest, ThePagesRigChoiceIsReviewsOwn) {
  save_controls({"111", "222"});
  const ReviewEnvironment env = environment();
  auto policy = load_current_automation_policy(handle());
  ASSERT_TRUE(policy.ok() && policy->has_value());
  const struct {
    std::set<std::string> unpreparable;
    std::optional<std::string> chosen;
  } cases[] = {
      {{}, "111"},
      {{"111"}, "222"},
      {{"222"}, "111"},
      {{"111", "222"}, std::nullopt},
  };
  for (const auto& c : cases) {
    unpreparable_ = c.unpreparable;
    // The fixture notes each context that was asked for, so the list is emptied before every pass.
    prepared_.clear();
    const auto chosen = first_reviewable_rig(**policy, *env.session, *env.clock);
    // The choice is mapped to an optional rig id so that "no rig" compares with nullopt. With 111
    // unpreparable the answer is 222; with 222 unpreparable, 111 still comes first.
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->bound.rig_id) : std::nullopt, c.chosen);
    if (chosen) {
      EXPECT_EQ(chosen->context.rig_id, chosen->bound.rig_id);
    }
  }
  // Both unpreparable: Review holds with the sentence the page's refresh answers.
  auto held = review();
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(held->reason_text, kRefreshRigSentence);
  // The rig is chosen before the service is asked for anything, so not even economics_get is
  // logged.
  EXPECT_TRUE(calls().empty());
}

TEST_F(SignedReviewTest, RefusalsBeforeAnyPricingRequestSendNothingOfItsOwn) {
  // No saved controls.
  auto none = review();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->reason_text, kSavePricingControlsSentence);
  EXPECT_TRUE(calls().empty());

  // No rig whose provider context can be prepared.
  save_controls({"123456"});
  unpreparable_.insert("123456");
  auto unprepared = review();
  ASSERT_TRUE(unprepared.ok());
  EXPECT_EQ(unprepared->reason_text, kRefreshRigSentence);
  // No rig was chosen, so the outcome names none and a caller must not expect an id beside this
  // sentence.
  EXPECT_TRUE(unprepared->rig_id.empty());
  EXPECT_TRUE(calls().empty());

  // A stale generation is a conflict, not a sentence.
  auto stale = review_single_rig(handle(), environment(), generation() - 1);
  // The refusals above come back as an ok result holding a sentence. A generation that is one
  // behind comes back as an error, which the caller has to handle apart from them.
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().kind, StorageErrorKind::Profile);
  EXPECT_EQ(stale.error().profile.kind, ProfileErrorKind::Conflict);
  EXPECT_TRUE(calls().empty());
}

TEST_F(SignedReviewTest, TheFirstRigWhoseContextIsPreparedIsReviewed) {
  save_controls({"11", "22", "33"});
  unpreparable_.insert("11");
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->rig_id, "22") << outcome->reason_text;
  // The search stops at the first context that prepares: 11 fails, 22 succeeds and 33 is never
  // asked. Each entry is the rig and its currency.
  EXPECT_EQ(prepared_, (std::vector<std::string>{"11/BTC", "22/BTC"}));
}

TEST_F(SignedReviewTest, EconomicsThatCannotBeReadHoldTheReviewBeforeAnyChallenge) {
  save_controls({"123456"});
  service_->fail_next("economics_get", ServiceFault::refusal(503, "control_unavailable"));
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ReviewOutcomeKind::Held);
  EXPECT_EQ(outcome->reason_text, kEconomicsReadFailedSentence);
  // The list is compared whole, so a put after the failed read would fail the test as surely as a
  // challenge would.
  EXPECT_EQ(calls(), (ReviewCalls{"economics_get"}));
}

TEST_F(SignedReviewTest, APremiumScopeThatCannotBeOpenedStopsTheReview) {
  save_controls({"123456"});
  service_->fail_next("premium_open", ServiceFault::of(ServiceFaultKind::BadSignature));
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason_text, "The signed pricing scope could not be opened.");
  EXPECT_TRUE(service_->accepted("pricing_challenge").empty());
  // The scope is opened before the challenge is signed, so this failure leaves no pricing request
  // for a later Review to recover.
  EXPECT_TRUE(pending().empty());
}

TEST_F(SignedReviewTest, AChallengeWithoutATextIdIsIncompleteAfterItsRowIsCompleted) {
  save_controls({"123456"});
  // Only the type of the id is wrong, a number where text is needed. Unlike the changed rig_id
  // above, this does not leave the request pending: its row is completed first and the Review
  // stops afterwards.
  service_->fail_next("pricing_challenge", ServiceFault::change_member("challenge_id", Json(17)));
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason_text, "The signed pricing challenge is incomplete.");
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(service_->accepted("pricing_recommend").empty());
}

TEST_F(SignedReviewTest, NothingIsReconciledWithoutAnOpenExecution) {
  // Without any open execution the reconciliation is never asked.
  int reconciled = 0;
  // The callback counts through a reference to a local variable, so it may be called only while
  // this test runs.
  reconcile_ = [&](ProfileHandle&) -> PricingStepResult<std::string> {
    ++reconciled;
    return std::string("reconciled");
  };
  save_controls({"123456"});
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->kind, ReviewOutcomeKind::Candidate);
  EXPECT_EQ(reconciled, 0);
}

TEST_F(SignedReviewTest, TheCycleReviewsItsOwnRigAndCurrencyByExactCode) {
  save_controls({"123456"});
  auto policy = load_current_automation_policy(handle());
  ASSERT_TRUE(policy.ok() && policy->has_value());
  auto head = load_automation_head(handle());
  ASSERT_TRUE(head.ok());
  ASSERT_TRUE(enable_automation(handle(), generation(), static_cast<std::int64_t>(head->revision),
                                (*policy)->policy_digest, static_cast<std::int64_t>(review_test::kNow))
                  .ok());
  // The head is read again after automation is enabled, because the cycle start must carry the
  // revision and stop generation as they stand after that write.
  head = load_automation_head(handle());
  ASSERT_TRUE(head.ok());
  const CycleStart start{"cycle-1",
                         (*policy)->policy_digest,
                         (*policy)->scope_digest,
                         static_cast<std::int64_t>(head->revision),
                         static_cast<std::int64_t>(head->stop_generation),
                         static_cast<std::int64_t>(review_test::kNow)};
  ASSERT_TRUE(start_automation_cycle(handle(), generation(), start).ok());

  // Codes are stored in upper case and compared byte for byte.
  auto lower = run_signed_review(handle(), environment(), generation(), ReviewRigSelection{"123456", "btc"},
                                 std::string("cycle-1"));
  ASSERT_FALSE(lower.ok());
  // run_signed_review reports a refusal as an error with a message and an empty inner error. That
  // is how a caller tells a sentence for the owner from a storage failure.
  EXPECT_FALSE(lower.error().error.has_value());
  EXPECT_EQ(lower.error().message, kSaveScopeBoundsSentence);
  EXPECT_TRUE(calls().empty());

  // Another cycle than the open one finds earlier work open.
  auto other = run_signed_review(handle(), environment(), generation(), ReviewRigSelection{"123456", "BTC"},
                                 std::string("cycle-2"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, kEarlierWorkOpenSentence);

  auto reviewed = run_signed_review(handle(), environment(), generation(), ReviewRigSelection{"123456", "BTC"},
                                    std::string("cycle-1"));
  ASSERT_TRUE(reviewed.ok()) << reviewed.error().message;
  EXPECT_EQ(reviewed->kind, ReviewOutcomeKind::Candidate);
  // The whole log equals one full Review, economics_put included, so neither refused attempt above
  // sent anything or used up a step.
  EXPECT_EQ(calls(), kFullReview);
}

TEST_F(SignedReviewTest, AClockAtTheEpochIsUnavailable) {
  save_controls({"123456"});
  // Zero wall seconds count as no clock at all, so no challenge is signed with that time.
  worker_clock_.set_wall_seconds(0);
  auto outcome = review();
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome->reason_text, kClockUnavailableSentence);
  EXPECT_TRUE(service_->accepted("pricing_challenge").empty());
}

TEST_F(SignedReviewTest, TwoRetainedRequestsAreAmbiguous) {
  save_controls({"123456"});
  service_->fail_next("pricing_challenge", ServiceFault::delay(600));
  ASSERT_TRUE(review().ok());
  ASSERT_EQ(pending().size(), 1U);
  // A second challenge of the same rig left pending beside it.
  const Pending first = pending()[0];
  // The second request repeats the first one's binding and payload but is signed anew with fresh
  // random input, so it is a separate request. It is only recorded, never sent, which is enough to
  // leave two pending rows.
  auto second = sign_pricing_request(testing::installation_signer(), random_, review_test::kNow,
                                     "pricing_challenge", first.binding, first.request["payload"], Json::object());
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(record_pricing_request(handle(), generation(), *second).ok());

  auto found = find_retained_pricing_request(handle());
  // With two candidates the search must fail rather than pick one, since recovering either would
  // leave the other unanswered.
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().kind, StorageErrorKind::InvalidRequest);
  const std::size_t sent = service_->log().size();
  auto outcome = review();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, StorageErrorKind::InvalidRequest);
  // The Review returns the same error before any traffic: no recovery, no economics read and no
  // new challenge.
  EXPECT_EQ(service_->log().size(), sent);
}

}  // namespace
}  // namespace bw
