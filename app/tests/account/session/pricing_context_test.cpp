// The pricing context of one rig from the account session: every member
// comes from the verification, the held snapshot and the lease of the
// session that checked in; any piece missing or of another session gives
// none, so the Review asks for a refresh instead of signing.

#include "app/account/session/pricing_context.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/interfaces/no_profile_views.h"
#include "app/tests/account/session/account_session_fixture.h"
#include "app/account/controller/rig_readiness.h"
#include "core/protocol/service_identity.h"

namespace bw::account_test {
namespace {

// The verification, the lease, the snapshot's scope and its listing all carry this id, so a change
// here moves them together.
constexpr const char* kPricedRig = "101";

// The members are public because the table's functions take the fixture by reference and alter its
// parts from outside.
class PricingContext : public ::testing::Test {
 public:
  // Builds a set of parts for which prepare succeeds. One test calls it again between cases, so it
  // must assign anew whatever a case may change.
  void SetUp() override {
    // Set before anything else, since the issue and expiry times below are worked out from now().
    clock_.set_wall_seconds(1'800'000'000);
    const InstallationSigner& signer = testing::installation_signer();
    state_.shared_status = std::make_shared<SharedStatusCell>(build_no_profile_account_view());
    state_.shared_status->update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct";
    });
    state_.clock = &clock_;
    // The session id and epoch come from the signer and the account is the one the lease and
    // snapshot name. A new object also undoes an earlier disconnect or reset.
    state_.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{signer.session_id(), "acct", signer.activation_epoch()}, signer, nullptr, keys_, clock_,
        "issuer");
    state_.client->set_session_connected(true);
    // The end is placed as if the verification had been issued 30 seconds ago, so it is part used
    // but still running.
    VerifiedRigContext verified{"acct", signer.session_id(), "grant", "user", signer.activation_epoch(),
                                now() - 30 + kVerificationLifetimeSeconds, {kPricedRig}, {kProof}, {}};
    // The 5 here is repeated as the lease's generation and in the snapshot's scope, and it is the
    // generation the finished context must report.
    verified.rigs.push_back(VerifiedRigEntry{kPricedRig, "", 5, now() - 10, 0});
    state_.verified_context = verified;
    LiveController live;
    live.lease.rig_id = kPricedRig;
    live.lease.account_id = "acct";
    live.lease.grant_id = "grant";
    live.lease.session_id = signer.session_id();
    live.lease.activation_epoch = signer.activation_epoch();
    live.lease.generation = 5;
    live.lease.expires_at = now() + 600;
    // The lease has two ends, one in wall time and one on the monotonic clock. Both are 600
    // seconds away here, so a case can run out one without the other.
    live.local_deadline = clock_.monotonic() + std::chrono::seconds(600);
    state_.live_controllers[kPricedRig] = live;

    session_.client = std::make_unique<SessionCheckinClient>(
        signer, std::vector<std::string>{std::string(kCheckinCapability)},
        service_trusted_key_set(testing::service_key().public_key()), std::string(kServiceIssuer), service_);
    // Marks the client as checked in by hand, because it is built on a service that cannot be
    // reached.
    session_.client->set_status({kSessionCheckedIn, std::nullopt});
    // Repeats the signer's session id and epoch, which ties this session to the signed client and
    // the lease above.
    session_.identity = {"startup-nonce", signer.session_id(), signer.activation_epoch()};
    HeldListingSnapshot held;
    ObservationReply& o = held.observation;
    o.issued_at = now();
    o.expires_at = now() + 300;
    o.account_id = "acct";
    o.provider = "miningrigrentals";
    o.provider_userid = "user";
    o.grant_id = "grant";
    o.context_id = "ctx";
    // A filler of 64 equal characters, which the first test expects back unchanged as the
    // observation digest.
    o.context_digest = std::string(64, 'd');
    o.scope = {RigScope{kPricedRig, 5, kProof}};
    Listing listing;
    listing.rig_id = kPricedRig;
    listing.online = true;
    listing.advertised = {"10", "TH"};
    listing.prices = {{"BTC", "0.0001", true, false, std::nullopt}};
    o.context.listings = {listing};
    // The held scope is copied from the observation, so the two agree from the start.
    held.scope = o.scope;
    held.adopted_at = clock_.monotonic();
    // The same 300 seconds as the observation's expires_at, but counted on the monotonic clock.
    held.fresh_until = clock_.monotonic() + std::chrono::seconds(300);
    session_.snapshot = std::move(held);
  }

