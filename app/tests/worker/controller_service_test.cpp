// The rig controller actions over loopback HTTPS against the fake maker's
// service: the real service endpoint, signed client, journal and replies
// signed with the test key. Each request reaches the service once; an
// outcome the client never saw is settled by reconciliation, not a resend.

#include <gtest/gtest.h>

#include "app/tests/worker/controller_https_fixture.h"
#include "core/controller/reconciliation.h"
#include "profile/open_profile/mutation/pending_pricing_request.h"
#include "profile/operations/controller/controller_operations.h"

namespace bw {
namespace {

using controller_test::kAccountId;
using controller_test::kGrantId;
using controller_test::kRigId;

using controller_https_test::kGeneration;

// The fake keeps no lease state of its own: each reply is computed from the request it answers.
// The lease handler leaves the decoded request in `last_` and the reconcile handler describes
// whatever is there, so a reconcile makes sense only once a lease or release was handled or a test
// has filled `last_` itself.
class ControllerOverHttps : public controller_https_test::ControllerHttpsRoad {
 protected:
  // Lease and release replies bound to the request, and reconciliation
  // receipts of the last lease or release with `reconcile_status`.
  void answer_requests() override {
    // One handler serves both acquire and release; the operation decoded from the body picks the
    // reply's type, purpose and state, and the other fields echo the request so that the client
    // can match the reply to what it sent.
    const auto lease = [this](const testing::ServiceCall& call, testing::FakeService& s) {
      // The body alone lacks the identity it was sent under, so the installation, account and
      // grant are joined to it here. The result must equal the client's saved request, because the
      // reconcile handler takes its digest.
      last_ = build_saved_mutation(call.body, installation_id(), kAccountId, kGrantId).value();
      const Original o = decode_saved_controller_request(last_).value();
      const bool release = o.operation == LeaseOperation::Release;
      Json reply = s.reply_frame(call, release ? "brackenway_controller_release" : "brackenway_controller");
      reply["purpose"] = release ? "controller_release_only" : "controller_lease_only";
      reply["installation_id"] = last_.installation_id;
      reply["operation"] = std::string(lease_operation_text(o.operation));
      reply["provider"] = o.payload.provider;
      reply["rig_id"] = o.payload.rig_id;
      reply["account_id"] = last_.account_id;
      reply["grant_id"] = last_.grant_id;
      reply["expected_generation"] = o.payload.expected_generation;
      // The reply moves the generation one past the expected one: an acquire at kGeneration
      // answers kGeneration + 1, and a stop sent at that value answers kGeneration + 2.
      reply["generation"] = o.payload.expected_generation + 1;
      reply["authority_until"] = call.now + 200;
      if (release) {
        reply["state"] = "unassigned";
        reply["drain_pending"] = true;
      } else {
        // Every operation but a release must carry a proof id, since the optional is read here
        // without a check.
        reply["proof_id"] = *o.payload.proof_id;
        reply["state"] = "active";
      }
      return testing::ServiceAnswer::signed_reply(std::move(reply));
    };
    service_->on("controller_acquire", lease);
    service_->on("controller_release", lease);
    // The answer is built from `last_`, not from the body of the reconcile call, so it concerns
    // the latest lease or release whatever the client asked about.
    service_->on("controller_reconcile", [this](const testing::ServiceCall& call, testing::FakeService& s) {
      const Original original = decode_saved_controller_request(last_).value();
      Json reply = s.reply_frame(call, "brackenway_controller_reconciliation");
      reply["purpose"] = "controller_reconciliation_only";
      reply["installation_id"] = last_.installation_id;
      reply["account_id"] = last_.account_id;
      reply["grant_id"] = last_.grant_id;
      reply["original_session_id"] = original.session_id;
      reply["original_activation_epoch"] = original.activation_epoch;
      reply["original_request_id"] = original.request_id;
      reply["original_operation"] = std::string(lease_operation_text(original.operation));
      reply["original_digest"] = saved_request_digest(last_).value();
      reply["provider"] = original.payload.provider;
      reply["rig_id"] = original.payload.rig_id;
      reply["expected_generation"] = original.payload.expected_generation;
      reply["status"] = reconcile_status_;
      // Only a committed outcome has a result to digest: "committed" gives a string of 64
      // characters, while "not_committed_closed" gives a JSON null.
      reply["result_digest"] = reconcile_status_ == "committed" ? Json(std::string(64, 'c')) : Json(nullptr);
      return testing::ServiceAnswer::signed_reply(std::move(reply));
    });
  }

