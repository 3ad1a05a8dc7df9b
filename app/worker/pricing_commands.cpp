// The pricing commands on the open profile's controller: Save Policy and
// Save Economics, Review, Apply, Turn On and Stop, and what the
// preparation's cancel reads and stops of automatic pricing.

#include "app/worker/pricing_commands.h"

#include <optional>

#include "app/account/preparation/profile_preparation.h"
#include "app/pricing/apply/apply_run.h"
#include "app/worker/handle_profile.h"
#include "app/worker/policy_commands.h"
#include "app/worker/open_account_session.h"
#include "app/worker/pricing_environment_source.h"
#include "app/worker/profile_pricing_control.h"

namespace bw {

// Carries out the owner's pricing commands on one controller view that is kept between calls, so
// each command starts from what the last one left there. The two saves need only the clock and go
// straight to the policy code. Review, Apply, Turn On and Stop share one template, which readies
// the session's client and builds an environment before the run. The preparation's cancel and the
// dropping of a spent Review work on that same view.
StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const SavePolicy& command, const std::atomic<bool>&) {
  // The leases are read only when the command brings no list at all; a list that was given, even
  // an empty one, is not replaced by them.
  const std::vector<std::string> lease_rig_ids =
      command.rig_ids ? std::vector<std::string>{} : controller_rig_ids(parts_.session.state());
  return run_save_policy(controller_view_, worker, profile.handle(), *parts_.clock, command,
                         lease_rig_ids);
}

// Economics have no rig scope, so no leases are looked up, and the stop flag goes unused because
// nothing is sent to a service.
StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const SaveEconomics& command, const std::atomic<bool>&) {
  return run_save_economics(controller_view_, worker, profile.handle(), *parts_.clock, command);
}

template <typename Command>
StorageStatus PricingCommands::on_profile_controller(ProfileWorker& worker, HandleProfile& profile,
                                                     const Command& command, const std::atomic<bool>& shutdown) {
  // Comes before the environment is made, because the environment's account side is built on this
  // session.
  parts_.session.sync_signed_client(worker);
  // A reconciliation's outcome is shown until the owner's next pricing command.
  worker.apply_reconciled.reset();
  // Filled by `make`, which stores its address in the environment, so it has to live until the run
  // below has returned.
  std::optional<MarketplaceAccess> access;
  // `false` lets the command run without requiring a current session, unlike the automatic road;
  // the worker is passed so that a settled price reaches its owner view.
  const PricingControlEnvironment environment = parts_.environment.make(profile, access, shutdown, false, &worker);
  return run_profile_pricing_control(controller_view_, worker, profile.handle(), environment, command);
}

StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const ReviewPrice& command, const std::atomic<bool>& shutdown) {
  return on_profile_controller(worker, profile, command, shutdown);
}

StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const ApplyReviewedPrice& command,
                                                      const std::atomic<bool>& shutdown) {
  return on_profile_controller(worker, profile, command, shutdown);
}

StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const TurnOnAutomaticPricing& command,
                                                      const std::atomic<bool>& shutdown) {
  return on_profile_controller(worker, profile, command, shutdown);
}

// The dispatcher ends a renewal in progress only after this returns Ok; on an error the renewal is
// left running.
StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const StopAutomaticPricing& command,
                                                      const std::atomic<bool>& shutdown) {
  return on_profile_controller(worker, profile, command, shutdown);
}

// Asked before a running preparation is cancelled. An error ends that cancel early, with
// automation and preparation both left as they were.
StorageResult<bool> PricingCommands::automatic_pricing_enabled(ProfileHandle& profile) {
  return automatic_pricing_enabled_on(profile);
}

// Runs before the preparation is cancelled, so a failure here leaves the preparation in place.
StorageStatus PricingCommands::stop_automation(ProfileHandle& profile) {
  return stop_automatic_pricing_for_preparation(controller_view_, profile);
}

void PricingCommands::drop_pending_review(PricingView& shown) {
  drop_pending_review_for_preparation(controller_view_, shown);
}

// The spent Review is recognised by how its message begins, so anything after the unsettled text
// makes no difference. With no Review shown, nothing is touched.
void PricingCommands::drop_applied_review(PricingView& shown) {
  // Only the Review whose Apply said so; a later one stays.
  if (!shown.review || !shown.review->message.starts_with("Apply held: " + std::string(kApplyWriteUnsettled))) return;
  // The controller's Review goes only if it is the one shown: if the page shows A while the
  // controller already holds B, A is cleared below and B stays. The ids are compared before the
  // reset, which would take the shown id away.
  if (controller_view_.current_review && controller_view_.current_review->request_id == shown.review->review_id) {
    controller_view_.current_review.reset();
  }
  shown.review.reset();
}

}  // namespace bw
