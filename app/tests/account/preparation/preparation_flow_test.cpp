// The guided preparation of an exact rig scope: start, the signed names,
// the owner's confirmation, the controller steps, cancel and the renewal
// after a restart, on a stepped clock over the worker's own account state
// and account session, with the rig verification, the controller actions
// and the listing scans answered by the fixture.

#include "app/account/preparation/preparation_flow.h"

#include <gtest/gtest.h>

#include "app/account/preparation/preparation_scope.h"
#include "app/account/preparation/renewal_confirmation.h"
#include "app/account/controller/rig_readiness.h"
#include "app/tests/account/session/account_session_fixture.h"
#include "testing/fake_clock.h"
#include "app/tests/account/preparation/preparation_flow_support.h"

namespace bw {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;
using S = PreparationStage;
using Tag = PreparationNotice::Tag;

constexpr std::uint64_t kFlowNow = 1'800'000'000;
constexpr const char* kSession = testing::kTestSessionId;
constexpr std::uint64_t kEpoch = testing::kTestActivationEpoch;
constexpr const char* kGrant = "grant-1";

// A rig's row in the account view.
struct Row {
  const char* rig;
  std::uint8_t state = 0;
  std::optional<std::string> holder = std::nullopt;
  std::uint64_t lease_left = 0;  // seconds from now
};

class PreparationFlowTest : public ::testing::Test, protected PreparationSteps {
 protected:
  void SetUp() override {
    clock_.set_wall_seconds(static_cast<std::int64_t>(kFlowNow));
    account_.shared_status = std::make_shared<SharedStatusCell>();
    account_.clock = &clock_;
    sign_in("acct-1");
    session_.client = std::make_unique<SessionCheckinClient>(
        testing::installation_signer(), std::vector<std::string>{std::string(kCheckinCapability)}, keys_,
        std::string(kServiceIssuer), service_);
    session_.identity = {"startup-nonce", kSession, kEpoch};
    account_.shared_status->update([](SharedStatus& s) {
      s.account_session = true;
      s.account_verified = true;
      s.account_label = "acct-1";
    });
  }

  PreparationEnvironment env() { return {account_, session_, credentials_, *this}; }

  // A table's next case starts a flow of its own, with nothing verified or
  // controlled and no step's call left over.
  void start_a_new_flow() {
    flow_ = PreparationFlow{};
    account_.verified_context.reset();
    account_.live_controllers.clear();
    actions_.clear();
  }