  // The accepted requests that reached the named path.
  std::size_t sent_to(std::string_view path) const {
    // Only entries the service itself rejected are left out. A request answered with an injected
    // 503 still counts, which lets the refused acquire below be counted as one.
    std::size_t n = 0;
    for (const testing::ServiceLogEntry& entry : service_->log()) {
      if (entry.path == path && entry.rejection.empty()) ++n;
    }
    return n;
  }

  SavedMutation last_;
  // Read when a reconcile arrives, so a test must change it before the action that reconciles.
  std::string reconcile_status_ = "committed";
};

TEST_F(ControllerOverHttps, AcquireAndStopEachReachTheServiceOnceAndAreConfirmed) {
  act(ControllerActionKind::Acquire, kGeneration);
  ASSERT_EQ(message(), "Rig 123456: controller verified. Automatic pricing is not enabled by this operation.");
  ASSERT_EQ(account_.live_controllers.count(kRigId), 1U);
  // The acquire's reply advanced the generation by one, so the stop has to name the new value.
  act(ControllerActionKind::Stop, kGeneration + 1);
  EXPECT_EQ(message(),
            "Rig 123456: server release verified. Earlier authority and unresolved writes still require their normal "
            "drain.");
  EXPECT_EQ(sent_to("/v2/brackenway/controller/acquire"), 1U);
  EXPECT_EQ(sent_to("/v2/brackenway/controller/release"), 1U);
  // One reconcile confirms the acquire and one confirms the release.
  EXPECT_EQ(sent_to("/v2/brackenway/controller/reconcile"), 2U);
  EXPECT_TRUE(load_pending_controller_operations(*handle_).value().empty());
}

// A refused acquire leaves its exact request pending; the owner's check
// asks about it and never sends it again.
TEST_F(ControllerOverHttps, ARefusedAcquireIsSettledByTheCheckWithoutAResend) {
  service_->fail_next("controller_acquire", testing::ServiceFault::refusal(503, "busy"));
  act(ControllerActionKind::Acquire, kGeneration);
  EXPECT_EQ(message(), "Controller outcome is not verified. Its exact request remains pending in Activity.");
  const auto open = load_pending_controller_operations(*handle_).value();
  ASSERT_EQ(open.size(), 1U);
  // The reconcile handler takes its ids and digest from `last_`, so it is loaded from the
  // journal's pending entry before the check runs.
  last_ = open[0].mutation;

  reconcile_status_ = "not_committed_closed";
  check_pending_controller_operation(account_, *handle_, kRigId, saved_request_request_id(last_).value(),
                                     ActionStop{control_, cancel_}, system_random());
  EXPECT_EQ(message(),
            "Rig 123456: the previous controller request did not apply and is now safely closed. Automatic pricing "
            "was not enabled.");
  EXPECT_EQ(sent_to("/v2/brackenway/controller/acquire"), 1U);
  EXPECT_EQ(sent_to("/v2/brackenway/controller/reconcile"), 1U);
  EXPECT_TRUE(load_pending_controller_operations(*handle_).value().empty());
  // A closed request grants nothing, so no live controller may appear after the check.
  EXPECT_TRUE(account_.live_controllers.empty());
}

}  // namespace
}  // namespace bw
