// A retained signed pricing request's reply, recovered against the fake
// service on a real profile: the original is never sent again, a recovery
// request is stored before it is sent and resent byte for byte, and both
// rows end with the same verified reply.

#include "app/pricing/retained_reply_recovery.h"

#include <gtest/gtest.h>

#include <string>

#include "app/pricing/retained_exchange.h"
#include "app/tests/pricing/service_profile_fixture.h"
#include "core/listing_update/stage_names.h"

namespace bw {
namespace {

using testing::ServiceFault;
using testing::ServiceFaultKind;

// Each test drives recover_retained_reply over a challenge that was stored and sent but got no
// reply, then compares what the service accepted with what the profile still lists as pending. The
// helpers share the base fixture's profile, client, keys, clock and random source. retained() has
// to run before recover() for there to be a stored original to recover. The counts carry the
// proof: one accepted challenge means the original was not sent twice.
class ReplyRecovery : public pricing_service_test::ServiceProfile {
 protected:
  // A challenge the service recorded but whose reply was lost.
  Pending retained() {
    // The fault applies to the next challenge, so it is set before the request goes out.
    service_->fail_next("pricing_challenge", ServiceFault::of(ServiceFaultKind::RecordThenDrop));
    Pending request = challenge();
    // A gtest ASSERT needs a void function; EXPECT lets this one still return the request.
    EXPECT_FALSE(retain_pending_pricing_request(*handle_, *client_, request).ok());
    return request;
  }
  RecoveryResult<VerifiedPricingReply> recover(const Pending& original) {
    // A new session is built for each call, so a repeated recovery has to find its earlier request
    // in the profile, not in the session.
    RecoverySession session{*client_, testing::installation_signer(), random_, keys_,
                            worker_clock_};
    return recover_retained_reply(*handle_, session, original);
  }
  std::size_t pending_count() {
    auto pending = list_pending_pricing_requests(*handle_);
    EXPECT_TRUE(pending.ok());
    // A failed listing has already failed the test above; the 0 only gives the caller a value.
    return pending.ok() ? pending->size() : 0;
  }
};

TEST(ReplyRecoveryOperation, EachOriginalTakesItsOwnRecovery) {
  // Four operations have a recovery of their own; challenge, permit and not-sent share kOpRecover.
  const std::pair<std::string_view, std::string_view> table[] = {
      {kOpClaim, kOpClaimRecover},
      {kOpSettle, kOpSettlementRecover},
      {kOpAttemptNotApplied, kOpAttemptNotAppliedRecover},
      {kOpObservedAfterUnknown, kOpObservedAfterUnknownRecover},
      {kOpChallenge, kOpRecover},
      {kOpPermit, kOpRecover},
      {kOpNotSent, kOpRecover},
  };
  for (const auto& [original, recovery] : table) EXPECT_EQ(recovery_operation_for(original), recovery);
}

TEST_F(ReplyRecovery, ALostReplyIsRecoveredWithoutSendingTheOriginalAgain) {
  const Pending original = retained();
  auto reply = recover(original);
  ASSERT_TRUE(reply.ok()) << static_cast<int>(reply.error().kind);
  // The one accepted challenge is the send made in retained(): the service recorded it although
  // its reply was dropped.
  EXPECT_EQ(service_->accepted("pricing_challenge").size(), 1u);
  const auto recoveries = service_->accepted("pricing_recover");
  ASSERT_EQ(recoveries.size(), 1u);
  EXPECT_EQ(stored_reply(original), reply->text);
  // The recovery's row is found by the request id the service saw. The first value() unwraps the
  // read, the second the optional row.
  EXPECT_EQ(stored_reply(read_pending_pricing_request(*handle_, recoveries[0].request_id)
                             .value()
                             .value()),
            reply->text);
  EXPECT_EQ(pending_count(), 0u);

  // Asked again, the completed recovery answers; nothing is sent.
  auto again = recover(original);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->text, reply->text);
  EXPECT_EQ(service_->accepted("pricing_recover").size(), 1u);
}

TEST_F(ReplyRecovery, AFailedRecoveryIsResentByteForByteNeverRebuilt) {
  const Pending original = retained();
  service_->fail_next("pricing_recover", ServiceFault::refusal(503, "control_unavailable"));
  auto failed = recover(original);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, RecoveryFailureKind::Exchange);
  EXPECT_EQ(pending_count(), 2u);  // the original and its stored recovery

  auto reply = recover(original);
  ASSERT_TRUE(reply.ok()) << static_cast<int>(reply.error().kind);
  const auto sent = service_->accepted("pricing_recover");
  // The request refused with 503 counts as accepted too, so the refused send and its repeat make
  // two.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(service_->accepted("pricing_challenge").size(), 1u);
  EXPECT_EQ(stored_reply(original), reply->text);
  EXPECT_EQ(pending_count(), 0u);
}

TEST_F(ReplyRecovery, ARequestThatIsNotTheStoredOneIsLeftAlone) {
  const Pending original = retained();
  const Pending changed = [&] {
    Pending p = original;
    // Only the expected values differ here; the request itself is unchanged, so a match on the
    // request alone would not be enough.
    p.expected["extra"] = 1;
    return p;
  }();
  const Pending unknown = challenge();  // never stored
  for (const Pending* p : {&changed, &unknown}) {
    auto result = recover(*p);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, RecoveryFailureKind::LocalState);
  }
  EXPECT_TRUE(service_->accepted("pricing_recover").empty());
  // The one pending row is the original: neither refused call completed it or stored a recovery
  // beside it.
  EXPECT_EQ(pending_count(), 1u);
}

}  // namespace
}  // namespace bw
