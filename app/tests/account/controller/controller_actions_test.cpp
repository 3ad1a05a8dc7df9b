// The rig controller actions against an in-process service that signs its
// answers with the test key: acquire, renew and stop on the profile's real
// journal, the refusals before anything is sent, and the owner's check of
// an operation whose outcome is unknown.

#include "app/account/controller/controller_actions.h"

#include <gtest/gtest.h>

#include "app/account/controller/rig_readiness.h"
#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/json/strict_json.h"
#include "core/tests/controller/controller_fixture.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/operations/controller/controller_operations.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"

namespace bw::controller_test {
namespace {

// The rig generation the verified context starts at. A successful acquire moves it from 7 to 8 and
// the release after it from 8 to 9, so the tests write the later values as kGeneration + 1 and +
// 2.
constexpr std::uint64_t kGeneration = 7;

// Signs a lease, release and reconciliation answer for whatever was last
// posted, at the fake clock's time; `fail_lease` drops the lease reply.
class ControllerService final : public ServiceApi {
 public:
  explicit ControllerService(testing::FakeClock& clock) : clock_(clock) {}
  bool fail_lease = false;
  // Seconds the clock moves while the reconciliation is answered.
  std::int64_t reconcile_takes = 0;
  // Copied as it stands into every reconciliation answer. "committed" also brings a result digest;
  // the tests switch to "not_committed_closed" for a request that did not apply.
  std::string reconcile_status = "committed";
  int leases = 0;
  int releases = 0;
  int reconciles = 0;

  ServiceReply post_controller_lease(std::string_view request, LeaseOperation) override {
    ++leases;
    // Saved before the failure switch is looked at, so a request whose reply is dropped can still
    // be described by a later reconciliation, as if the service had received it.
    last_ = build_saved_mutation(request, installation_id(), kAccountId, kGrantId).value();
    if (fail_lease) return Err{TransportError{}};
    const Original o = decode_saved_controller_request(last_).value();
    Json t = envelope("brackenway_controller", "controller_lease_only", o);
    t["operation"] = std::string(lease_operation_text(o.operation));
    t["proof_id"] = *o.payload.proof_id;
    // Acquire takes the next generation, 7 to 8, while any other lease operation answers with the
    // generation it was sent.
    t["generation"] = o.operation == LeaseOperation::Acquire ? o.payload.expected_generation + 1
                                                             : o.payload.expected_generation;
    t["state"] = "active";
    t["authority_until"] = now() + 200;
    return bytes(t);
  }
  ServiceReply post_controller_release(std::string_view request) override {
    ++releases;
    last_ = build_saved_mutation(request, installation_id(), kAccountId, kGrantId).value();
    const Original o = decode_saved_controller_request(last_).value();
    Json t = envelope("brackenway_controller_release", "controller_release_only", o);
    t["operation"] = "release";
    // A release also uses up a generation: stopping the lease at 8 answers with 9, and that is the
    // value the published row must show afterwards.
    t["generation"] = o.payload.expected_generation + 1;
    t["state"] = "unassigned";
    // The earlier authority drains until the lease's own end.
    t["authority_until"] = now() + 200;
    t["drain_pending"] = true;
    return bytes(t);
  }
  ServiceReply post_controller_reconcile(std::string_view request) override {
    ++reconciles;
    // The clock moves before this answer is stamped, so the answer itself is fresh however large
    // reconcile_takes is. What ages is the lease reply issued earlier.
    clock_.set_wall_seconds(static_cast<std::int64_t>(now()) + reconcile_takes);
    const Json sent = parse_strict_json(request).value();
    const Original original = decode_saved_controller_request(last_).value();
    // The envelope repeats the session, epoch and request id of the reconciliation request, while
    // the original_ fields below describe the saved lease or release. The two requests have their
    // own ids and must not be mixed.
    Json t = reply_envelope("brackenway_controller_reconciliation", "controller_reconciliation_only",
                            last_.installation_id, sent.at("session_id").get<std::string>(),
                            sent.at("activation_epoch").get<std::uint64_t>(), sent.at("request_id").get<std::string>());
    t["account_id"] = last_.account_id;
    t["grant_id"] = last_.grant_id;
    t["original_session_id"] = original.session_id;
    t["original_activation_epoch"] = original.activation_epoch;
    t["original_request_id"] = original.request_id;
    t["original_operation"] = std::string(lease_operation_text(original.operation));
    // Computed over the whole saved mutation, which ties the answer to that exact request and not
    // just to the rig and generation.
    t["original_digest"] = saved_request_digest(last_).value();
    t["provider"] = original.payload.provider;
    t["rig_id"] = original.payload.rig_id;
    t["expected_generation"] = original.payload.expected_generation;
    t["status"] = reconcile_status;
    // A result digest exists just for a committed request; any other status sends an explicit JSON
    // null, so the key is present either way.
    t["result_digest"] = reconcile_status == "committed" ? Json(std::string(64, 'c')) : Json(nullptr);
    t["issued_at"] = now();
    t["expires_at"] = now() + 10;
    return bytes(t);
  }
  // The controller tests have no use for these endpoints. Each answers with a transport error, so
  // an action that strayed to one would see a failed call and not a made-up success.
  ServiceReply post_session_checkin(const CheckinRequest&) override { return unreachable(); }
  ServiceReply post_context_challenge(std::string_view) override { return unreachable(); }
  ServiceReply post_context_collect(std::string_view) override { return unreachable(); }
  ServiceReply post_context_status(std::string_view) override { return unreachable(); }
  ServiceReply post_provider_challenge(std::string_view) override { return unreachable(); }
  ServiceReply post_provider_prove(std::string_view) override { return unreachable(); }
  ServiceReply post_pricing_operation(const Pending&) override { return unreachable(); }
  ServiceReply post_economics(const PendingEconomics&) override { return unreachable(); }
  ServiceReply post_premium_open(const PendingOpenPremium&) override { return unreachable(); }

