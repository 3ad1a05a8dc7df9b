// The worker's account tick on a real profile with automatic pricing: an
// open cycle (left by a stop, or by an interrupted run before its
// recommendation) is closed by the tick's automatic step without an account
// session, while a due fresh cycle waits for a current session and its
// scope's renewal; a lapsed rental-extension review is retired.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/tests/account/checkin_service_fixture.h"
#include "app/tests/pricing/automatic/automatic_fixture.h"
#include "app/account/preparation/preparation_flow.h"
#include "app/pricing/cycle_records/cycle_codes.h"
#include "app/worker/handle_profile.h"
#include "app/worker/profile_account_services.h"
#include "testing/worker_driver/fake_worker_seams.h"
#include "testing/worker_driver/profile_account_services_test_peer.h"

namespace bw::automatic_test {
namespace {

constexpr auto kStart = static_cast<std::int64_t>(kNow);

class WorkerTickSteps : public AutomaticProfile {
 protected:
  // The profile moves into the worker's hands; the fixture's own helpers
  // are used before that.
  void hand_to_worker() {
    ProfileAccountParts parts;
    parts.fallback = fake_account_roles(std::make_shared<SeamLog>());
    parts.clock = &worker_clock_;
    services_ = std::make_unique<ProfileAccountServices>(std::move(parts));
    worker_.shared_status = std::make_shared<SharedStatusCell>();
    worker_.owner_view = std::make_shared<OwnerViewHolder>();
    profile_ = std::make_unique<HandleProfile>(std::move(*handle_));
    handle_.reset();
  }

  AccountTickReport tick() {
    worker_.snapshot.profile_generation = SideOperations::generation(profile_->handle());
    return services_->roles().tick->run_profile_tick(worker_, profile_.get(), {}, shutdown_, worker_clock_.monotonic());
  }

  AccountRuntime& account_runtime() { return ProfileAccountServicesTestPeer::account_runtime(*services_); }

  AutomationHead worker_head() { return load_automation_head(profile_->handle()).value(); }

