// The checks the rig controller actions run before sending: the fresh
// verified context of a rig, and whether a saved operation is still open.

#include "app/account/controller/controller_journal.h"

#include <gtest/gtest.h>

#include "app/account/controller/rig_readiness.h"

#include "app/tests/common/signed_exchange_support.h"
#include "core/controller/lease_request.h"
#include "core/controller/reconciliation.h"
#include "core/json/strict_json.h"
#include "core/tests/controller/controller_fixture.h"
#include "core/util/random.h"
#include "profile/automation/tables/automation_records.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/operations/controller/controller_operations.h"
#include "profile/tests/operations/side/side_operations_fixture.h"
#include "testing/fake_clock.h"

namespace bw::controller_test {
namespace {

// A context stores its expiry and no issue time, so each case encodes its age by moving
// expires_at. The lookup needs three things at once: an age of at most 120 s, a rig not marked
// stale in the account, and a rig listed among the context's proofs. Failing one of them gives
// nullptr, as does an account without a context.
TEST(FreshVerifiedContext, OnlyARecentObservationOfAnUnchangedProvenRigCounts) {
  constexpr std::uint64_t kJournalNow = 1'000'000;
  struct Case {
    const char* what;
    std::uint64_t issued_ago;
    bool stale;
    const char* rig;
    bool fresh;
  };
  const Case cases[] = {
      {"issued now", 0, false, "77", true},
      {"issued 120 s ago", 120, false, "77", true},
      {"issued 121 s ago", 121, false, "77", false},
      {"stopped locally since", 0, true, "77", false},
      {"no fresh proof for the rig", 0, false, "78", false},
  };
  for (const Case& c : cases) {
    AccountState account;
    VerifiedRigContext context;
    // For the 121 s case this is 999'879 plus the lifetime. Such a context is still hours from
    // expiring and is refused all the same, because age decides here and not expiry.
    context.expires_at = kJournalNow - c.issued_ago + kVerificationLifetimeSeconds;
    // Rig ids and proof ids are parallel lists, so they must have the same length and order. Rig
    // "78" is in neither, which is what the last case relies on.
    context.proof_rig_ids = {"77"};
    context.proof_ids = {kProofId};
    account.verified_context = context;
    // Staleness is kept on the account beside the context. One rig can therefore lose its fresh
    // status while the context itself stays untouched.
    if (c.stale) account.stale_rig_ids.insert("77");
    EXPECT_EQ(find_fresh_verified_context(account, c.rig, kJournalNow) != nullptr, c.fresh) << c.what;
  }
  AccountState none;
  EXPECT_EQ(find_fresh_verified_context(none, "77", kJournalNow), nullptr);
  // A context issued after the clock is not an observation yet; one that
  // expires before six hours have passed since 1970 never counts.
  AccountState early;
  early.verified_context = VerifiedRigContext{};
  // Subtracting the lifetime from this expiry in unsigned 64-bit arithmetic would wrap to 2^64 -
  // 1. At clock 0 the age would then wrap again to 1 s and look fresh, so the expiry has to be
  // compared with the lifetime before subtracting.
  early.verified_context->expires_at = kVerificationLifetimeSeconds - 1;
  early.verified_context->proof_rig_ids = {"77"};
  early.verified_context->proof_ids = {kProofId};
  EXPECT_EQ(find_fresh_verified_context(early, "77", 0), nullptr);
  // The issue time works out as kJournalNow + 1, one second in the future, which must not be taken
  // for an age of zero.
  early.verified_context->expires_at = kJournalNow + 1 + kVerificationLifetimeSeconds;
  EXPECT_EQ(find_fresh_verified_context(early, "77", kJournalNow), nullptr);
}

class ControllerJournal : public side_ops_test::SideOperations {
 protected:
  // Builds a saved acquire request signed at second 900. Each call draws new randomness, so two
  // calls for the same rig give two different operations; a test that needs the same one again has
  // to keep the returned value.
  SavedMutation saved_for(const std::string& rig_id) {
    auto request = sign_lease_request(signer(), 900, LeaseOperation::Acquire,
                                      make_lease_inputs(kAccountId, kGrantId, rig_id, kProofId, 7).value(),
                                      system_random())
                       .value();
    return build_lease_saved_mutation(request).value();
  }
};

// Walks one operation through the journal: unknown before the intent is recorded, pending
// afterwards, and matched by its exact content and not by its rig.
TEST_F(ControllerJournal, OnlyTheExactSavedOperationIsPending) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  const SavedMutation saved = saved_for("77");
  EXPECT_EQ(confirm_controller_operation_pending(handle, saved).error().kind, ControllerActionErrorKind::NotPending);
  // The second argument is the profile generation the write is based on, which is 0 for a profile
  // nothing has been written to.
  ASSERT_TRUE(record_controller_intent(handle, 0, saved).ok());
  EXPECT_TRUE(confirm_controller_operation_pending(handle, saved).ok());
  // Another request for the same rig, signed anew, is not the saved one.
  EXPECT_EQ(confirm_controller_operation_pending(handle, saved_for("77")).error().kind,
            ControllerActionErrorKind::NotPending);
  // A record that cannot be encoded is invalid, not merely absent.
  SavedMutation oversized = saved;
  // Only the body differs from the record that was just found pending, so its size alone causes
  // the refusal.
  oversized.body = std::string(9'000, 'x');
  EXPECT_EQ(confirm_controller_operation_pending(handle, oversized).error().kind, ControllerActionErrorKind::Invalid);
  // Refused lookups must leave the handle working, since the caller still needs it for the
  // operation that is open.
  EXPECT_TRUE(handle.usable());
}

// Drives prepare_controller_lease_request with a client whose service pointer is null. Preparing
// signs and journals without sending, so no endpoint is needed.
class PreparedLeaseRequest : public ControllerJournal {
 protected:
  void SetUp() override {
    ControllerJournal::SetUp();
    // The client takes its time from this clock, and the test below reads the 900 back as the
    // issued_at of the journaled request.
    worker_clock_.set_wall_seconds(900);
    client_ = std::make_unique<SignedServiceClient>(SignedServiceSession{}, signer(), nullptr, trusted_keys(),
                                                    worker_clock_, kIssuer);
  }
  // The generation must match the profile's current one. The default of 0 fits a profile without
  // writes; after one journaled request the caller passes 1.
  ControllerActionResult<SavedMutation> prepare(ProfileHandle& handle, const std::string& rig_id,
                                                 std::uint64_t generation = 0) {
    return prepare_controller_lease_request(handle, *client_, generation, LeaseOperation::Acquire,
                                            make_lease_inputs(kAccountId, kGrantId, rig_id, kProofId, 7).value(),
                                            system_random());
  }
  // Declared before the client that is built on it, so it is destroyed after the client.
  testing::FakeClock worker_clock_;
  std::unique_ptr<SignedServiceClient> client_;
};

// Signed under the lock and journaled before anything could be sent; a
// refusal at the lock journals nothing.
TEST_F(PreparedLeaseRequest, TheSignedRequestIsJournaledOnlyWhenTheLockAllows) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  {
    // Holds the client's own lock as a running exchange would. The end of this block releases it,
    // which is why the same prepare call succeeds further down.
    auto taken = client_->exchange_lock().try_take();
    ASSERT_TRUE(taken);
    ExchangeLock::Held held(*taken);
    auto busy = prepare(handle, "77");
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().kind, ControllerActionErrorKind::Exchange);
    EXPECT_EQ(busy.error().exchange.kind, SignedExchangeErrorKind::Busy);
  }
  // An empty journal shows that the lock is obtained before the intent is written. In the other
  // order a busy client would leave behind an open row for a request that was not prepared.
  EXPECT_TRUE(load_pending_controller_operations(handle).value().empty());