 private:
  static std::string installation_id() { return installation_hash_of(testing::installation_key().public_key()); }
  std::uint64_t now() const { return clock_.unix_seconds().value(); }
  // Builds the fields that lease and release replies share, valid from now for 10 s. It reads the
  // installation, account and grant from last_, so the caller must have stored the request first;
  // it then adds the generation, state and authority itself.
  Json envelope(std::string_view typ, std::string_view purpose, const Original& o) const {
    Json t = reply_envelope(typ, purpose, last_.installation_id, o.session_id, o.activation_epoch, o.request_id);
    t["provider"] = o.payload.provider;
    t["rig_id"] = o.payload.rig_id;
    t["account_id"] = last_.account_id;
    t["grant_id"] = last_.grant_id;
    t["expected_generation"] = o.payload.expected_generation;
    t["issued_at"] = now();
    t["expires_at"] = now() + 10;
    return t;
  }
  // Signing is the last step: the tree must be complete here, since a field changed later would
  // not be covered by the signature.
  static ServiceReply bytes(const Json& tree) {
    const std::string text = service_signed(tree).dump();
    return ServiceReplyBytes(text.begin(), text.end());
  }
  static ServiceReply unreachable() { return Err{TransportError{}}; }
  // Shared with the fixture, not owned. A test that sets the fixture's clock also moves the times
  // in these replies.
  testing::FakeClock& clock_;
  // Holds one request, the latest lease or release. Reconciliation decodes it without looking at
  // which request was asked about, so a test must post a lease or release before it reconciles.
  SavedMutation last_;
};

// Gives each test an account with a connected session and one verified rig, next to the real
// profile journal of the base fixture. Tests change one thing in account_, clock_ or service_,
// call act() or check(), then read the published status, the live controllers and the journal.
class ControllerActions : public side_ops_test::SideOperations {
 public:  // the case table's arrangements reach the fixture
  void SetUp() override {
    SideOperations::SetUp();
    reset_account();
  }
  // Replaces the service and its counters, the status cell, the client and the verified context,
  // and puts wall time back to kNow. The profile handle and its journal are left alone, so a row
  // recorded earlier survives a reset.
  void reset_account() {
    cancel_ = false;
    clock_.set_wall_seconds(kNow);
    service_ = std::make_shared<ControllerService>(clock_);
    account_ = AccountState{};
    account_.shared_status = std::make_shared<SharedStatusCell>();
    account_.clock = &clock_;
    account_.client = std::make_unique<SignedServiceClient>(
        SignedServiceSession{testing::kTestSessionId, kAccountId, testing::kTestActivationEpoch}, signer(), service_,
        trusted_keys(), clock_, kIssuer);
    account_.client->set_session_connected(true);
    VerifiedRigContext context;
    context.account_id = kAccountId;
    context.session_id = testing::kTestSessionId;
    context.grant_id = kGrantId;
    context.activation_epoch = testing::kTestActivationEpoch;
    // The context counts as issued at kNow. The refusal table pins the limit from both sides: an
    // acquire at kNow + 120 still goes through and one at kNow + 121 is refused.
    context.expires_at = kNow + kVerificationLifetimeSeconds;
    context.proof_rig_ids = {kRigId};
    context.proof_ids = {kProofId};
    // The generation here is what Acquire is compared with: asking for 7 matches, asking for 8 is
    // refused as held or changed.
    context.rigs = {VerifiedRigEntry{kRigId, "", kGeneration, 0, 0}};
    account_.verified_context = context;
  }

