/*
 * Builds the parts a profile worker's dispatcher runs on: the storage gate, the profile operations
 * with their key protection, and the account roles. When both endpoints and an admitted layout are
 * present, the account roles come from the account services, which also receive the refusing roles
 * and a pointer to the gate; otherwise the refusing roles stand alone. Those roles keep no state
 * of their own: they write refusal text into the worker's snapshot and pricing view, or answer
 * with false, zero or a success that changes nothing.
 */
#include "app/launch/worker_parts.h"

#include <memory>
#include <utility>

#include "app/worker/native_profile_operations.h"
#include "app/worker/storage_gate.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"

namespace bw {
namespace {

// The user's protection, a base ahead of the operations built on it, so it
// is made before them and outlives them.
struct KeyedProtection {
  UserProtection protection;
};

// The order of the bases in this list decides construction, not the order of the initializers
// below. Swapping them would hand NativeProfileOperations a protection member that is not built
// yet.
class KeyedProfileOperations final : private KeyedProtection, public NativeProfileOperations {
 public:
  explicit KeyedProfileOperations(std::string key_directory)
      : KeyedProtection{UserProtection(std::move(key_directory), system_random())},
        NativeProfileOperations(protection, system_random()) {}
};

// A worker started without the account services (no endpoints or no
// admitted storage): the commands that need them are refused with a
// sentence and change nothing; the views built from them stay empty. The
// refusal sets the status itself, so it ends as success and no failure text
// replaces it.
void show_refusal(ProfileWorker& worker) { worker.snapshot.status_text = kAccountUnavailableText; }
StorageStatus refuse(ProfileWorker& worker) {
  show_refusal(worker);
  return Ok<StorageError>();
}
// A pricing command ends on the pricing page's readiness text, which the
// dispatcher shows as its status: the refusal is said there too.
StorageStatus refuse_pricing(ProfileWorker& worker) {
  worker.pricing_view.readiness_text = kAccountUnavailableText;
  return refuse(worker);
}

// Both the running query and the request to activate answer false, so a caller that asks for the
// feed is told it is not on.
class UnavailablePublicFeed final : public PublicFeedRole {
 public:
  bool public_feed_running() const override { return false; }
  void drop_public_feed() override {}
  bool set_public_feed_active(bool, std::uint8_t) override { return false; }
  void set_public_feed_currency(std::uint8_t) override {}
};

class UnavailableOwnerData final : public OwnerDataRole {
 public:
  void clear_owner_refresh_schedule() override {}
  StorageStatus refresh_profile_state(ProfileWorker& worker, HandleProfile&, std::uint8_t) override {
    return refuse(worker);
  }
  // Succeeds without writing the refusal sentence, so rebuilding the summary does not overwrite
  // the status text. The handle pointer is not read and may be null.
  StorageStatus build_pricing_readiness_summary(ProfileWorker&, HandleProfile*, bool) override {
    return Ok<StorageError>();
  }
};

class UnavailableCredentials final : public CredentialRole {
 public:
  bool retain_uncertain_confirmation() override { return false; }
  StorageResult<CredentialOutcome> validate_and_save_credentials(ProfileWorker& worker, HandleProfile&,
                                                                 CredentialSource, std::uint64_t,
                                                                 const std::atomic<bool>&) override {
    // The result type carries an outcome, so the refusal is returned as Refused; refuse() could
    // only report plain success.
    show_refusal(worker);
    return CredentialOutcome::Refused;
  }
};

class UnavailableHistory final : public HistoryRole {
 public:
  // Reports success with the history state untouched: whatever it already holds stays as it is.
  StorageStatus build_history_view(HistoryState&, const HistoryReadings&, ProfileHandle&, std::uint8_t) override {
    return Ok<StorageError>();
  }
};

class UnavailableExtensionReview final : public ExtensionReviewRole {
 public:
  StorageStatus check_extension_review(ProfileWorker& worker, ProfileHandle&,
                                       const ReviewRentalExtension&) override {
    return refuse(worker);
  }
  StorageStatus cancel_rental_extension_review(ProfileWorker& worker, ProfileHandle&,
                                               const CancelRentalExtensionReview&) override {
    return refuse(worker);
  }
};

// Each command type has its own overload, and each ends in refuse_pricing so that the readiness
// text and the status carry the same sentence. An overload that called refuse alone would have its
// sentence replaced when the dispatcher shows the readiness text.
class UnavailablePricingCommands final : public PricingCommandsRole {
 public:
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const SavePolicy&,
                                       const std::atomic<bool>&) override {
    return refuse_pricing(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const SaveEconomics&,
                                       const std::atomic<bool>&) override {
    return refuse_pricing(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const ReviewPrice&,
                                       const std::atomic<bool>&) override {
    return refuse_pricing(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const ApplyReviewedPrice&,
                                       const std::atomic<bool>&) override {
    return refuse_pricing(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const TurnOnAutomaticPricing&,
                                       const std::atomic<bool>&) override {
    return refuse_pricing(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const StopAutomaticPricing&,
                                       const std::atomic<bool>&) override {
    return refuse_pricing(worker);
  }
  StorageResult<bool> automatic_pricing_enabled(ProfileHandle&) override { return false; }
  // Goes with the false above: this role runs no automation, so stopping succeeds at once without
  // touching the handle.
  StorageStatus stop_automation(ProfileHandle&) override { return Ok<StorageError>(); }
  void drop_pending_review(PricingView&) override {}
};

class UnavailablePreparation final : public PreparationRole {
 public:
  bool renewal_in_progress() const override { return false; }
  // The constant zero goes with the false answers around it: no preparation starts here, so
  // cancelling has nothing to act on and only the confirmation command needs a refusal.
  std::uint64_t preparation_sequence() const override { return 0; }
  bool preparation_active() const override { return false; }
  void cancel_pricing_preparation(const std::shared_ptr<SharedStatusCell>&, std::uint64_t) override {}
  StorageStatus advance_preparation_confirmation(ProfileWorker& worker, HandleProfile&, const AccountCommand&,
                                                 const CommandControl&, const std::atomic<bool>&) override {
    return refuse(worker);
  }
};

class UnavailableAccountTick final : public AccountTickRole {
 public:
  // Both methods are empty, so a tick neither reads the handle, which may be null, nor changes the
  // worker.
  void reset_account_state() override {}
  void run_account_tick(ProfileWorker&, HandleProfile*, const std::atomic<bool>&, std::chrono::nanoseconds) override {}
};

// One block holds all the refusing roles, so a single shared pointer can keep them alive together.
struct UnavailableRoles {
  UnavailablePublicFeed feed;
  UnavailableOwnerData owner;
  UnavailableCredentials credentials;
  UnavailableHistory history;
  UnavailableExtensionReview extension;
  UnavailablePricingCommands pricing;
  UnavailablePreparation preparation;
  UnavailableAccountTick tick;
};

// The roles are plain addresses into one shared block. Handing the shared pointer to
// owner_of_roles ties the block's life to the returned value; without it the block would be freed
// on return and the addresses would dangle. Moving the pointer does not move the block, so the
// addresses taken before stay valid.
AccountRoles unavailable_account_roles() {
  auto all = std::make_shared<UnavailableRoles>();
  AccountRoles roles{&all->feed,    &all->owner,   &all->credentials, &all->history, &all->extension,
                     &all->pricing, &all->preparation, &all->tick, nullptr};
  roles.owner_of_roles = std::move(all);
  return roles;
}

}  // namespace

DispatcherParts make_dispatcher_parts(std::string key_directory, std::optional<AdmittedLayout> layout,
                                      StorageServices services, const std::optional<AccountEndpoints>& endpoints) {
  DispatcherParts parts;
  auto storage = std::make_unique<AdmittedStorageGate>(std::move(layout), std::move(services));
  // Stays valid after storage is moved into parts, because moving a unique_ptr does not move the
  // object it owns. The account services are given this pointer, so the gate must outlive any use
  // they make of it.
  AdmittedStorageGate* gate = storage.get();
  // The layout now belongs to the gate and has to be looked up through it. Null leads to the
  // refusing roles even when endpoints were given.
  const AdmittedLayout* admitted_at_start = gate->admitted_layout();
  if (endpoints && admitted_at_start != nullptr) {
    // The key directory is passed without a move because the profile operations below still need
    // it; their move must stay after this call.
    parts.account = make_account_services(*endpoints, key_directory, admitted_at_start->nonce_store_path,
                                          unavailable_account_roles(), gate);
  } else {
    parts.account = unavailable_account_roles();
  }
  parts.operations = std::make_unique<KeyedProfileOperations>(std::move(key_directory));
  parts.storage = std::move(storage);
  return parts;
}

}  // namespace bw
