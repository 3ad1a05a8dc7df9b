// The owner's rig controller actions over loopback HTTPS against the fake
// service's lease state: the real endpoint, signed client and journal, the
// service deciding from the rig's generation and holder. Leases move the
// generation as the service does, and a saved request is settled by
// reconcile from what the service did with it.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/account/controller/rig_readiness.h"
#include "app/tests/worker/controller_https_fixture.h"
#include "core/controller/saved_mutation.h"
#include "platform/time/local_time_texts.h"
#include "profile/operations/controller/controller_operations.h"
#include "testing/fake_service/controller_script.h"

namespace bw {
namespace {

using controller_test::kAccountId;
using controller_test::kGrantId;
using controller_test::kRigId;

using controller_https_test::kGeneration;

constexpr const char* kVerified = "Rig 123456: controller verified. Automatic pricing is not enabled by this operation.";
constexpr const char* kNotVerified = "Controller outcome is not verified. Its exact request remains pending in Activity.";

testing::FakeServiceSession session_of_account() {
  testing::FakeServiceSession session = testing::test_service_session();
  session.account_id = kAccountId;
  return session;
}

class ControllerLeaseAtFakeService : public controller_https_test::ControllerHttpsRoad {
 protected:
  testing::FakeServiceSession service_session() const override { return session_of_account(); }
  void answer_requests() override {
    controller_ = std::make_unique<testing::FakeControllerService>(*service_, testing::ControllerTerms{kGrantId});
    controller_->put_rig(kRigId, kGeneration);
  }

  void check_pending() {
    const auto open = load_pending_controller_operations(*handle_).value();
    ASSERT_EQ(open.size(), 1U);
    check_pending_controller_operation(account_, *handle_, kRigId,
                                       saved_request_request_id(open[0].mutation).value(),
                                       ActionStop{control_, cancel_}, system_random());
  }
  // Both clocks, the app's monotonic one included, move on together.
  void pass(std::uint64_t seconds) {
    service_clock_->advance_wall(std::chrono::seconds(seconds));
    clock_.set_wall_seconds(static_cast<std::int64_t>(service_clock_->now_unix_seconds()));
    clock_.advance_monotonic(std::chrono::seconds(seconds));
  }
  std::size_t accepted(std::string_view name) const { return service_->accepted(name).size(); }
  testing::ControllerRigState rig() const { return controller_->rig(kRigId).value(); }

