#pragma once
// What the dispatcher reaches of the account session, the public feed, the
// owner refresh and the pricing runtime, as one small interface per role.
// The composition root builds the roles and hands the dispatcher their
// bundle; tests hand it one fake per role.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/account/tick_report.h"
#include "app/interfaces/worker_commands.h"
#include "app/worker/profile_worker.h"
#include "app/worker/worker_seams.h"

namespace bw {

// The public market feed the account session started, if one runs.
class PublicFeedRole {
 public:
  virtual ~PublicFeedRole() = default;
  virtual bool public_feed_running() const = 0;
  virtual void drop_public_feed() = 0;
  // Success only when the running feed took the change.
  virtual bool set_public_feed_active(bool enabled, std::uint8_t count) = 0;
  virtual void set_public_feed_currency(std::uint8_t currency) = 0;
};

// The owner's data read from the marketplace and the readiness summary
// built from it.
class OwnerDataRole {
 public:
  virtual ~OwnerDataRole() = default;
  virtual void clear_owner_refresh_schedule() = 0;
  // Mode 2: the owner's explicit refresh.
  virtual StorageStatus refresh_profile_state(ProfileWorker& worker, HandleProfile& profile, std::uint8_t mode) = 0;
  // `profile` is null while none is open (the no-profile views).
  virtual StorageStatus build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                        bool refresh_history) = 0;
};

// The credential commands.
class CredentialRole {
 public:
  virtual ~CredentialRole() = default;
  // True when an uncertain exact confirmation is retained, so nothing may
  // be validated or saved.
  virtual bool retain_uncertain_confirmation() = 0;
  // Probes, settles the open reviews, resets the account, saves and fetches
  // the owner data, holding the marketplace mutexes throughout; the typed
  // key and secret or the selected file are the source.
  struct CredentialSource {
    const SaveCredentials* typed = nullptr;
    const SelectCredentialFile* file = nullptr;
  };
  // Rejected: the marketplace refused the pair; Refused: nothing was tried,
  // and the role has set the sentence that says why.
  enum class CredentialOutcome : std::uint8_t { Saved, Rejected, Refused };
  virtual StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker,
                                                                         HandleProfile& profile,
                                                                         CredentialSource source,
                                                                         std::uint64_t generation,
                                                                         const std::atomic<bool>& shutdown) = 0;
};

// What a history page reads beside the profile: the account's shared
// status, the pricing page and the owner's view, as the worker holds them.
struct HistoryReadings {
  const std::shared_ptr<SharedStatusCell>& shared_status;
  const PricingView& pricing_view;
  const OwnerViewHolder& owner_view;
};

// The history lists read from the open profile's journals, into `view`.
class HistoryRole {
 public:
  virtual ~HistoryRole() = default;
  virtual StorageStatus build_history_view(HistoryState& view, const HistoryReadings& readings,
                                           ProfileHandle& profile, std::uint8_t kind) = 0;
};

// The worker's history page, built by `role` from what the worker holds.
inline StorageStatus build_worker_history(HistoryRole& role, ProfileWorker& worker, ProfileHandle& profile,
                                          std::uint8_t kind) {
  return role.build_history_view(worker.history_view,
                                 HistoryReadings{worker.shared_status, worker.pricing_view, *worker.owner_view},
                                 profile, kind);
}

// The rental-extension review on the open profile's own records.
class ExtensionReviewRole {
 public:
  virtual ~ExtensionReviewRole() = default;
  virtual StorageStatus check_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                               const ReviewRentalExtension& review) = 0;
  virtual StorageStatus cancel_rental_extension_review(ProfileWorker& worker, ProfileHandle& profile,
                                                       const CancelRentalExtensionReview& cancel) = 0;
};

// Save Policy, Save Economics, Review, Apply, Turn On and Stop, and what the
// preparation's cancel reads and stops of automatic pricing.
class PricingCommandsRole {
 public:
  virtual ~PricingCommandsRole() = default;
  // Each pricing command's whole road on the open profile: the rigs it
  // hands the controller, where it runs and its body.
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                               const SavePolicy& command, const std::atomic<bool>& shutdown) = 0;
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                               const SaveEconomics& command, const std::atomic<bool>& shutdown) = 0;
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                               const ReviewPrice& command, const std::atomic<bool>& shutdown) = 0;
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                               const ApplyReviewedPrice& command,
                                               const std::atomic<bool>& shutdown) = 0;
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                               const TurnOnAutomaticPricing& command,
                                               const std::atomic<bool>& shutdown) = 0;
  virtual StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile& profile,
                                               const StopAutomaticPricing& command,
                                               const std::atomic<bool>& shutdown) = 0;
  virtual StorageResult<bool> automatic_pricing_enabled(ProfileHandle& profile) = 0;
  virtual StorageStatus stop_automation(ProfileHandle& profile) = 0;
  // Drops the pricing-controls view's pending Review as the pricing
  // controller does when it drops one, and from the worker's `shown` view.
  virtual void drop_pending_review(PricingView& shown) = 0;
};

// The guided preparation and the other account commands: Sign in, rig
// verification and the rig controller actions.
class PreparationRole {
 public:
  virtual ~PreparationRole() = default;
  virtual bool renewal_in_progress() const = 0;
  virtual std::uint64_t preparation_sequence() const = 0;
  // Stage 1 to 10, from confirming names to stopped.
  virtual bool preparation_active() const = 0;
  // The cancel reports through the worker's status cell (none: nothing is
  // cancelled).
  virtual void cancel_pricing_preparation(const std::shared_ptr<SharedStatusCell>& shared_status,
                                          std::uint64_t sequence) = 0;
  virtual StorageStatus advance_preparation_confirmation(ProfileWorker& worker, HandleProfile& profile,
                                                         const AccountCommand& command,
                                                         const CommandControl& control,
                                                         const std::atomic<bool>& shutdown) = 0;
};

// The account's periodic work and what it keeps of the open profile.
class AccountTickRole {
 public:
  virtual ~AccountTickRole() = default;
  // The profile closed: what the account kept of it goes.
  virtual void reset_account_state() = 0;
  virtual void run_account_tick(ProfileWorker& worker, HandleProfile* profile, const std::atomic<bool>& shutdown,
                                std::chrono::nanoseconds now) = 0;
  // A command ran: whatever the tick kept of the profile may be stale.
  virtual void command_ran() {}
  // The tick as the dispatcher runs it, with the admitted storage's gate
  // whose binding it checks (none without a binding); the report says
  // whether a failure is to be reported or the profile closed.
  virtual AccountTickReport run_profile_tick(ProfileWorker& worker, HandleProfile* profile,
                                             StorageGate* storage_binding, const std::atomic<bool>& shutdown,
                                             std::chrono::nanoseconds now) {
    (void)storage_binding;
    run_account_tick(worker, profile, shutdown, now);
    return {};
  }
};

// The roles the dispatcher holds, each never null once built, and what
// owns them (kept alive with the bundle).
struct AccountRoles {
  PublicFeedRole* feed = nullptr;
  OwnerDataRole* owner = nullptr;
  CredentialRole* credentials = nullptr;
  HistoryRole* history = nullptr;
  ExtensionReviewRole* extension = nullptr;
  PricingCommandsRole* pricing = nullptr;
  PreparationRole* preparation = nullptr;
  AccountTickRole* tick = nullptr;
  std::shared_ptr<void> owner_of_roles = nullptr;
};

}  // namespace bw
