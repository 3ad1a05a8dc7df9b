// The session check-in client's capability rule, status cell and re-check
// mark, against real check-ins with the fake service.

#include "app/account/session/session_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/account/checkin_service_fixture.h"
#include "core/protocol/service_identity.h"
#include "testing/test_keys.h"
#include "app/tests/account/session/session_client_support.h"
#include "app/tests/common/signed_exchange_support.h"

namespace bw {
namespace {

using account_test::CheckinServiceFixture;
using testing::ServiceFault;

TEST(SessionCapabilitySet, SizeLengthAndAsciiRules) {
  struct Case {
    const char* name;
    std::vector<std::string> set;
    bool valid;
  };
  // The limits are tested from both sides: 16 texts and 128 bytes pass, 17 texts and 129 bytes do
  // not. The 16 texts are equal, so duplicates are allowed. The last row is short enough but has
  // two bytes outside ASCII.
  const std::vector<Case> cases = {
      {"one", {std::string(kCheckinCapability)}, true},
      {"16 of 128 bytes", std::vector<std::string>(16, std::string(128, 'a')), true},
      {"empty set", {}, false},
      {"17 texts", std::vector<std::string>(17, "a"), false},
      {"empty text", {"a", ""}, false},
      {"129 bytes", {std::string(129, 'a')}, false},
      {"not ascii", {"caf\xc3\xa9"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_capability_set(c.set), c.valid);
  }
}

class SessionClientTest : public CheckinServiceFixture {
 protected:
  // Goes through create_checkin_client so that the capability rule applies, and turns a refusal
  // into a null pointer the tests can compare. The default set holds the one check-in capability.
  std::unique_ptr<SessionCheckinClient> make_client(std::vector<std::string> capabilities = {
                                                        std::string(kCheckinCapability)}) {
    auto made = create_checkin_client(testing::installation_signer(), std::move(capabilities),
                                      service_trusted_key_set(testing::service_key().public_key()),
                                      std::string(kServiceIssuer), *api_);
    if (!made) return nullptr;
    return std::move(*made);
  }
  SignedExchangeResult<VerifiedCheckinReply> check_in(SessionCheckinClient& client) {
    return client.check_in(closed_, *clock_, random_, std::nullopt);
  }

  // Shared by the check-ins of a test; once set to true, a check-in fails as stopped.
  std::atomic<bool> closed_{false};
};

TEST_F(SessionClientTest, CreationRefusesABadCapabilitySet) {
  // 17 texts is one over the limit, and the second call shows that the other arguments are
  // acceptable.
  EXPECT_EQ(make_client(std::vector<std::string>(17, "a")), nullptr);
  EXPECT_NE(make_client(), nullptr);
}

TEST_F(SessionClientTest, StatusFollowsEachCheckin) {
  auto client = make_client();
  ASSERT_NE(client, nullptr);
  // Creating a client sends nothing and leaves its status at this starting value.
  EXPECT_EQ(client->read_status().status, kSessionNoCheckinYet);

  ASSERT_TRUE(check_in(*client));
  EXPECT_EQ(client->read_status().status, kSessionCheckedIn);
  EXPECT_TRUE(client->checked_in());

  // The text 30 is the retry-after the service sends, and it must come back as the number 30 in
  // the stored failure.
  service_->fail_next("session_checkin", ServiceFault::refusal(503, "control_busy", "30"));
  const auto failed = check_in(*client);
  ASSERT_FALSE(failed);
  // The record is a copy taken after the failed check-in, and it must have replaced the checked-in
  // status.
  const SessionStatusRecord record = client->read_status();
  EXPECT_EQ(record.status, 0);  // Unavailable
  ASSERT_TRUE(record.failure);
  EXPECT_EQ(record.failure->transport.retry_after_seconds, 30u);

  // The service has no fault set at this point, so the flag alone causes the failure.
  closed_.store(true);
  EXPECT_FALSE(check_in(*client));
  EXPECT_EQ(client->read_status().status, 8);  // Stopped
}

TEST_F(SessionClientTest, AHeldLockIsBusyAndLeavesTheCellUnchanged) {
  auto client = make_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(check_in(*client));
  // Counted after the first good check-in, so that a later request would show as a higher number.
  const std::size_t sent = service_->log().size();
  {
    auto taken = client->exchange_lock().try_take();
    ASSERT_TRUE(taken);
    // Keeps the exchange lock taken until the block ends, so the check-in inside it finds the lock
    // in use.
    ExchangeLock::Held held(*taken);
    const auto busy = check_in(*client);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, SignedExchangeErrorKind::Busy);
  }
  // Busy says nothing about the session, so the result of the check-in before it stays readable.
  EXPECT_EQ(client->read_status().status, kSessionCheckedIn);
  EXPECT_EQ(service_->log().size(), sent);
}

TEST_F(SessionClientTest, ABrokenLockRetiresTheClientForGood) {
  auto client = make_client();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(check_in(*client));
  const std::size_t sent = service_->log().size();
  // Done after a good check-in, so the client had a working session to lose.
  break_exchange_lock(client->exchange_lock());

  const auto first = check_in(*client);
  ASSERT_FALSE(first);
  // The first call meets the broken lock and reports the local state; later calls get Stopped
  // instead, because the client is by then marked for a re-check.
  EXPECT_EQ(first.error().kind, SignedExchangeErrorKind::InvalidLocalState);
  // Repeated to show that neither reading the status nor a further attempt clears the mark.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(client->read_status().status, kSessionNeedsRecheck);
    const auto later = check_in(*client);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind, SignedExchangeErrorKind::Stopped);
  }
  // Neither the first failure nor the later ones reached the service.
  EXPECT_EQ(service_->log().size(), sent);
}

TEST_F(SessionClientTest, APoisonedStatusLockReadsAsLocalStateAndIgnoresWrites) {
  auto client = make_client();
  ASSERT_NE(client, nullptr);
  // Sets the flag that a holder failing midway would leave, without needing a real failure.
  SessionCheckinClientTestPeer::poison_status(*client);
  // Writes a good status on purpose: if it got through, the two checks below would see a
  // checked-in client.
  client->set_status({kSessionCheckedIn, std::nullopt});
  EXPECT_EQ(client->read_status().status, 6);
  EXPECT_FALSE(client->checked_in());
}

}  // namespace
}  // namespace bw
