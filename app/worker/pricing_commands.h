#pragma once
// The pricing commands role of the open profile's account services: each
// command on the profile's pricing controller and the view it keeps, in the
// environment and with the account state the services share.

#include <atomic>

#include "app/pricing/pricing_controller.h"
#include "app/worker/account_roles.h"

namespace bw {

class OpenAccountSession;
class PricingEnvironmentSource;

// What the pricing commands run on; each outlives the role.
struct PricingCommandParts {
  OpenAccountSession& session;
  PricingEnvironmentSource& environment;
  const Clock* clock;
};

class PricingCommands final : public PricingCommandsRole {
 public:
  explicit PricingCommands(PricingCommandParts parts) : parts_(parts) {}

  // A policy without its own rigs is scoped to the controller leases held
  // when it is taken.
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile, const SavePolicy& command,
                                       const std::atomic<bool>& shutdown) override;
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile, const SaveEconomics& command,
                                       const std::atomic<bool>& shutdown) override;
  // Review, Apply, Turn On and Stop run with the account session's signer
  // and the marketplace side.
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile, const ReviewPrice& command,
                                       const std::atomic<bool>& shutdown) override;
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                       const ApplyReviewedPrice& command, const std::atomic<bool>& shutdown) override;
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                       const TurnOnAutomaticPricing& command,
                                       const std::atomic<bool>& shutdown) override;
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                       const StopAutomaticPricing& command,
                                       const std::atomic<bool>& shutdown) override;
  // What the preparation's cancel reads and stops of automatic pricing.
  StorageResult<bool> automatic_pricing_enabled(ProfileHandle& profile) override;
  StorageStatus stop_automation(ProfileHandle& profile) override;
  void drop_pending_review(PricingView& shown) override;

  // The controller's view belongs to the profile that was open.
  void forget_controller_view() { controller_view_ = {}; }
  // Once the write of an Apply that was held as not settled yet has been
  // reconciled by itself, the Review it applied is spent, as after an Apply
  // that settles at once; its line would go on saying "not settled yet".
  void drop_applied_review(PricingView& shown);

 private:
  template <typename Command>
  StorageStatus on_profile_controller(ProfileWorker& worker, HandleProfile& profile, const Command& command,
                                      const std::atomic<bool>& shutdown);

  PricingCommandParts parts_;
  PricingControllerView controller_view_;
};

}  // namespace bw