  auto saved = prepare(handle, "77");
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(confirm_controller_operation_pending(handle, *saved).ok());
  // The saved bytes decode back to the request that was signed, with the client's clock as issue
  // time.
  EXPECT_EQ(decode_saved_controller_request(*saved).value().issued_at, 900U);
  // While it is open the rig gets no second request.
  auto second = prepare(handle, "77", 1);
  // Generation 1 is current after the first write, so this refusal comes from the open row and not
  // from an outdated generation. The profile's own error is passed through inside the controller
  // error.
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().kind, ControllerActionErrorKind::Profile);
  EXPECT_EQ(second.error().profile.profile.kind, ProfileErrorKind::Pending);

  client_->close();
  // Rig "78" has no open row, so the closed client is the only reason left for a refusal.
  EXPECT_EQ(prepare(handle, "78").error().exchange.kind, SignedExchangeErrorKind::Stopped);
}

// Contrast with a busy lock, which is temporary and leaves the client usable. A lock that is
// broken reports InvalidLocalState, closes the client and likewise journals nothing.
TEST_F(PreparedLeaseRequest, ABrokenLockClosesTheClientForGood) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  break_exchange_lock(client_->exchange_lock());
  auto broken = prepare(handle, "77");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().exchange.kind, SignedExchangeErrorKind::InvalidLocalState);
  EXPECT_TRUE(client_->is_closed());
  EXPECT_TRUE(load_pending_controller_operations(handle).value().empty());
}

