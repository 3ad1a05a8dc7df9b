// The pricing commands (Save Policy and Save Economics, Review, Apply, the
// automatic pricing switches) and the preparation's account commands, as the
// dispatcher hands them to the pricing and preparation roles. Both need an
// open profile.

#include <variant>

#include "app/worker/command_dispatcher.h"
#include "app/worker/handle_profile.h"
#include "profile/operations/older_database_check.h"

namespace bw {
namespace {

// The commands that could change a price, which an older database holds
// until the owner has answered it.
bool changes_prices(const PricingControlCommand& command) {
  return std::holds_alternative<ReviewPrice>(command) || std::holds_alternative<ApplyReviewedPrice>(command) ||
         std::holds_alternative<TurnOnAutomaticPricing>(command);
}

}  // namespace

bool CommandDispatcher::say_pricing_held(ProfileWorker& worker) {
  if (!profile_->older_database()) return false;
  worker.snapshot.status_text = older_database_sentence(*profile_->older_database());
  return true;
}

StorageStatus CommandDispatcher::pricing_control(ProfileWorker& worker, const PricingControl& command,
                                                 const std::atomic<bool>& shutdown) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  if (changes_prices(command.command) && say_pricing_held(worker)) return summarise(worker);
  // One overload per pricing command; the role runs its whole road.
  struct Road {
    PricingCommandsRole& pricing;
    PreparationRole& preparation;
    ProfileWorker& w;
    HandleProfile& profile;
    const std::atomic<bool>& shutdown;
    StorageStatus operator()(const SavePolicy& c) { return pricing.handle_pricing_control(w, profile, c, shutdown); }
    StorageStatus operator()(const SaveEconomics& c) { return pricing.handle_pricing_control(w, profile, c, shutdown); }
    StorageStatus operator()(const ReviewPrice& c) { return pricing.handle_pricing_control(w, profile, c, shutdown); }
    StorageStatus operator()(const ApplyReviewedPrice& c) {
      return pricing.handle_pricing_control(w, profile, c, shutdown);
    }
    StorageStatus operator()(const TurnOnAutomaticPricing& c) {
      return pricing.handle_pricing_control(w, profile, c, shutdown);
    }
    // Stopping automatic pricing also ends the renewal of its scope.
    StorageStatus operator()(const StopAutomaticPricing& c) {
      BW_TRY_STATUS(pricing.handle_pricing_control(w, profile, c, shutdown));
      if (preparation.renewal_in_progress()) {
        preparation.cancel_pricing_preparation(w.shared_status, preparation.preparation_sequence());
      }
      return Ok<StorageError>();
    }
  };
  Road road{*parts_.account.pricing, *parts_.account.preparation, worker, *profile_, shutdown};
  BW_TRY_STATUS(std::visit(road, command.command));
  worker.snapshot.status_text = worker.pricing_view.readiness_text;
  return summarise(worker);
}

StorageStatus CommandDispatcher::account(ProfileWorker& worker, const Account& command,
                                         const CommandControl& control, const std::atomic<bool>& shutdown) {
  if (!profile_) return storage_error(ProfileErrorKind::Missing);
  // The guided preparation ends by turning automatic pricing on.
  if (std::holds_alternative<account_command::StartPreparation>(command.command) && say_pricing_held(worker)) {
    return summarise(worker);
  }
  PreparationRole& preparation = *parts_.account.preparation;
  PricingCommandsRole& pricing = *parts_.account.pricing;
  if (const auto* cancel = std::get_if<account_command::CancelPreparation>(&command.command)) {
    if (cancel->preparation_sequence == preparation.preparation_sequence() && preparation.preparation_active()) {
      BW_TRY(auto enabled, pricing.automatic_pricing_enabled(profile_->handle()));
      if (enabled) {
        BW_TRY_STATUS(pricing.stop_automation(profile_->handle()));
      }
    }
    preparation.cancel_pricing_preparation(worker.shared_status, cancel->preparation_sequence);
  } else {
    BW_TRY_STATUS(preparation.advance_preparation_confirmation(worker, *profile_, command.command, control, shutdown));
  }
  if (std::holds_alternative<account_command::CancelPreparation>(command.command) ||
      std::holds_alternative<account_command::StartPreparation>(command.command)) {
    pricing.drop_pending_review(worker.pricing_view);
    worker.snapshot.pricing = worker.pricing_view;
  }
  if (auto shared = worker.shared_status->copy()) worker.snapshot.status_text = shared->status_text;
  return summarise(worker);
}

}  // namespace bw
