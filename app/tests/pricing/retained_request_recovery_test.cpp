// The owner-facing recovery of a retained signed pricing request against the
// fake service on a real profile: each way it stops has its own sentence,
// and a failed retry is paced.

#include "app/pricing/retained_request_recovery.h"

#include <gtest/gtest.h>

#include <string>

#include "app/pricing/recovery_backoff.h"
#include "app/tests/pricing/service_profile_fixture.h"
#include "core/protocol/service_identity.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {
namespace {

using testing::ServiceFault;
using testing::ServiceFaultKind;

// The fixture's tests run recover_listing_update and compare the text it returns, which is the
// verified reply on success and a sentence for the owner on failure. They start from a challenge
// whose reply was dropped and change one condition at a time: the session, the request, the
// service's answer or the stored history. RecoveryBackoff is tested by itself with plain numbers
// for time, without a profile or service.
class RequestRecovery : public pricing_service_test::ServiceProfile {
 protected:
  Pending retained() {
    service_->fail_next("pricing_challenge", ServiceFault::of(ServiceFaultKind::RecordThenDrop));
    Pending request = challenge();
    EXPECT_FALSE(retain_pending_pricing_request(*handle_, *client_, request).ok());
    return request;
  }
  PricingStepResult<std::string> recover(const Pending& p, bool with_session = true) {
    RecoverySession session{*client_, testing::installation_signer(), random_, keys_,
                            worker_clock_};
    // A null session pointer stands for an account that is not signed in.
    return recover_listing_update(*handle_, with_session ? &session : nullptr, p);
  }
  static std::string sentence(const PricingStepResult<std::string>& r) {
    EXPECT_FALSE(r.ok());
    // An unexpected success gives an empty string, so error() is not read on a good result and the
    // comparison fails as well.
    return r.ok() ? std::string() : r.error().message;
  }
};

TEST_F(RequestRecovery, ARetainedPlainRequestEndsWithTheStoredVerifiedReply) {
  const Pending original = retained();
  auto text = recover(original);
  ASSERT_TRUE(text.ok()) << text.error().message;
  EXPECT_EQ(stored_reply(original), *text);
  EXPECT_EQ(service_->accepted("pricing_challenge").size(), 1u);
  EXPECT_EQ(service_->accepted("pricing_recover").size(), 1u);
}

TEST_F(RequestRecovery, EachStopHasItsOwnSentence) {
  const Pending original = retained();
  EXPECT_EQ(sentence(recover(original, false)), kRecoveryNeedsSession);

  Pending resigned = original;
  // The replacement differs from the old character whatever that was: A becomes B, anything else
  // becomes A.
  resigned.signature[0] = resigned.signature[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(sentence(recover(resigned)), "The retained pricing request changed.");
  EXPECT_EQ(sentence(recover(challenge())), "The retained pricing request is missing.");
  Pending listing = challenge();
  // This challenge was not stored either, yet the answer is not the one for a missing request: the
  // listing protocol is judged before the lookup.
  listing.listing_protocol = std::string(kListingUpdateProtocol);
  EXPECT_EQ(sentence(recover(listing)), kListingUpdateUnresolved);
  EXPECT_TRUE(service_->accepted("pricing_recover").empty());

  service_->fail_next("pricing_recover", ServiceFault::refusal(503, "control_unavailable"));
  EXPECT_EQ(sentence(recover(original)), "The retained pricing recovery remains pending.");
  ASSERT_TRUE(recover(original).ok());  // the stored recovery, sent again

  // A second recovery beside the completed one is a conflict.
  auto extra = sign_pricing_recover_request(testing::installation_signer(), random_,
                                            pricing_service_test::kNow, original);
  ASSERT_TRUE(extra.ok());
  // The generation is read afresh because the earlier steps have written to the profile.
  ASSERT_TRUE(record_pricing_request(*handle_, generation(*handle_), *extra).ok());
  EXPECT_EQ(sentence(recover(original)), "Conflicting pricing recovery history was retained.");
  // The two are the refused recovery and its repeat; the conflict stops the last call before it
  // sends.
  EXPECT_EQ(service_->accepted("pricing_recover").size(), 2u);
}

TEST(RecoveryBackoff, DoublesFromTenToThreeHundredUnlessTheReplySaysWhen) {
  RecoveryBackoff backoff;
  EXPECT_TRUE(backoff.may_attempt(0));
  struct Step {
    std::optional<std::uint64_t> retry_after;
    std::uint64_t wait;
  };
  // A wait named by the reply is used as given and leaves the doubling where it stood: 10, 20,
  // then 42 as told, then 40 and not 84. After 160 the next would be 320, which is capped at 300.
  const Step steps[] = {{std::nullopt, 10}, {std::nullopt, 20}, {42, 42},           {std::nullopt, 40},
                        {std::nullopt, 80}, {std::nullopt, 160}, {std::nullopt, 300}, {std::nullopt, 300}};
  std::uint64_t now = 1000;
  for (const Step& s : steps) {
    EXPECT_EQ(backoff.record_failure(now, s.retry_after), s.wait);
    // The wait's end is inclusive: a failure at 1000 with a wait of 10 refuses 1009 and allows
    // 1010.
    EXPECT_FALSE(backoff.may_attempt(now + s.wait - 1));
    EXPECT_TRUE(backoff.may_attempt(now + s.wait));
    now += s.wait;
  }
  backoff.record_success();
  EXPECT_TRUE(backoff.may_attempt(now));
  // Success clears the doubling, so the next failure waits 10 again and not 300.
  EXPECT_EQ(backoff.record_failure(now, std::nullopt), 10u);
}

}  // namespace
}  // namespace bw
