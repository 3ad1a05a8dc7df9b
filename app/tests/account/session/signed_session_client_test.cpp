// The account session's signed client follows the check-in road: made for
// the checked-in session and account, connected only while the account is
// verified, kept across ticks, replaced for another session and dropped when
// the session ends.

#include "app/account/session/signed_session_client.h"

#include <gtest/gtest.h>

#include "app/interfaces/no_profile_views.h"
#include "app/tests/account/checkin_service_fixture.h"
#include "app/tests/account/session/account_session_fixture.h"

namespace bw::account_test {
namespace {

class SignedSessionClient : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.clock = &clock_;
    state_.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    signed_in(true);
  }
  void signed_in(bool verified, std::string label = "acct-1") {
    state_.shared_status->update([&](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = verified;
      s.account_label = label;
    });
  }

  testing::FakeClock clock_;
  AccountState state_;
  std::unique_ptr<CheckinClient> checkin_ = test_checkin_client();
  SignedSessionClients clients_{std::make_shared<UnreachableService>()};
};

TEST_F(SignedSessionClient, FollowsTheCheckedInSession) {
  clients_.sync(state_, checkin_.get());
  ASSERT_TRUE(state_.client);
  const InstallationSigner& signer = testing::installation_signer();
  EXPECT_EQ(state_.client->session().session_id, signer.session_id());
  EXPECT_EQ(state_.client->session().activation_epoch, signer.activation_epoch());
  EXPECT_EQ(state_.client->session().account, "acct-1");
  EXPECT_EQ(state_.client->issuer(), std::string(kServiceIssuer));
  EXPECT_TRUE(is_session_connected(state_));

  // A retrying check-in disconnects the same client; success reconnects it.
  const SignedServiceClient* first = state_.client.get();
  signed_in(false);
  clients_.sync(state_, checkin_.get());
  EXPECT_EQ(state_.client.get(), first);
  EXPECT_FALSE(is_session_connected(state_));
  signed_in(true);
  clients_.sync(state_, checkin_.get());
  EXPECT_EQ(state_.client.get(), first);
  EXPECT_TRUE(is_session_connected(state_));

  // Another account is another client.
  signed_in(true, "acct-2");
  clients_.sync(state_, checkin_.get());
  ASSERT_TRUE(state_.client);
  EXPECT_EQ(state_.client->session().account, "acct-2");
}

TEST_F(SignedSessionClient, NoSessionNoClient) {
  clients_.sync(state_, checkin_.get());
  ASSERT_TRUE(state_.client);
  clients_.sync(state_, nullptr);  // the session ended
  EXPECT_FALSE(state_.client);

  state_.shared_status->update([](SharedStatus& s) { s.account_session = false; });
  clients_.sync(state_, checkin_.get());
  EXPECT_FALSE(state_.client);

  SignedSessionClients without_service{nullptr};
  signed_in(true);
  without_service.sync(state_, checkin_.get());
  EXPECT_FALSE(state_.client);
}

}  // namespace
}  // namespace bw::account_test