  // The default generation fits a rig that has not been acquired yet. Once an acquire has
  // succeeded, Stop has to name kGeneration + 1.
  void act(ProfileHandle& handle, ControllerActionKind action, std::uint64_t generation = kGeneration) {
    handle_controller_action(account_, handle, action, kRigId, generation, ActionStop{control_, cancel_},
                             system_random());
  }
  // The owner's route to a pending operation. It names the journaled request by its id and takes
  // no generation, unlike act().
  void check(ProfileHandle& handle, const std::string& request_id) {
    check_pending_controller_operation(account_, handle, kRigId, request_id, ActionStop{control_, cancel_},
                                       system_random());
  }
  std::string message() const { return account_.shared_status->copy().value().rig_control_message; }
  std::size_t pending(ProfileHandle& handle) { return load_pending_controller_operations(handle).value().size(); }
  // Status is handed out as a copy, so the rows are kept in rows_ to give the returned reference
  // something to point into. The next call overwrites them, and at(0) throws when no row was
  // published.
  const AccountRigRow& row() {
    rows_ = account_.shared_status->copy().value().account_rig_rows;
    return rows_.at(0);
  }

  static constexpr std::uint64_t kNow = 1'000'000;
  // Declared ahead of service_ and account_, which refer to it. Members are destroyed in reverse
  // order, so the clock outlives both.
  testing::FakeClock clock_;
  std::shared_ptr<ControllerService> service_;
  AccountState account_;
  CommandControl control_ = new_command_control();
  std::atomic<bool> cancel_{false};
  std::vector<AccountRigRow> rows_;
};

// Acquire journals, sends, confirms and installs; Stop releases at once
// locally and at the service; a stopped rig is not acquired again on the
// old verification.
TEST_F(ControllerActions, AcquireThenStopRunsThroughTheJournalAndLeavesTheRigStale) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  // Lease deadlines are held on the monotonic clock while replies carry wall seconds. Reading this
  // instant before the action lets the test compare the deadline exactly.
  const auto installed_at = clock_.monotonic();
  act(handle, ControllerActionKind::Acquire);
  EXPECT_EQ(message(), "Rig 123456: controller verified. Automatic pricing is not enabled by this operation.");
  ASSERT_EQ(account_.live_controllers.count(kRigId), 1U);
  const LiveController& live = account_.live_controllers.at(kRigId);
  EXPECT_EQ(live.lease.generation, kGeneration + 1);
  // The authority runs 200 s, though the reply itself expires after 10 s:
  // the lease is trusted for its authority.
  EXPECT_EQ(live.local_deadline, installed_at + std::chrono::seconds(200));
  EXPECT_EQ(row().controller_state, 1);
  EXPECT_EQ(row().holder_session, std::optional<std::string>(testing::kTestSessionId));
  EXPECT_TRUE(account_.stale_rig_ids.empty());
  EXPECT_EQ(pending(handle), 0U);
  EXPECT_EQ(service_->leases, 1);
  // One acquire makes two posts: the lease, then a reconciliation that confirms it. The journal
  // row is closed after both, which is why nothing is pending above.
  EXPECT_EQ(service_->reconciles, 1);

