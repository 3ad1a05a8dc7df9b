// The pricing commands (Review, Apply, the automatic pricing switches) and
// the preparation's account commands, as the dispatcher hands them to the
// pricing and preparation roles. Both need an open profile.

#include <variant>

#include "app/worker/command_dispatcher.h"

namespace bw {
namespace {

Err<StorageError> missing() { return storage_error(ProfileError{ProfileErrorKind::Missing}); }

}  // namespace

StorageStatus CommandDispatcher::pricing_control(ProfileWorker& worker, const PricingControl& command,
                                                 const std::atomic<bool>& shutdown) {
  const std::vector<std::string> rig_ids = parts_.account.pricing->pricing_rig_ids(worker, command.command);
  if (!profile_) return missing();
  PricingCommandsRole& pricing = *parts_.account.pricing;
  if (auto s = pricing.handle_pricing_control(worker, *profile_, command.command, rig_ids, shutdown); !s) {
    return s;
  }
  PreparationRole& preparation = *parts_.account.preparation;
  if (std::holds_alternative<StopAutomaticPricing>(command.command) && preparation.renewal_in_progress()) {
    preparation.cancel_pricing_preparation(worker, preparation.preparation_sequence());
  }
  worker.snapshot.status_text = worker.pricing_view.readiness_text;
  return summarise(worker);
}

StorageStatus CommandDispatcher::account(ProfileWorker& worker, const Account& command,
                                         const CommandControl& control, const std::atomic<bool>& shutdown) {
  if (!profile_) return missing();
  PreparationRole& preparation = *parts_.account.preparation;
  PricingCommandsRole& pricing = *parts_.account.pricing;
  if (const auto* cancel = std::get_if<account_command::CancelPreparation>(&command.command)) {
    if (cancel->preparation_sequence == preparation.preparation_sequence() && preparation.preparation_active()) {
      auto enabled = pricing.automatic_pricing_enabled(profile_->handle());
      if (!enabled) return Err{enabled.error()};
      if (*enabled) {
        if (auto s = pricing.stop_automation(profile_->handle()); !s) return s;
      }
    }
    preparation.cancel_pricing_preparation(worker, cancel->preparation_sequence);
  } else if (auto s =
                 preparation.advance_preparation_confirmation(worker, *profile_, command.command, control, shutdown);
             !s) {
    return s;
  }
  if (std::holds_alternative<account_command::CancelPreparation>(command.command) ||
      std::holds_alternative<account_command::StartPreparation>(command.command)) {
    pricing.drop_pending_review(worker);
    worker.snapshot.pricing = worker.pricing_view;
  }
  if (auto shared = worker.shared_status->copy()) worker.snapshot.status_text = shared->status_text;
  return summarise(worker);
}

}  // namespace bw