// Answers the reconciliation of `saved` with a signed receipt of `status`,
// bound to the request it was sent; every other endpoint is unreachable.
class ReconcilingService final : public ServiceApi {
 public:
  ReconcilingService(SavedMutation saved, std::uint64_t issued_at) : saved_(std::move(saved)), issued_at_(issued_at) {}
  std::string status = "committed";
  // Counts the calls, so a test can show that an operation was refused before anything was asked.
  int reconciles = 0;

  // Combines two sources. The session, epoch and request id of the envelope come from the
  // reconcile request just received, while the original_ fields come from decoding the saved
  // operation. The client can thus check both that the reply answers its question and that it
  // speaks of the right operation.
  ServiceReply post_controller_reconcile(std::string_view request) override {
    ++reconciles;
    const Json sent = parse_strict_json(request).value();
    const Original original = decode_saved_controller_request(saved_).value();
    Json t = controller_test::reply_envelope("brackenway_controller_reconciliation", "controller_reconciliation_only",
                                             saved_.installation_id, sent.at("session_id").get<std::string>(),
                                             sent.at("activation_epoch").get<std::uint64_t>(),
                                             sent.at("request_id").get<std::string>());
    t["account_id"] = saved_.account_id;
    t["grant_id"] = saved_.grant_id;
    t["original_session_id"] = original.session_id;
    t["original_activation_epoch"] = original.activation_epoch;
    t["original_request_id"] = original.request_id;
    t["original_operation"] = std::string(lease_operation_text(original.operation));
    // Ties the answer to the exact saved request, so an answer about another request for the same
    // rig would not match.
    t["original_digest"] = saved_request_digest(saved_).value();
    t["provider"] = original.payload.provider;
    t["rig_id"] = original.payload.rig_id;
    t["expected_generation"] = original.payload.expected_generation;
    t["status"] = status;
    // Only a committed operation has a result to digest; for the other status the field is present
    // and null.
    t["result_digest"] = status == "committed" ? Json(std::string(64, 'c')) : Json(nullptr);
    t["issued_at"] = issued_at_;
    // The reply is valid from 900 to 910 in these tests, and their clock stays at 900.
    t["expires_at"] = issued_at_ + 10;
    // Signing comes last because the signature has to cover all the fields set above.
    const std::string text = controller_test::service_signed(t).dump();
    return ServiceReplyBytes(text.begin(), text.end());
  }
  ServiceReply post_session_checkin(const CheckinRequest&) override { return unreachable(); }
  ServiceReply post_context_challenge(std::string_view) override { return unreachable(); }
  ServiceReply post_context_collect(std::string_view) override { return unreachable(); }
  ServiceReply post_context_status(std::string_view) override { return unreachable(); }
  ServiceReply post_provider_challenge(std::string_view) override { return unreachable(); }
  ServiceReply post_provider_prove(std::string_view) override { return unreachable(); }
  ServiceReply post_controller_lease(std::string_view, LeaseOperation) override { return unreachable(); }
  ServiceReply post_controller_release(std::string_view) override { return unreachable(); }
  ServiceReply post_pricing_operation(const Pending&) override { return unreachable(); }
  ServiceReply post_economics(const PendingEconomics&) override { return unreachable(); }
  ServiceReply post_premium_open(const PendingOpenPremium&) override { return unreachable(); }