  // Stop names the live lease's generation, 8, and not the 7 from the verification.
  act(handle, ControllerActionKind::Stop, kGeneration + 1);
  EXPECT_EQ(message(),
            "Rig 123456: server release verified. Earlier authority and unresolved writes still require their normal "
            "drain.");
  EXPECT_TRUE(account_.live_controllers.empty());
  EXPECT_EQ(row().controller_state, 0);
  EXPECT_FALSE(row().holder_session);
  // 7 was verified, 8 acquired and 9 returned by the release, so the row follows the service's
  // last answer.
  EXPECT_EQ(row().generation, kGeneration + 2);
  EXPECT_EQ(pending(handle), 0U);
  EXPECT_EQ(service_->releases, 1);

  act(handle, ControllerActionKind::Acquire);
  EXPECT_EQ(message(), "Verify and confirm this rig again for a fresh ownership observation.");
  EXPECT_EQ(service_->leases, 1);
}

// Each case starts from a fresh account, applies one change and expects one sentence. The first is
// the counterpart that must succeed, which shows that the setup itself is not what refuses the
// others.
TEST_F(ControllerActions, RefusalsBeforeSendingChangeNothing) {
  struct Case {
    const char* what;
    std::function<void(ControllerActions&, ProfileHandle&)> arrange;
    ControllerActionKind action;
    std::uint64_t generation;
    const char* sentence;
  };
  const Case cases[] = {
      {"issued 120 s ago is still fresh", [](ControllerActions& t, ProfileHandle&) { t.clock_.set_wall_seconds(kNow + 120); },
       ControllerActionKind::Acquire, kGeneration,
       "Rig 123456: controller verified. Automatic pricing is not enabled by this operation."},
      {"issued 121 s ago", [](ControllerActions& t, ProfileHandle&) { t.clock_.set_wall_seconds(kNow + 121); },
       ControllerActionKind::Acquire, kGeneration,
       "Verify and confirm this rig again for a fresh ownership observation."},
      {"no session", [](ControllerActions& t, ProfileHandle&) { t.account_.client->set_session_connected(false); },
       ControllerActionKind::Acquire, kGeneration, "Verify the account connection before changing rig control."},
      {"held elsewhere",
       [](ControllerActions& t, ProfileHandle&) { t.account_.verified_context->rigs[0].controller_state = 2; },
       ControllerActionKind::Acquire, kGeneration,
       "This rig's controller is held, draining or changed. Refresh its verified status."},
      {"other generation", [](ControllerActions&, ProfileHandle&) {}, ControllerActionKind::Acquire, kGeneration + 1,
       "This rig's controller is held, draining or changed. Refresh its verified status."},
      {"another account", [](ControllerActions& t, ProfileHandle&) { t.account_.verified_context->account_id = "other"; },
       ControllerActionKind::Acquire, kGeneration, "Sign in to the same verified account before changing control."},
      {"nothing to renew", [](ControllerActions&, ProfileHandle&) {}, ControllerActionKind::Renew, kGeneration,
       "This app has no live controller to renew. Verify the rig before acquiring it."},
      {"cancelled", [](ControllerActions& t, ProfileHandle&) { t.cancel_ = true; }, ControllerActionKind::Acquire,
       kGeneration, "Controller change cancelled before sending."},
      {"stop of nothing", [](ControllerActions&, ProfileHandle&) {}, ControllerActionKind::Stop, kGeneration,
       "This controller changed or expired. Refresh its verified status."},
      // Last: its journal row stays.
      {"pending operation",
       [](ControllerActions&, ProfileHandle& h) {
         // Signs a valid acquire and writes it to the journal without sending it, leaving the
         // profile as an unresolved send would.
         auto request = sign_lease_request(signer(), kNow, LeaseOperation::Acquire, inputs(kGeneration),
                                           system_random())
                            .value();
         // This generation belongs to the profile snapshot, not to the rig's controller. It is
         // read right before the write so that the intent is recorded against the current
         // snapshot.
         const std::uint64_t at = h.read_profile_snapshot().value().snapshot.generation;
         ASSERT_TRUE(record_controller_intent(h, at, build_lease_saved_mutation(request).value()).ok());
       },
       ControllerActionKind::Acquire, kGeneration,
       "Check this rig's pending operation in Activity before changing control."},
  };
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  for (const Case& c : cases) {
    reset_account();
    c.arrange(*this, handle);
    // Counted after the arrangement, because the pending case adds a row of its own: it has 1
    // before and must have 1 after. For the other cases both counts are 0, the successful acquire
    // included, since it closes its own row.
    const std::size_t pending_before = pending(handle);
    act(handle, c.action, c.generation);
    EXPECT_EQ(message(), c.sentence) << c.what;
    // rfind from position 0 is a prefix test. Just the success sentence starts with "Rig "; the
    // refusals start with other words, "This rig's" among them, so the flag tells which counts to
    // expect.
    const bool installed = std::string(c.sentence).rfind("Rig ", 0) == 0;
    EXPECT_EQ(service_->leases, installed ? 1 : 0) << c.what;
    EXPECT_EQ(account_.live_controllers.size(), installed ? 1U : 0U) << c.what;
    // A rig becomes stale when its state at the service is in doubt. A refusal sends nothing, so
    // it must not cost the owner a new verification.
    EXPECT_TRUE(account_.stale_rig_ids.empty()) << c.what;
    EXPECT_EQ(pending(handle), pending_before) << c.what;
  }
}

// A lost reply leaves the exact request pending and the rig stale; the
// owner's check reconciles it without resending and never installs a lease.
TEST_F(ControllerActions, AnUnknownOutcomeStaysPendingUntilTheOwnerChecksIt) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  // The service still counts and saves the request before the error, so from the app's side it may
  // or may not have been applied.
  service_->fail_lease = true;
  act(handle, ControllerActionKind::Acquire);
  EXPECT_EQ(message(), "Controller outcome is not verified. Its exact request remains pending in Activity.");
  EXPECT_TRUE(account_.live_controllers.empty());
  EXPECT_EQ(account_.stale_rig_ids.count(kRigId), 1U);
  const auto open = load_pending_controller_operations(handle).value();
  ASSERT_EQ(open.size(), 1U);
  // The id is read from the journaled mutation itself, since the owner's check finds the operation
  // by it.
  const std::string request_id = saved_request_request_id(open[0].mutation).value();