  std::uint64_t now() const { return *clock_.unix_seconds(); }
  // The client id is the one input that does not come from the fixture's state, so a test can pass
  // an empty one.
  std::optional<PreparedPricingContext> prepare(std::string client_id = "client-desktop-0001") {
    PricingSessionParts parts{session_, state_, std::move(client_id)};
    return prepare_pricing_context(parts, kPricedRig, "BTC", now());
  }

  // Members are destroyed in reverse order, so the service, clock and keys outlive the state and
  // session whose clients were built with them. Keep them declared first.
  UnreachableService service_;
  testing::FakeClock clock_;
  TrustedKeySet keys_;
  AccountState state_;
  AccountSession session_;
};

TEST_F(PricingContext, EveryMemberComesFromTheSessionThatCheckedIn) {
  const auto context = prepare();
  ASSERT_TRUE(context.has_value());
  const InstallationSigner& signer = testing::installation_signer();
  EXPECT_EQ(context->account_id, "acct");
  EXPECT_EQ(context->client_id, "client-desktop-0001");
  EXPECT_EQ(context->session_id, signer.session_id());
  EXPECT_EQ(context->activation_epoch, signer.activation_epoch());
  EXPECT_EQ(context->startup_nonce, "startup-nonce");
  EXPECT_EQ(context->grant_id, "grant");
  EXPECT_EQ(context->provider_userid, "user");
  EXPECT_EQ(context->rig_id, kPricedRig);
  EXPECT_EQ(context->generation, 5u);
  EXPECT_EQ(context->proof_id, kProof);
  EXPECT_EQ(context->context_id, "ctx");
  EXPECT_EQ(context->observation_digest, std::string(64, 'd'));
  // Compares addresses: the context must point at the client held in the state and at that
  // client's own signer, not at equal ones.
  EXPECT_EQ(context->client, state_.client.get());
  EXPECT_EQ(context->signer, &state_.client->signer());
}

TEST_F(PricingContext, AnyMissingOrForeignPieceGivesNone) {
  // One piece is changed per case, so a refusal can be traced to it. In the local run-out case the
  // deadline equals the current monotonic time while expires_at is still 600 seconds ahead, so
  // reaching the deadline already counts as run out.
  const std::vector<std::pair<const char*, std::function<void(PricingContext&)>>> cases = {
      {"client disconnected", [](PricingContext& t) { t.state_.client->set_session_connected(false); }},
      {"no signed client", [](PricingContext& t) { t.state_.client.reset(); }},
      {"client of another account",
       [](PricingContext& t) {
         const InstallationSigner& signer = testing::installation_signer();
         // Only the account differs from the working client; the session id, epoch and signer stay
         // the same.
         t.state_.client = std::make_unique<SignedServiceClient>(
             SignedServiceSession{signer.session_id(), "other", signer.activation_epoch()}, signer, nullptr, t.keys_,
             t.clock_, "issuer");
         // Connected on purpose, so that the foreign account is the reason for the refusal and not
         // a missing connection.
         t.state_.client->set_session_connected(true);
       }},
      {"lease gone", [](PricingContext& t) { t.state_.live_controllers.clear(); }},
      {"lease run out locally",
       [](PricingContext& t) { t.state_.live_controllers.begin()->second.local_deadline = t.clock_.monotonic(); }},
      {"no verification", [](PricingContext& t) { t.state_.verified_context.reset(); }},
      {"no snapshot", [](PricingContext& t) { t.session_.snapshot.reset(); }},
      {"check-in not current", [](PricingContext& t) { t.session_.client->set_status({kSessionNoCheckinYet, {}}); }},
  };
  for (const auto& [name, change] : cases) {
    // Restores the complete set, or the change from the case before would still be there and hide
    // what this one does.
    SetUp();
    change(*this);
    EXPECT_FALSE(prepare().has_value()) << name;
  }
  // The last case left the check-in status not current, which alone gives none. Without this call
  // the empty client id would not be what is tested.
  SetUp();
  EXPECT_FALSE(prepare("").has_value()) << "no client identifier";
}

}  // namespace
}  // namespace bw::account_test