  std::unique_ptr<ProfileAccountServices> services_;
  std::unique_ptr<HandleProfile> profile_;
  ProfileWorker worker_;
  std::atomic<bool> shutdown_{false};
};

TEST_F(WorkerTickSteps, ACycleLeftOpenByAStopIsClosedWithoutASession) {
  install_index();
  turn_on(kStart);
  open_cycle("cycle-stopped", kStart, 0);
  ASSERT_TRUE(stop_automation(handle(), generation(), revision()).ok());
  hand_to_worker();

  const AccountTickReport report = tick();
  EXPECT_TRUE(report.gate_passed);
  EXPECT_FALSE(report.failure);
  ASSERT_TRUE(report.automatic_step_ran);
  EXPECT_EQ(report.status_text, std::string(kStoppedSentence));
  EXPECT_FALSE(worker_head().active_cycle_id);
  const AutomationCycle closed = load_automation_cycle_state(profile_->handle(), "cycle-stopped").value();
  ASSERT_TRUE(closed.terminal);
  EXPECT_EQ(closed.terminal->outcome, CycleOutcome::Cancelled);
  EXPECT_TRUE(service_->log().empty());

  // Nothing is left for a second tick.
  EXPECT_FALSE(tick().automatic_step_ran);
}

TEST_F(WorkerTickSteps, NoFreshCycleStartsWhileTheSessionIsNotCurrent) {
  install_index();
  turn_on(kStart - 10);  // a fresh cycle is due
  hand_to_worker();
  const AccountTickReport report = tick();
  EXPECT_TRUE(report.gate_passed);
  EXPECT_FALSE(report.automatic_step_ran);
  EXPECT_FALSE(worker_head().active_cycle_id);
  EXPECT_TRUE(service_->log().empty());
}

// An enabled policy with a cycle an interrupted run left before its
// recommendation: one tick runs one automatic step, which closes it
// without sending anything.
TEST_F(WorkerTickSteps, AnOpenCycleUnderAnEnabledPolicyTakesOneStep) {
  install_index();
  turn_on(kStart);
  open_cycle("cycle-open", kStart, 0);
  hand_to_worker();
  const AccountTickReport report = tick();
  EXPECT_TRUE(report.gate_passed);
  EXPECT_FALSE(report.failure);
  ASSERT_TRUE(report.automatic_step_ran);
  EXPECT_EQ(report.status_text, std::string(kBeforeRecommendationSentence));
  EXPECT_FALSE(worker_head().active_cycle_id);
  EXPECT_TRUE(load_automation_cycle_state(profile_->handle(), "cycle-open").value().terminal);
  EXPECT_TRUE(service_->log().empty());
}

// A due cycle of an enabled scope first renews that scope: the renewal
// handles the tick and no price is permitted meanwhile.
TEST_F(WorkerTickSteps, ADueCycleOfTheEnabledScopeRenewsTheScopeBeforeAnyStep) {
  install_index();
  turn_on(kStart - 10);
  hand_to_worker();
  // A signed-in, ready account whose next check-in is not due yet.
  HttpAgentConfig trust;
  trust.ca_bundle_path = pki_->ca_bundle_path();
  trust.resolve = {service_->resolve_entry()};
  HttpServiceEndpoint endpoint(service_->origin(), build_service_agent(trust), service_clock_);
  AccountRuntime& runtime = account_runtime();
  runtime.session.client = account_test::test_session_client(endpoint);
  runtime.schedule.restore(1'000'000);
  worker_.shared_status->update([](SharedStatus& status) {
    status.account_session = true;
    status.account_verified = true;
  });
  const AccountTickReport report = tick();
  EXPECT_TRUE(report.gate_passed);
  EXPECT_FALSE(report.failure);
  EXPECT_FALSE(report.automatic_step_ran);
  // This profile has no credentials, so the renewal stops and says why,
  // on the status line too: nothing else says what the restart waits for.
  EXPECT_EQ(worker_.shared_status->copy()->status_text, std::string(kRenewCredentialsMissingText));
  EXPECT_EQ(report.preparation_text, std::string(kRenewCredentialsMissingText));
  EXPECT_FALSE(worker_head().active_cycle_id);
  EXPECT_TRUE(service_->log().empty());
  // A tick whose preparation says nothing new leaves the status line alone.
  EXPECT_FALSE(tick().preparation_text);
  runtime.session.client.reset();  // it refers to the endpoint above
}

// A prepared rental-extension review whose expiry passed is retired by the
// tick once, and then leaves the gate shut.
TEST_F(WorkerTickSteps, ALapsedExtensionReviewIsRetiredOnce) {
  hand_to_worker();
  ActiveRentalBinding binding;
  binding.rig_id = "7";
  account_runtime().session.prepared_review =
      PreparedExtensionReview{"review-1", false, false, binding, kNow - 1, ""};

  const AccountTickReport report = tick();
  EXPECT_TRUE(report.gate_passed);
  EXPECT_FALSE(report.failure);
  EXPECT_EQ(worker_.shared_status->copy()->extension_review_message, std::string(kReviewRetiringText));
  ASSERT_TRUE(account_runtime().session.prepared_review);
  EXPECT_TRUE(account_runtime().session.prepared_review->closing);
  EXPECT_FALSE(tick().gate_passed);

  // One still inside its expiry with no current snapshot has lost its
  // binding: retired as well.
  account_runtime().session.prepared_review =
      PreparedExtensionReview{"review-2", false, false, binding, kNow + 600, ""};
  EXPECT_TRUE(tick().gate_passed);
  EXPECT_TRUE(account_runtime().session.prepared_review->closing);
  EXPECT_TRUE(service_->log().empty());
}

}  // namespace
}  // namespace bw::automatic_test