  // An id that matches no journal row is refused locally; the reconciliation count below stays at
  // 0.
  check(handle, "not-" + request_id);
  EXPECT_EQ(message(), "This pending operation changed or was already resolved. Refresh the list.");
  EXPECT_EQ(service_->reconciles, 0);

  // Same session, epoch and service, with just the account id changed, so the refusal can come
  // from nothing but the account comparison.
  account_.client = std::make_unique<SignedServiceClient>(
      SignedServiceSession{testing::kTestSessionId, "someone-else", testing::kTestActivationEpoch}, signer(),
      service_, trusted_keys(), clock_, kIssuer);
  check(handle, request_id);
  EXPECT_EQ(message(), "Sign in to the same Velmorant account before checking this operation.");

  // Back to the matching account. This client gets no set_session_connected(true) call, unlike the
  // one from reset_account(), and the check still goes through.
  account_.client = std::make_unique<SignedServiceClient>(
      SignedServiceSession{testing::kTestSessionId, kAccountId, testing::kTestActivationEpoch}, signer(), service_,
      trusted_keys(), clock_, kIssuer);
  service_->reconcile_status = "not_committed_closed";
  check(handle, request_id);
  EXPECT_EQ(message(),
            "Rig 123456: the previous controller request did not apply and is now safely closed. Automatic pricing "
            "was not enabled.");
  // The signed answer that the request did not apply settles it as well as a commit would, so the
  // row is closed. The lease count of 1 below is still the first send.
  EXPECT_EQ(pending(handle), 0U);
  EXPECT_EQ(service_->leases, 1);
  EXPECT_TRUE(account_.live_controllers.empty());
}