  // The steps behind the flow, answered as the worker's would: a verified
  // rig verification is left in the account state with its names shown.
  PreparationVerification verify(bool renewal, const Ids& rigs) override {
    verifications_.push_back({renewal, rigs});
    PreparationVerification out;
    if (fail_kind_) {
      out.failure_kind = *fail_kind_;
      return out;
    }
    out.verified = signed_rigs(rigs, verified_account_);
    for (const std::string& rig : rigs) out.names.push_back({rig, "Rig " + rig, "sha256"});
    account_.verified_context = out.verified;
    account_.shared_status->update([&](SharedStatus& s) { s.rig_evidence = out.names; });
    return out;
  }
  void control(ControllerActionKind action, const std::string& rig, std::uint64_t generation) override {
    actions_.push_back(std::to_string(static_cast<int>(action)) + ":" + rig + ":" + std::to_string(generation));
    // Answered as the controller actions answer: their sentence, and a
    // renewal the service granted extends the lease.
    account_.shared_status->update([&](SharedStatus& s) { s.rig_control_message = control_message_; });
    if (action == ControllerActionKind::Renew && renewals_granted_) lease(rig, 3'600, generation + 1);
  }
  // Answered as the worker's: the request settles unless a test keeps it
  // open, and the shared list then holds what is still open.
  bool check_pending(const SavedControllerOperation& operation) override {
    checked_operations_.push_back(operation.rig_id);
    if (!pending_stays_open_) {
      account_.shared_status->update([](SharedStatus& s) { s.saved_controller_operations.clear(); });
    }
    return pending_stays_open_;
  }
  PreparationScan scan(const Ids&) override { return scan_; }
  std::optional<bool> pending_read() override { return pending_read_; }
  PreparationScan check_pending_read() override {
    ++read_checks_;
    return checked_read_;
  }
  // No saved controller history behind these flows.
  PriorLeaseRecord prior_lease(const std::string&) override { return {}; }

  VerifiedRigContext signed_rigs(const Ids& rigs, const std::string& account) const {
    VerifiedRigContext c;
    c.account_id = account;
    c.session_id = session_id_;
    c.grant_id = kGrant;
    c.activation_epoch = kEpoch;
    c.expires_at = *clock_.unix_seconds() + kVerificationLifetimeSeconds;
    for (const std::string& rig : rigs) {
      c.proof_rig_ids.push_back(rig);
      c.proof_ids.push_back("proof-" + rig);
      c.rigs.push_back({rig, "receipt-1", 5, 0, controller_state_});
    }
    return c;
  }

  // The account state as the worker fills it: the signed client of a
  // session of `account`, connected.
  void sign_in(const std::string& account) {
    account_.client = std::make_unique<SignedServiceClient>(SignedServiceSession{kSession, account, kEpoch},
                                                            testing::installation_signer(), nullptr, keys_, clock_,
                                                            std::string(kServiceIssuer));
    account_.client->set_session_connected(true);
  }
  // The account connection marked ready or not.
  void account_ready(bool ready) {
    account_.shared_status->update([&](SharedStatus& s) { s.account_verified = ready; });
  }
  // The account view's rows, replacing the earlier ones.
  void rows(const std::vector<Row>& given) {
    const std::uint64_t now = *clock_.unix_seconds();
    account_.shared_status->update([&](SharedStatus& s) {
      s.account_rig_rows.clear();
      for (const Row& r : given) s.account_rig_rows.push_back({r.rig, 5, now + r.lease_left, r.holder, r.state});
    });
  }
  // A lease this installation holds under the verified session.
  void lease(const std::string& rig, std::uint64_t seconds_left, std::uint64_t generation = 5) {
    LiveController live;
    live.lease.rig_id = rig;
    live.lease.account_id = "acct-1";
    live.lease.grant_id = kGrant;
    live.lease.session_id = kSession;
    live.lease.activation_epoch = kEpoch;
    live.lease.generation = generation;
    live.lease.expires_at = *clock_.unix_seconds() + seconds_left;
    live.local_deadline = clock_.monotonic() + std::chrono::seconds(seconds_left);
    account_.live_controllers[rig] = live;
  }
  // Every lease of the rigs current and the listing snapshot just adopted
  // for exactly them.
  void controlled(const Ids& rigs) {
    const std::uint64_t now = *clock_.unix_seconds();
    HeldListingSnapshot snapshot;
    snapshot.observation.issued_at = now;
    snapshot.observation.expires_at = now + 300;
    for (const std::string& rig : rigs) {
      lease(rig, 3'600);
      snapshot.scope.push_back(RigScope{rig, 5, "proof-" + rig});
    }
    snapshot.observation.scope = snapshot.scope;
    snapshot.adopted_at = clock_.monotonic();
    snapshot.fresh_until = clock_.monotonic() + 300s;
    session_.snapshot = std::move(snapshot);
  }
  const std::optional<VerifiedRigContext>& current() const { return account_.verified_context; }

  void pass(std::chrono::seconds by) {
    clock_.advance_monotonic(by);
    clock_.set_wall_seconds(static_cast<std::int64_t>(*clock_.unix_seconds()) + by.count());
  }
  void start(const Ids& rigs) { flow_.start(env(), rigs); }
  void step() { flow_.step(env(), flow_.preparation_sequence(), stop_); }
  void confirm(bool acknowledged = true) {
    flow_.confirm(env(), {flow_.state().scope_digest, flow_.preparation_sequence(), acknowledged});
  }
  // Started, signed names received and confirmed.
  void confirmed(const Ids& rigs) {
    start(rigs);
    step();
    confirm();
    ASSERT_EQ(flow_.state().stage, S::ProveOwnership);
  }
  std::string text() const { return account_.shared_status->copy()->status_text; }
  PreparationStatus shown() const { return account_.shared_status->copy()->preparation; }
  SharedStatus shared() const { return *account_.shared_status->copy(); }

  testing::FakeClock clock_;
  TrustedKeySet keys_ = service_trusted_key_set(testing::service_key().public_key());
  account_test::UnreachableService service_;
  AccountState account_;
  AccountSession session_;
  PreparationFlow flow_;
  std::atomic<bool> stop_{false};
  PreparationCredentials credentials_ = PreparationCredentials::Present;
  // What the rig verification signs.
  std::string verified_account_ = "acct-1";
  std::string session_id_ = kSession;
  std::uint8_t controller_state_ = 0;  // of every verified rig
  std::optional<std::uint8_t> fail_kind_;
  std::vector<std::pair<bool, Ids>> verifications_;
  PreparationScan scan_{1, 0};
  std::vector<std::string> actions_;
  bool renewals_granted_ = false;
  std::string control_message_;
  // An earlier provider read: none pending unless a test says so.
  std::optional<bool> pending_read_ = false;
  PreparationScan checked_read_{};
  int read_checks_ = 0;
  bool pending_stays_open_ = false;
  std::vector<std::string> checked_operations_;
};

TEST_F(PreparationFlowTest, StartNamesConfirmControlAndReady) {
  start({"10", "9", "10"});
  EXPECT_EQ(flow_.state().scope_rig_ids, (Ids{"9", "10"}));
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
  EXPECT_EQ(text(), kCheckingNamesText);
  EXPECT_EQ(shown().number, 1u);
  EXPECT_EQ(shown().state, 1u);
  EXPECT_EQ(shown().blocking_rig_ids, (Ids{"9", "10"}));
  EXPECT_EQ(shown().rig_ids, (Ids{"9", "10"}));  // the scope the window compares its choice with

  step();  // the signed names of exactly this scope, in names mode
  ASSERT_EQ(verifications_.size(), 1u);
  EXPECT_EQ(verifications_[0], (std::pair<bool, Ids>{false, {"9", "10"}}));
  EXPECT_EQ(text(), kReviewNamesText);
  EXPECT_EQ(shown().confirmation_text, digest_preparation_scope({"9", "10"}));
  // The names wait for the owner until they expire: no retry is pending, so none is shown.
  EXPECT_EQ(shown().retry_seconds, 0u);
  EXPECT_GT(flow_.state().deadline, clock_.monotonic());
  EXPECT_TRUE(shared().awaiting_confirmation);  // the window offers its consent now
  step();  // the owner still has time: nothing is asked again
  EXPECT_EQ(verifications_.size(), 1u);

  confirm();
  EXPECT_EQ(flow_.state().stage, S::ProveOwnership);
  EXPECT_EQ(text(), kNamesConfirmedText);
  EXPECT_TRUE(shown().confirmation_text.empty());
  EXPECT_FALSE(shared().awaiting_confirmation);

  rows({{"9"}, {"10"}});  // neither rig is controlled yet
  step();
  EXPECT_EQ(flow_.state().stage, S::AcquireControl);
  EXPECT_EQ(shown().current_rig, "9");
  EXPECT_EQ(actions_, (Ids{"0:9:5"}));
  EXPECT_EQ(shown().retry_seconds, 30u);

  pass(30s);
  lease("9", 3'600);
  lease("10", 150, 6);  // within the renewal margin
  step();
  EXPECT_EQ(flow_.state().stage, S::RenewControl);
  EXPECT_EQ(actions_, (Ids{"0:9:5", "1:10:6"}));

  pass(30s);
  controlled({"9", "10"});
  step();  // the verification is 60 s old: still fresh without the strict check
  EXPECT_EQ(flow_.state().stage, S::Ready);
  EXPECT_EQ(text(), kPreparationReadyText);
  EXPECT_EQ(shown().state, 8u);
  EXPECT_EQ(shown().rigs_ready, 2u);
  EXPECT_EQ(verifications_.size(), 1u);
}

TEST_F(PreparationFlowTest, StartRefusals) {
  struct Case {
    Ids rigs;
    PreparationCredentials credentials;
    S stage;
    std::optional<Tag> tag;
    std::string_view text;
  } cases[] = {
      {{"007"}, PreparationCredentials::Present, S::Stopped, Tag::NeedsAttention, kInvalidScopeText},
      {{}, PreparationCredentials::Present, S::Stopped, Tag::NeedsAttention, kInvalidScopeText},
      {{"5"}, PreparationCredentials::NotConfigured, S::Blocked, Tag::CredentialsMissing,
       kPrepareCredentialsMissingText},
      {{"5"}, PreparationCredentials::Unreadable, S::Stopped, Tag::NeedsAttention, kPrepareCredentialsBrokenText},
  };
  std::uint64_t sequence = 0;
  for (const Case& c : cases) {
    credentials_ = c.credentials;
    start(c.rigs);
    EXPECT_EQ(flow_.preparation_sequence(), ++sequence);  // every replacing start takes a new number
    EXPECT_EQ(flow_.state().stage, c.stage);
    EXPECT_EQ(flow_.state().notice ? std::optional<Tag>(flow_.state().notice->tag) : std::nullopt, c.tag);
    EXPECT_EQ(text(), c.text);
    EXPECT_TRUE(verifications_.empty());
  }
}

TEST_F(PreparationFlowTest, StartingTheSameScopeAgainChangesNothing) {
  start({"9", "10"});
  step();
  start({"10", "9"});
  EXPECT_EQ(text(), kSameScopeText);
  EXPECT_EQ(flow_.preparation_sequence(), 1u);
  EXPECT_TRUE(flow_.receipt());
  EXPECT_EQ(verifications_.size(), 1u);
}

// The owner confirms the exact rigs of each preparation: an earlier
// confirmation of more rigs does not stand in for it.
TEST_F(PreparationFlowTest, AnEarlierConfirmedScopeNeverStandsInForTheOwnersConfirmation) {
  confirmed({"9", "10"});
  start({"10"});
  EXPECT_EQ(flow_.preparation_sequence(), 2u);
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
  EXPECT_EQ(text(), kCheckingNamesText);
  step();
  ASSERT_TRUE(flow_.receipt());
  EXPECT_EQ(flow_.receipt()->sequence, 2u);  // the names of this preparation, shown for its confirmation
}

TEST_F(PreparationFlowTest, ConfirmationsOfAnotherPreparationAreIgnored) {
  start({"9"});
  step();
  const std::string digest = flow_.state().scope_digest;
  start({"9", "10"});
  step();
  account_.shared_status->update([](SharedStatus& s) { s.status_text = "unchanged"; });
  flow_.confirm(env(), {digest, 1, true});  // the earlier attempt
  flow_.confirm(env(), {digest, 2, true});  // the other scope's digest
  EXPECT_EQ(text(), "unchanged");
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
  confirm(false);
  EXPECT_EQ(text(), kConfirmEveryRigText);
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
}

TEST_F(PreparationFlowTest, ConfirmationOfNamesNoLongerCurrentAsksAgain) {
  start({"9"});
  confirm();  // no signed names yet
  EXPECT_EQ(text(), kNamesNoLongerCurrentText);
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);

  step();
  pass(std::chrono::seconds(kVerificationLifetimeSeconds));
  confirm();
  EXPECT_EQ(text(), kNamesExpiredOrChangedText);
  EXPECT_FALSE(flow_.receipt());
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);

  step();
  sign_in("acct-2");  // the session moved to another account
  confirm();
  EXPECT_EQ(text(), kNamesExpiredOrChangedText);

  sign_in("acct-1");
  step();
  account_.verified_context->expires_at += 1;  // a newer verification than the names shown
  confirm();
  EXPECT_EQ(text(), kConfirmedIdentityChangedText);
  EXPECT_FALSE(current());
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
}

TEST_F(PreparationFlowTest, SignedNamesThatDoNotMatchStopThePreparation) {
  verified_account_ = "acct-2";
  start({"9"});
  step();
  EXPECT_EQ(flow_.state().stage, S::Stopped);
  EXPECT_EQ(text(), kNamesMismatchText);
  EXPECT_FALSE(flow_.receipt());

  account_ready(false);
  verified_account_ = "acct-1";
  start({"10"});
  step();
  EXPECT_EQ(text(), kReconnectBeforeNamesText);
  EXPECT_EQ(flow_.state().stage, S::Stopped);
  EXPECT_EQ(verifications_.size(), 1u);

  account_ready(true);
  fail_kind_ = 7;  // busy: the names are asked again 30 s later
  start({"11"});
  step();
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
  EXPECT_EQ(shown().retry_seconds, 30u);
}

// The same wait met twice (the names asked again after the busy service's
// 30 s, and busy again) is published as a new wait, so the window counts the
// second from its own start; a step before the deadline publishes the same.
TEST_F(PreparationFlowTest, ASecondWaitAsLongAsTheFirstIsANewWait) {
  fail_kind_ = 7;
  start({"11"});
  step();
  ASSERT_EQ(shown().retry_seconds, 30u);
  const std::uint64_t first = shown().wait_number;
  pass(10s);
  step();
  EXPECT_EQ(shown().retry_seconds, 20u);
  EXPECT_EQ(shown().wait_number, first);
  pass(20s);
  step();
  EXPECT_EQ(shown().retry_seconds, 30u);
  EXPECT_GT(shown().wait_number, first);
  EXPECT_EQ(verifications_.size(), 2u);
}

// Which of the step's waits the status sentence names itself, so that the
// window counts that sentence again from the wait's start: the read's wait
// for the shared API budget and a verification's retry do; a controller
// request still open, checked again after the step's wait, writes no
// sentence, and the one on the line keeps its own count.
TEST_F(PreparationFlowTest, AWaitIsNamedOnlyByTheSentenceItsStepWrote) {
  const std::string budget =
      "Preparing snapshot: Waiting for the shared API budget or previous read to drain (36s). No read was resent.";
  struct Case {
    const char* name;
    bool named;
    S stage;  // of the second wait
  };
  const Case cases[] = {{"the read's budget wait", true, S::Waiting},
                        {"a verification's retry", true, S::Waiting},
                        {"a controller request still open", false, S::CheckPendingControl}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_a_new_flow();
    ASSERT_NO_FATAL_FAILURE(confirmed({"9"}));
    lease("9", 3'600);
    scan_ = {3, 36};
    step();  // the read meets the budget: its sentence names the wait
    account_.shared_status->update([&](SharedStatus& s) { s.status_text = budget; });
    ASSERT_EQ(flow_.state().stage, S::Waiting);
    ASSERT_EQ(shown().said_wait_number, shown().wait_number);
    const std::uint64_t said = shown().said_wait_number;
    pass(36s);
    if (c.name == cases[1].name) {
      pass(111s);  // the verification aged: proved again, and the service is busy
      lease("9", 3'600);
      fail_kind_ = 7;
    } else if (!c.named) {
      pending_stays_open_ = true;
      account_.shared_status->update([](SharedStatus& s) {
        s.saved_controller_operations = {SavedControllerOperation{"9", "ctl-1", "5", "acct-1"}};
      });
    }
    const std::size_t verified = verifications_.size();
    step();
    EXPECT_EQ(flow_.state().stage, c.stage);
    EXPECT_EQ(verifications_.size(), verified + (c.name == cases[1].name ? 1 : 0));
    EXPECT_GT(shown().wait_number, said);
    EXPECT_EQ(shown().said_wait_number, c.named ? shown().wait_number : said);
    fail_kind_.reset();
    pending_stays_open_ = false;
    account_.shared_status->update([](SharedStatus& s) { s.saved_controller_operations.clear(); });
  }
}

// The read waited out the shared API budget, and at the wait's end the
// first of two leases needs renewing: the renewal takes the read's turn
// and the step waits before the next lease. The line says so in a
// sentence of its own, never the read's again with its count restarted;
// once every lease is current the step goes on at once.
TEST_F(PreparationFlowTest, ARenewalThatTakesTheReadsTurnSaysSo) {
  const std::string follows =
      " when the retry countdown ends; the listing snapshot follows once every lease is current. No price request "
      "was sent.";
  struct Case {
    const char* name;
    bool granted;
    bool second_lapsed;  // the other rig has no lease to renew
    std::string said;
  };
  const Case cases[] = {
      {"renewed, the other lease next", true, false,
       "Rig 9: controller lease renewed. Rig 10's is renewed next," + follows},
      {"renewed, the other rig not controlled", true, true,
       "Rig 9: controller lease renewed. The other rigs' control is checked again" + follows},
      {"not renewed", false, false,
       "Rig 9: its controller lease was not renewed. Controller outcome is not verified. Its exact request remains "
       "pending in Activity. Renewing it is tried again" +
           follows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_a_new_flow();
    ASSERT_NO_FATAL_FAILURE(confirmed({"9", "10"}));
    rows({{"9", 1, kSession, 3'600}, {"10", 0, std::nullopt, 0}});
    lease("9", 3'600);
    lease("10", 3'600);
    scan_ = {3, 36};
    step();
    ASSERT_EQ(flow_.state().stage, S::Waiting);
    const std::uint64_t read_wait = shown().wait_number;

    pass(36s);
    lease("9", 150);  // both within the renewal margin now
    if (c.second_lapsed) {
      account_.live_controllers.erase("10");
    } else {
      lease("10", 150);
    }
    renewals_granted_ = c.granted;
    control_message_ = c.granted ? "Rig 9: controller renewed."
                                 : "Controller outcome is not verified. Its exact "
                                   "request remains pending in Activity.";
    step();
    EXPECT_EQ(flow_.state().stage, S::RenewControl);
    EXPECT_EQ(actions_, (Ids{"1:9:5"}));
    EXPECT_EQ(text(), c.said);
    EXPECT_EQ(shown().retry_seconds, 30u);
    EXPECT_GT(shown().wait_number, read_wait);
    EXPECT_EQ(shown().said_wait_number, shown().wait_number);
  }

  // Both leases renewed one after the other: the second leaves every lease
  // current, and the step goes on at once.
  ASSERT_TRUE(renewals_granted_ = true);
  lease("9", 3'600);
  pass(30s);
  lease("10", 100);
  control_message_ = "Rig 10: controller renewed.";
  step();
  EXPECT_EQ(actions_, (Ids{"1:9:5", "1:10:5"}));
  EXPECT_EQ(shown().retry_seconds, 0u);
}

TEST_F(PreparationFlowTest, CancelOnlyTheCurrentPreparation) {
  start({"9"});
  step();
  flow_.cancel(env(), 2);
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
  flow_.cancel(env(), 1);
  EXPECT_EQ(flow_.state().stage, S::Cancelled);
  EXPECT_EQ(text(), kPreparationCancelledText);
  EXPECT_FALSE(flow_.receipt());
  EXPECT_TRUE(shared().rig_evidence.empty());
  EXPECT_FALSE(shared().awaiting_confirmation);
  EXPECT_EQ(shown().state, 11u);
  account_.shared_status->update([](SharedStatus& s) { s.status_text = "unchanged"; });
  flow_.cancel(env(), 1);  // already cancelled
  EXPECT_EQ(text(), "unchanged");
  confirm();  // nothing left to confirm
  EXPECT_EQ(text(), "unchanged");
}

TEST_F(PreparationFlowTest, ControllersHeldElsewhereOrStillRunning) {
  confirmed({"9", "10"});
  rows({{"9", 1, kSession, 40}, {"10", 1, kSession, 60}});  // this session's earlier leases
  step();
  EXPECT_EQ(flow_.state().stage, S::Waiting);
  EXPECT_EQ(shown().retry_seconds, 40u);
  EXPECT_EQ(text(),
            "Waiting 40 seconds for this session's prior controller lease to expire before reacquiring it. No "
            "controller or price request was sent.");

  pass(40s);
  rows({{"9", 0, "other"}, {"10", 1, "other", 300}});  // other sessions hold both
  step();
  EXPECT_EQ(flow_.state().stage, S::Blocked);
  EXPECT_EQ(shown().blocking_reason, 2u);
  EXPECT_EQ(shown().blocking_rig_ids, (Ids{"9", "10"}));
  EXPECT_EQ(text(), "Another or non-transferable controller holds: 9, 10. No control was changed.");
  EXPECT_TRUE(actions_.empty());
}

TEST_F(PreparationFlowTest, ARefreshAfterThisSessionsLeasesLapsedTakesControlAgain) {
  // After a manual Apply the leases lapsed here; the refresh's proofs mark
  // the rows "verified, not assigned" while they still name this session's
  // lease: control is taken again, never refused as another controller's.
  confirmed({"9", "10"});
  rows({{"9", 0, kSession, 0}, {"10", 0, kSession, 0}});
  step();
  EXPECT_EQ(flow_.state().stage, S::AcquireControl);
  EXPECT_EQ(shown().blocking_reason, std::nullopt);
  EXPECT_EQ(actions_, (Ids{"0:9:5"}));
}

// An interrupted controller request on a rig of the scope is checked
// first; once settled the next step runs at once, while one still open is
// checked again only after the step's wait, which the line counts down.
TEST_F(PreparationFlowTest, AnInterruptedControllerRequestIsCheckedAndASettledOneHoldsNothingBack) {
  for (const bool stays_open : {false, true}) {
    SCOPED_TRACE(stays_open ? "still open" : "settled");
    checked_operations_.clear();
    actions_.clear();
    pending_stays_open_ = stays_open;
    account_.shared_status->update([](SharedStatus& s) {
      s.saved_controller_operations = {SavedControllerOperation{"9", "ctl-1", "5", "acct-1"}};
    });
    ASSERT_NO_FATAL_FAILURE(confirmed({"9"}));
    rows({{"9"}});
    step();
    EXPECT_EQ(flow_.state().stage, S::CheckPendingControl);
    EXPECT_EQ(checked_operations_, (Ids{"9"}));
    step();  // no time passed
    if (stays_open) {
      EXPECT_EQ(flow_.state().stage, S::CheckPendingControl);
      EXPECT_EQ(shown().retry_seconds, 30u);
      EXPECT_EQ(checked_operations_, (Ids{"9"}));
      pass(30s);
      step();
      EXPECT_EQ(checked_operations_, (Ids{"9", "9"}));
    } else {
      EXPECT_EQ(flow_.state().stage, S::AcquireControl);
      EXPECT_EQ(actions_, (Ids{"0:9:5"}));
    }
    flow_.cancel(env(), flow_.preparation_sequence());
    account_.shared_status->update([](SharedStatus& s) { s.saved_controller_operations.clear(); });
  }
}

TEST_F(PreparationFlowTest, AStaleVerificationIsRenewedBeforeControl) {
  confirmed({"9"});
  pass(111s);
  rows({{"9"}});  // not controlled yet
  step();  // 111 s old: proved again first, in renewal mode
  EXPECT_EQ(flow_.state().stage, S::ProveOwnership);
  ASSERT_EQ(verifications_.size(), 2u);
  EXPECT_TRUE(verifications_[1].first);
  EXPECT_EQ(text(), kRenewingVerificationText);
  EXPECT_TRUE(flow_.state().confirmation_outstanding);
  step();  // the renewal is confirmed before any control runs on it
  EXPECT_FALSE(flow_.state().confirmation_outstanding);
  EXPECT_TRUE(actions_.empty());
  step();
  EXPECT_EQ(actions_, (Ids{"0:9:5"}));

  pass(200s);
  verified_account_ = "acct-2";  // the renewal names another account
  sign_in("acct-2");
  step();
  EXPECT_EQ(text(), kSessionChangedText);
  EXPECT_EQ(flow_.state().stage, S::ConfirmNames);
}

TEST_F(PreparationFlowTest, RenewalOfTheEnabledScopeAfterRestart) {
  EXPECT_TRUE(flow_.renew_enabled_rig_scope(env(), {"10", "9"}));
  EXPECT_EQ(flow_.state().stage, S::ProveOwnership);
  EXPECT_TRUE(flow_.renewal_in_progress());
  EXPECT_EQ(text(), kRenewingAfterRestartText);

  step();  // renewal mode, adopting the fresh verification of the saved rigs
  ASSERT_EQ(verifications_.size(), 1u);
  EXPECT_EQ(verifications_[0], (std::pair<bool, Ids>{true, {"9", "10"}}));
  EXPECT_EQ(text(), kRenewalConfirmingText);
  EXPECT_EQ(flow_.state().accepted_receipt_id, "receipt-1");
  step();  // the confirmation round
  EXPECT_FALSE(flow_.state().confirmation_outstanding);
  EXPECT_EQ(flow_.state().stage, S::ProveOwnership);
  controlled({"9", "10"});
  step();
  EXPECT_EQ(flow_.state().stage, S::Ready);
  EXPECT_FALSE(flow_.renewal_in_progress());
  // Ready with a verified scope: the tick leaves it alone.
  EXPECT_FALSE(flow_.renew_enabled_rig_scope(env(), {"9", "10"}));
}

TEST_F(PreparationFlowTest, ARenewalThatNoLongerMatchesIsBlocked) {
  ASSERT_TRUE(flow_.renew_enabled_rig_scope(env(), {"9"}));
  verified_account_ = "acct-2";
  step();
  EXPECT_EQ(flow_.state().stage, S::Blocked);
  EXPECT_TRUE(flow_.state().retry_blocked);
  EXPECT_FALSE(flow_.renewal_in_progress());
  EXPECT_EQ(text(), kRenewalBlockedText);
  EXPECT_FALSE(flow_.renew_enabled_rig_scope(env(), {"9"}));  // blocked until the owner acts
}

TEST_F(PreparationFlowTest, RenewalRefusals) {
  confirmed({"9"});
  lease("9", 100);  // within the renewal margin
  step();
  ASSERT_EQ(flow_.state().stage, S::RenewControl);
  EXPECT_FALSE(flow_.renew_enabled_rig_scope(env(), {"9"}));  // a preparation runs
  EXPECT_EQ(flow_.preparation_sequence(), 1u);

  PreparationFlow fresh;
  credentials_ = PreparationCredentials::NotConfigured;
  EXPECT_TRUE(fresh.renew_enabled_rig_scope(env(), {"9"}));
  EXPECT_EQ(fresh.state().stage, S::Blocked);
  EXPECT_EQ(fresh.state().notice->tag, Tag::CredentialsMissing);
  EXPECT_EQ(text(), kRenewCredentialsMissingText);

  PreparationFlow invalid;
  credentials_ = PreparationCredentials::Present;
  EXPECT_TRUE(invalid.renew_enabled_rig_scope(env(), {"09"}));
  EXPECT_EQ(invalid.state().stage, S::Stopped);
  EXPECT_EQ(text(), kSavedScopeInvalidText);

  PreparationFlow offline;
  account_ready(false);
  EXPECT_TRUE(offline.renew_enabled_rig_scope(env(), {"9"}));
  EXPECT_EQ(offline.state().stage, S::Idle);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST_F(PreparationFlowTest, AnotherAccountActionStopsARunningPreparation) {
  confirmed({"9"});
  flow_.abandon_for_action(env());
  EXPECT_EQ(flow_.state().stage, S::Blocked);
  EXPECT_EQ(shown().state, 9u);
  EXPECT_TRUE(flow_.state().retry_blocked);
  step();  // blocked: no step runs until the owner starts again
  EXPECT_TRUE(actions_.empty());
  EXPECT_EQ(verifications_.size(), 1u);
  flow_.abandon_for_action(env());  // nothing running: nothing changes
  EXPECT_EQ(flow_.state().stage, S::Blocked);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

TEST_F(PreparationFlowTest, AnEarlierReadStillPendingIsCheckedFirst) {
  confirmed({"9"});
  pending_read_ = true;
  checked_read_ = {3, 12};
  rows({{"9"}, {"10"}});  // neither rig is controlled yet
  flow_.step(env(), 1, stop_);
  EXPECT_EQ(read_checks_, 1);
  EXPECT_EQ(flow_.state().stage, S::Waiting);
  EXPECT_EQ(shown().retry_seconds, 12u);
  EXPECT_TRUE(actions_.empty());

  pass(12s);
  checked_read_ = {4, 0};  // the check failed: stopped, and not checked again
  flow_.step(env(), 1, stop_);
  EXPECT_EQ(flow_.state().stage, S::Stopped);
  EXPECT_TRUE(flow_.state().snapshot_scan_failed);

  pending_read_ = false;  // the next preparation is started and confirmed with no read pending
  confirmed({"10"});
  pending_read_ = true;
  checked_read_ = {1, 0};
  flow_.step(env(), 2, stop_);  // settled: the steps go on
  EXPECT_EQ(flow_.state().stage, S::ProveOwnership);
  pending_read_ = false;
  flow_.step(env(), 2, stop_);
  EXPECT_EQ(flow_.state().stage, S::AcquireControl);

  pending_read_.reset();  // the saved record cannot be read
  pass(30s);
  flow_.step(env(), 2, stop_);
  EXPECT_EQ(flow_.state().stage, S::Stopped);
  EXPECT_TRUE(flow_.state().retry_blocked);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// The round that ends an accepted renewal, for the renewal after a restart
// (a mismatch blocks it) and for a renewal inside the owner's preparation (a
// mismatch asks the owner again).
TEST_F(PreparationFlowTest, TheConfirmationRoundOfARenewal) {
  enum class Change { None, ReceiptReplaced, ControlNotAllowed };
  struct Case {
    bool after_restart;
    Change change;
    S stage;
    std::string text;
  } cases[] = {
      {true, Change::None, S::ProveOwnership, std::string(kRenewalConfirmingText)},
      {false, Change::None, S::ProveOwnership, std::string(kRenewingVerificationText)},
      {true, Change::ReceiptReplaced, S::Blocked, std::string(kRenewalBlockedText)},
      {false, Change::ReceiptReplaced, S::ConfirmNames, std::string(kIdentityChangedCurrentText)},
      {true, Change::ControlNotAllowed, S::Blocked, std::string(kRenewalBlockedText)},
      {false, Change::ControlNotAllowed, S::ConfirmNames, renewal_control_mismatch_text("acct-1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.after_restart << " " << static_cast<int>(c.change));
    flow_ = PreparationFlow{};
    controller_state_ = 0;
    account_.verified_context.reset();
    if (c.after_restart) {
      ASSERT_TRUE(flow_.renew_enabled_rig_scope(env(), {"9"}));
    } else {
      confirmed({"9"});
      pass(111s);  // stale: renewed before control
    }
    // Another controller took the rig between the proofs.
    if (c.change == Change::ControlNotAllowed) controller_state_ = 2;
    step();
    ASSERT_TRUE(flow_.state().confirmation_outstanding);
    ASSERT_EQ(flow_.state().accepted_receipt_id, "receipt-1");
    // Another verification replaced the renewal meanwhile.
    if (c.change == Change::ReceiptReplaced) account_.verified_context->rigs[0].second = "receipt-2";

    const std::size_t asked = verifications_.size();
    pass(1s);
    step();
    EXPECT_EQ(verifications_.size(), asked);  // the round asks nothing more
    EXPECT_TRUE(actions_.empty());
    EXPECT_FALSE(flow_.state().confirmation_outstanding);
    EXPECT_FALSE(flow_.state().accepted_receipt_id);
    EXPECT_EQ(flow_.state().stage, c.stage);
    EXPECT_EQ(text(), c.text);
    if (c.change == Change::None) {
      EXPECT_TRUE(current());
      EXPECT_EQ(flow_.state().deadline, clock_.monotonic());
    } else {
      EXPECT_FALSE(current());  // the verification is dropped
      EXPECT_FALSE(PreparationFlowTestPeer::verified_rigs(flow_));
      EXPECT_EQ(flow_.state().retry_blocked, c.after_restart);
      EXPECT_FALSE(flow_.renewal_in_progress());
    }
  }
}

TEST_F(PreparationFlowTest, ARenewalOfAnotherSessionIsBlocked) {
  ASSERT_TRUE(flow_.renew_enabled_rig_scope(env(), {"9"}));
  session_id_ = "fedcba9876543210fedcba9876543210";  // signed for another session
  session_.identity.session_id = "0123456789abcdef0123456789abcdef";  // the one the account view shows
  flow_.step(env(), 1, stop_);
  EXPECT_EQ(flow_.state().stage, S::Blocked);
  EXPECT_EQ(text(), kRenewalBlockedText);
  EXPECT_FALSE(flow_.state().confirmation_outstanding);
}

// After the scope is ready the tick re-checks it at its deadline, and never
// sooner than the recheck interval when a check found nothing to do.
TEST_F(PreparationFlowTest, TheVerificationCheckFallsDueAtTheDeadline) {
  confirmed({"9"});
  controlled({"9"});
  EXPECT_FALSE(flow_.verification_check_due(clock_.monotonic()));  // a timed stage runs
  step();
  ASSERT_EQ(flow_.state().stage, S::Ready);
  const auto ready_at = clock_.monotonic();
  EXPECT_FALSE(flow_.verification_check_due(ready_at + 10s - 1ns));
  EXPECT_TRUE(flow_.verification_check_due(ready_at + 10s));

  pass(10s);
  EXPECT_TRUE(flow_.check_exact_rig_confirmation(env(), {"9"}, stop_));
  EXPECT_EQ(flow_.state().stage, S::Ready);
  EXPECT_FALSE(flow_.verification_check_due(clock_.monotonic()));
  EXPECT_TRUE(flow_.verification_check_due(clock_.monotonic() + 10s));

  pass(10s);
  EXPECT_FALSE(flow_.check_exact_rig_confirmation(env(), {}, stop_));  // nothing to check: 30 s until the next
  EXPECT_FALSE(flow_.verification_check_due(clock_.monotonic() + 30s - 1ns));
  EXPECT_TRUE(flow_.verification_check_due(clock_.monotonic() + 30s));

  // Work found by the check moves the preparation back into its timed stages.
  pass(30s);
  lease("9", 100);  // within the renewal margin
  EXPECT_FALSE(flow_.check_exact_rig_confirmation(env(), {"9"}, stop_));
  EXPECT_EQ(flow_.state().stage, S::RenewControl);
  EXPECT_EQ(actions_, (Ids{"1:9:5"}));
  EXPECT_FALSE(flow_.verification_check_due(clock_.monotonic() + 1h));
}

TEST_F(PreparationFlowTest, ARecheckDeadlineThatOverflowsStopsTheCheck) {
  confirmed({"9"});
  controlled({"9"});
  step();
  ASSERT_EQ(flow_.state().stage, S::Ready);
  clock_.advance_monotonic(std::chrono::nanoseconds::max() - clock_.monotonic() - 1s);
  ASSERT_TRUE(flow_.verification_check_due(clock_.monotonic()));
  EXPECT_FALSE(flow_.check_exact_rig_confirmation(env(), {}, stop_));
  EXPECT_TRUE(flow_.state().retry_blocked);  // no deadline could be set
  EXPECT_FALSE(flow_.verification_check_due(clock_.monotonic()));
}

TEST_F(PreparationFlowTest, AStaleScopeAtTheCheckIsProvedAgainAndWaitsOnAnOutage) {
  confirmed({"9"});
  controlled({"9"});
  step();
  ASSERT_EQ(flow_.state().stage, S::Ready);
  pass(111s);  // the verification is stale: the check proves ownership again
  fail_kind_ = 0;
  EXPECT_FALSE(flow_.check_exact_rig_confirmation(env(), {"9"}, stop_));
  EXPECT_EQ(flow_.state().stage, S::Waiting);
  EXPECT_EQ(verifications_.size(), 2u);
}

}  // namespace
}  // namespace bw