 private:
  static ServiceReply unreachable() { return Err{TransportError{}}; }
  SavedMutation saved_;
  std::uint64_t issued_at_;
};

class ReconciledOperation : public ControllerJournal {
 protected:
  void SetUp() override {
    ControllerJournal::SetUp();
    clock_.set_wall_seconds(900);
    // The saved operation must exist before the service, which is given a copy and builds its
    // answers from it.
    saved_ = saved_for("77");
    service_ = std::make_shared<ReconcilingService>(saved_, 900);
    client_ = std::make_unique<SignedServiceClient>(SignedServiceSession{}, signer(), service_, trusted_keys(),
                                                    clock_, kIssuer);
  }
  testing::FakeClock clock_;
  SavedMutation saved_;
  // Shared with the client so that the test can still read the call counter after handing the
  // service over.
  std::shared_ptr<ReconcilingService> service_;
  std::unique_ptr<SignedServiceClient> client_;
};

// The service's verified answer closes the pending row either way; an
// operation that must have applied refuses a did-not-apply answer and keeps
// its row.
TEST_F(ReconciledOperation, TheVerifiedAnswerIsRecordedAndClosesThePendingRow) {
  struct Case {
    const char* rig;
    const char* status;
    bool must_have_applied;
    bool closes;
  };
  // Each case uses its own rig because all of them share one profile, and a rig with an open row
  // cannot take a second operation. Rig 80 keeps its row to the end.
  const Case cases[] = {{"77", "committed", false, true},
                        {"78", "not_committed_closed", false, true},
                        {"79", "committed", true, true},
                        {"80", "not_committed_closed", true, false}};
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  for (const Case& c : cases) {
    const SavedMutation saved = saved_for(c.rig);
    // The generation is read again for each case, since the previous case has written to the
    // profile.
    ASSERT_TRUE(record_controller_intent(handle, handle.read_profile_snapshot().value().snapshot.generation, saved).ok());
    // A service answers for the one operation it was built with, so each case needs its own
    // service and client.
    auto service = std::make_shared<ReconcilingService>(saved, 900);
    service->status = c.status;
    SignedServiceClient client(SignedServiceSession{}, signer(), service, trusted_keys(), clock_, kIssuer);
    auto checked = reconcile_controller_operation(handle, client, saved, c.must_have_applied, system_random());
    const bool not_applied = std::string(c.status) != "committed";
    if (c.closes) {
      ASSERT_TRUE(checked.ok()) << c.rig << " " << static_cast<int>(checked.error().kind) << " "
                                << static_cast<int>(checked.error().exchange.kind);
      // The value means "did not apply": false for committed, true for not_committed_closed.
      EXPECT_EQ(*checked, not_applied) << c.rig;
    } else {
      ASSERT_FALSE(checked.ok()) << c.rig;
      // The reply itself is properly signed. It is refused because it contradicts what the caller
      // knows, and the row stays so that the contradiction is not lost.
      EXPECT_EQ(checked.error().kind, ControllerActionErrorKind::Invalid);
    }
    EXPECT_EQ(confirm_controller_operation_pending(handle, saved).ok(), !c.closes) << c.rig;
  }
}

// Nothing is asked about an operation that is no longer open, and a closed
// client still reconciles.
TEST_F(ReconciledOperation, OnlyAnOpenOperationIsAskedAboutEvenWhenClosed) {
  ProfileHandle handle = make_handle(kIssuer, kAccountId);
  // saved_ has been signed but not recorded, so the journal check fails first and the service's
  // counter stays at 0.
  auto absent = reconcile_controller_operation(handle, *client_, saved_, false, system_random());
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().kind, ControllerActionErrorKind::NotPending);
  EXPECT_EQ(service_->reconciles, 0);
  ASSERT_TRUE(record_controller_intent(handle, 0, saved_).ok());
  // Closing stops new lease requests, but an operation that is already open still needs its
  // outcome, so reconciliation has to work after this.
  client_->close();
  EXPECT_TRUE(reconcile_controller_operation(handle, *client_, saved_, false, system_random()).ok());
  EXPECT_EQ(service_->reconciles, 1);
}

}  // namespace
}  // namespace bw::controller_test