  std::unique_ptr<testing::FakeControllerService> controller_;
};

TEST_F(ControllerLeaseAtFakeService, AcquireRenewAndStopMoveTheRigsLeaseAtTheService) {
  act(ControllerActionKind::Acquire, kGeneration);
  ASSERT_EQ(message(), kVerified);
  EXPECT_EQ(rig().generation, kGeneration + 1);
  EXPECT_EQ(rig().holder_installation, installation_id());
  const std::uint64_t first_end = rig().authority_until;
  EXPECT_EQ(account_.live_controllers.at(kRigId).lease.authority_until, first_end);

  // Within the lease reply's own life, which bounds the local trust.
  pass(10);
  act(ControllerActionKind::Renew, kGeneration + 1);
  EXPECT_EQ(rig().generation, kGeneration + 1);
  EXPECT_EQ(rig().authority_until, first_end + 10);
  EXPECT_EQ(account_.live_controllers.at(kRigId).lease.authority_until, first_end + 10);
  // The renewal says what it did and until when this app controls the rig:
  // the lease's end, or the local trust's when that comes first.
  const std::uint64_t controlled_until =
      std::min(first_end + 10, static_cast<std::uint64_t>(clock_.wall_seconds()) + kLocalLeaseTrustSeconds);
  EXPECT_EQ(message(), "Rig 123456: controller renewed until " + format_local_datetime(controlled_until) +
                           ". Automatic pricing is not enabled by this operation.");

  act(ControllerActionKind::Stop, kGeneration + 1);
  EXPECT_EQ(message(),
            "Rig 123456: server release verified. Earlier authority and unresolved writes still require their normal "
            "drain.");
  EXPECT_EQ(rig().generation, kGeneration + 2);
  EXPECT_FALSE(rig().holder_installation.has_value());
  EXPECT_EQ(accepted("controller_acquire"), 1U);
  EXPECT_EQ(accepted("controller_renew"), 1U);
  EXPECT_EQ(accepted("controller_release"), 1U);
  // Each change is confirmed by its own reconcile.
  EXPECT_EQ(accepted("controller_reconcile"), 3U);
  EXPECT_TRUE(load_pending_controller_operations(*handle_).value().empty());
}

// Time alone changes what a rig's row may offer: once the verification is
// no longer fresh Renew is not offered, and once the lease has run out the
// row no longer says this app controls the rig. The tick shows each in the
// second it happens, before the owner presses a button that no longer fits.
TEST_F(ControllerLeaseAtFakeService, ARowFollowsItsLeaseAndVerificationAsTheyRunOut) {
  act(ControllerActionKind::Acquire, kGeneration);
  ASSERT_EQ(message(), kVerified);
  refresh_rig_readiness(account_);
  const auto row = [&] { return account_.shared_status->copy().value().rig_control_readiness.at(0); };
  ASSERT_TRUE(row().controlled);
  ASSERT_TRUE(row().can_renew);
  const std::uint64_t lease_end = std::min<std::uint64_t>(lease_end_of(account_.live_controllers.at(kRigId).lease),
                                                          clock_.wall_seconds() + kLocalLeaseTrustSeconds);
  const std::uint64_t fresh_end = clock_.wall_seconds() + kFreshObservationSeconds + 1;
  std::size_t refreshes = 0;
  while (clock_.wall_seconds() < lease_end + 2) {
    const std::uint64_t now = clock_.wall_seconds();
    if (refresh_lapsed_rig_readiness(account_)) ++refreshes;
    // The row as the window shows it at this second.
    EXPECT_EQ(row().can_renew, now < std::min(fresh_end, lease_end)) << now;
    EXPECT_EQ(row().controlled, now < lease_end) << now;
    EXPECT_EQ(row().can_stop, now < lease_end) << now;
    pass(1);
  }
  // Only when something ran out, never on every tick.
  EXPECT_LE(refreshes, 2u);
}

// The service refuses an acquire at a generation it has moved past; the
// owner's check closes the saved request, which can then never apply.
TEST_F(ControllerLeaseAtFakeService, AnAcquireTheServiceRefusedIsClosedByTheCheck) {
  controller_->put_rig(kRigId, kGeneration + 3);
  act(ControllerActionKind::Acquire, kGeneration);
  ASSERT_EQ(message(), kNotVerified);
  check_pending();
  EXPECT_EQ(message(),
            "Rig 123456: the previous controller request did not apply and is now safely closed. Automatic pricing "
            "was not enabled.");
  EXPECT_TRUE(load_pending_controller_operations(*handle_).value().empty());
  EXPECT_FALSE(rig().holder_installation.has_value());
  EXPECT_EQ(accepted("controller_acquire"), 1U);
}

// The acquire took effect but its reply was lost: the check learns from the
// service that it was committed, and no second acquire is sent.
TEST_F(ControllerLeaseAtFakeService, AnAcquireWhoseReplyWasLostIsReportedCommittedByTheCheck) {
  service_->fail_next("controller_acquire", testing::ServiceFault::of(testing::ServiceFaultKind::RecordThenDrop));
  act(ControllerActionKind::Acquire, kGeneration);
  ASSERT_EQ(message(), kNotVerified);
  EXPECT_EQ(rig().holder_installation, installation_id());
  check_pending();
  EXPECT_EQ(message(),
            "Rig 123456: the previous controller request was recorded by the server. Its history is saved; automatic "
            "pricing was not enabled.");
  EXPECT_TRUE(load_pending_controller_operations(*handle_).value().empty());
  EXPECT_EQ(accepted("controller_acquire"), 1U);
  EXPECT_TRUE(account_.live_controllers.empty());
}

// A held rig is not acquired again, not even by its holder after a restart
// lost the lease locally: the service refuses and the check closes it.
TEST_F(ControllerLeaseAtFakeService, AHeldRigIsNotAcquiredAgain) {
  act(ControllerActionKind::Acquire, kGeneration);
  ASSERT_EQ(message(), kVerified);
  account_.live_controllers.clear();
  account_.verified_context->rigs[0].generation = kGeneration + 1;
  act(ControllerActionKind::Acquire, kGeneration + 1);
  EXPECT_EQ(message(), kNotVerified);
  EXPECT_EQ(service_->log().back().status, 409);
  EXPECT_EQ(rig().generation, kGeneration + 1);
  EXPECT_EQ(rig().holder_installation, installation_id());
  check_pending();
  EXPECT_TRUE(load_pending_controller_operations(*handle_).value().empty());
}

}  // namespace
}  // namespace bw
