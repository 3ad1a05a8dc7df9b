// The pricing commands on the open profile's controller: Save Policy and
// Save Economics, Review, Apply, Turn On and Stop, and what the
// preparation's cancel reads and stops of automatic pricing.

#include "app/worker/pricing_commands.h"

#include <optional>
#include <utility>
#include <variant>

#include "app/account/preparation/profile_preparation.h"
#include "app/worker/handle_profile.h"
#include "app/worker/policy_commands.h"
#include "app/worker/profile_account_services.h"
#include "app/worker/profile_pricing_control.h"

namespace bw {

StorageStatus PricingCommands::handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                                      const PricingControlCommand& command,
                                                      const std::vector<std::string>& rig_ids,
                                                      const std::atomic<bool>& shutdown) {
  if (is_policy_command(command)) {
    return run_policy_command(services_.controller_view_, worker, profile.handle(), *services_.parts_.clock, command,
                              rig_ids);
  }
  if (!runs_on_profile_controller(command)) {
    return services_.parts_.fallback.pricing->handle_pricing_control(worker, profile, command, rig_ids, shutdown);
  }
  services_.sync_signed_client(worker);
  // A reconciliation's outcome is shown until the owner's next pricing command.
  worker.apply_reconciled.reset();
  std::optional<MarketplaceAccess> access;
  const PricingControlEnvironment environment = services_.pricing_environment(profile, access, shutdown, false, &worker);
  return run_profile_pricing_control(services_.controller_view_, worker, profile.handle(), environment, command);
}

std::vector<std::string> PricingCommands::pricing_rig_ids(const ProfileWorker& worker,
                                                          const PricingControlCommand& command) {
  if (const auto* policy = std::get_if<SavePolicy>(&command)) {
    return policy->rig_ids ? *policy->rig_ids : controller_rig_ids(services_.account_state_);
  }
  if (std::holds_alternative<TurnOnAutomaticPricing>(command)) return turn_on_rig_ids(worker);
  // Review, Apply, Stop and the economics take their rigs from the profile.
  return {};
}

StorageResult<bool> PricingCommands::automatic_pricing_enabled(ProfileHandle& profile) {
  return automatic_pricing_enabled_on(profile);
}

StorageStatus PricingCommands::stop_automation(ProfileHandle& profile) {
  return stop_automatic_pricing_for_preparation(services_.controller_view_, profile);
}

void PricingCommands::drop_pending_review(ProfileWorker& worker) {
  drop_pending_review_for_preparation(services_.controller_view_, worker);
}

}  // namespace bw