// A did-not-apply answer during the send is no success: the request stays
// pending and nothing is installed.
TEST_F(ControllerActions, ADidNotApplyAnswerToASendKeepsTheRequestPending) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  // The same answer closes the row when the owner checks later, as in the test above. Here it
  // arrives as the confirmation of a send, where anything but "committed" leaves the outcome
  // unverified.
  service_->reconcile_status = "not_committed_closed";
  act(handle, ControllerActionKind::Acquire);
  EXPECT_EQ(message(), "Controller outcome is not verified. Its exact request remains pending in Activity.");
  EXPECT_TRUE(account_.live_controllers.empty());
  EXPECT_EQ(pending(handle), 1U);
}

// A lease whose reply expired by the time its outcome was confirmed is not
// installed.
TEST_F(ControllerActions, ALeaseThatExpiredDuringTheSendIsNotInstalled) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  // The lease reply is issued at 1,000,000 and expires at 1,000,010, which is where this moves the
  // clock, so reaching the expiry second already counts as expired. Its authority runs to
  // 1,000,200, so the reply's own expiry is what stops the install.
  service_->reconcile_takes = 10;
  act(handle, ControllerActionKind::Acquire);
  EXPECT_EQ(message(), "Controller outcome is not verified. Its exact request remains pending in Activity.");
  EXPECT_TRUE(account_.live_controllers.empty());
  // The service did commit the lease, so the rig's earlier verification no longer describes it and
  // the rig is marked stale.
  EXPECT_EQ(account_.stale_rig_ids.count(kRigId), 1U);
}

// A wrong generation changes nothing; without a session Stop still stops
// locally.
TEST_F(ControllerActions, StopIsLocalFirst) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  act(handle, ControllerActionKind::Acquire);
  ASSERT_EQ(account_.live_controllers.size(), 1U);
  // 7 was right before the acquire; the live lease now holds 8. The mismatch must leave that lease
  // running, which the size check below confirms.
  act(handle, ControllerActionKind::Stop, kGeneration);
  EXPECT_EQ(message(), "This controller changed or expired. Refresh its verified status.");
  EXPECT_EQ(account_.live_controllers.size(), 1U);

  // Removes the client altogether, so there is nothing to send a release with. The live controller
  // must go even so.
  account_.client.reset();
  act(handle, ControllerActionKind::Stop, kGeneration + 1);
  EXPECT_EQ(message(), "Stopped locally. Server release is not confirmed; its previous lease may remain until expiry.");
  EXPECT_TRUE(account_.live_controllers.empty());
  // The service may still hold the lease until it expires, so the rig needs a fresh verification
  // before it can be acquired again.
  EXPECT_EQ(account_.stale_rig_ids.count(kRigId), 1U);
  // Covers both stops: the first was refused for its generation and the second had no client.
  EXPECT_EQ(service_->releases, 0);
}

}  // namespace
}  // namespace bw::controller_test
