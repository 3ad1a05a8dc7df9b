#include "app/launch/worker_parts.h"

#include <memory>
#include <utility>
#include <variant>

#include "app/worker/handle_profile.h"
#include "app/worker/profile_transfer.h"
#include "app/worker/sealed_history_operations.h"
#include "app/worker/storage_gate.h"
#include "core/util/random.h"
#include "platform/protect/user_protection.h"
#include "profile/open_profile/credentials/initialization_recovery.h"
#include "profile/open_profile/initialization/profile_creation.h"

namespace bw {
namespace {

OpenedProfileResult opened(StorageResult<InitializedProfile> profile) {
  if (!profile) return Err{profile.error()};
  return std::make_unique<HandleProfile>(std::move(profile.value().handle), std::move(profile.value().files));
}

OpenedProfileResult admitted(StorageResult<NativeProfile> profile, const UserProtection& protection) {
  if (!profile) return Err{profile.error()};
  return opened(admit_for_initialization(std::move(profile.value()), protection));
}

class NativeProfileOperations final : public ProfileOperations {
 public:
  explicit NativeProfileOperations(std::string key_directory)
      : protection_(std::move(key_directory), system_random()) {}

  OpenedProfileResult open_native_profile(const std::filesystem::path& folder) override {
    auto profile = bw::open_native_profile(protection_, folder.string());
    if (!profile) return Err{profile.error()};
    if (auto* untraced = std::get_if<UntracedNativeStore>(&profile.value())) {
      // A store without any initialization trace is admitted through the
      // credential files its selector binds.
      auto store = admit_untraced_native_store(std::move(*untraced), protection_);
      if (!store) return Err{store.error()};
      return std::make_unique<HandleProfile>(std::move(store.value().handle), nullptr,
                                             std::move(store.value().layout));
    }
    return admitted(std::get<NativeProfile>(std::move(profile.value())), protection_);
  }

  OpenedProfileResult initialize_new_profile(BoundDirectory& parent, const std::string& name) override {
    const std::string path = (std::filesystem::path(parent.final_path()) / name).string();
    return admitted(bw::initialize_new_profile(protection_, system_random(), path), protection_);
  }

  OpenedProfileResult recover_initialization(const std::filesystem::path& folder) override {
    return opened(bw::recover_initialization(protection_, folder.string()));
  }

  OpenedProfileResult recover_credential_selection(const std::filesystem::path& folder) override {
    return opened(bw::recover_credential_selection(protection_, folder.string()));
  }

  OpenedProfileResult drive_migration_cutover(const MigrationRequest& request,
                                              const std::optional<std::string>& interrupted_folder,
                                              const CommandControl& control) override {
    return migrate_native_profile(protection_, request, interrupted_folder, control);
  }
  OpenedProfileResult run_copy_import(StorageGate& storage, bool approved, const CommandControl& control) override {
    return import_profile_copy(protection_, storage, approved, control);
  }

  // The credentials are read through the files the profile was admitted on
  // and dropped at once (the document wipes itself).
  bool load_mrr_credentials(HandleProfile& profile) override {
    auto reader = credential_reader_of(profile, protection_);
    if (!reader) return false;  // no credentials selected yet
    return bw::load_mrr_credentials(profile.handle(), *reader).ok();
  }

  StorageStatus set_automatic_updates(ProfileHandle& profile, std::uint64_t generation, bool enabled) override {
    return save_automatic_updates(profile, generation, enabled);
  }
  StorageStatus save_display_currency(ProfileHandle& profile, std::uint64_t generation,
                                      std::uint8_t currency) override {
    return bw::save_display_currency(profile, generation, currency);
  }
  StorageStatus save_public_connections(ProfileHandle& profile, std::uint64_t generation, bool enabled,
                                        std::uint8_t count) override {
    return bw::save_public_connections(profile, generation, enabled, count);
  }
  // Settings' Remove old price history, and its Restore and Set aside of a
  // missing or damaged sealed file.
  StorageResult<PriceHistoryRemoval> remove_old_price_history(ProfileHandle& profile, std::uint64_t generation,
                                                              std::uint32_t through,
                                                              const std::optional<std::string>& backups_folder) override {
    return remove_old_sealed_history(profile, generation, through, backups_folder);
  }
  StorageResult<SealedHistoryResolution> resolve_sealed_history_file(
      ProfileHandle& profile, std::uint64_t generation, std::uint32_t segment,
      const std::optional<std::filesystem::path>& backup_folder) override {
    return resolve_sealed_history(profile, generation, segment, backup_folder);
  }

 private:
  UserProtection protection_;
};

// No account session, public feed or pricing runtime yet: the commands that
// need one are refused with a sentence and change nothing; the views built
// from them stay empty. The refusal sets the status itself, so it ends as
// success and no failure text replaces it.
void show_refusal(ProfileWorker& worker) { worker.snapshot.status_text = kAccountUnavailableText; }
StorageStatus refuse(ProfileWorker& worker) {
  show_refusal(worker);
  return Ok<StorageError>();
}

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
    show_refusal(worker);
    return CredentialOutcome::Rejected;
  }
};

class UnavailableHistory final : public HistoryRole {
 public:
  StorageStatus build_history_view(ProfileWorker&, ProfileHandle&, std::uint8_t) override {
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

class UnavailablePricingCommands final : public PricingCommandsRole {
 public:
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const SavePolicy&,
                                       const std::atomic<bool>&) override {
    return refuse(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const SaveEconomics&,
                                       const std::atomic<bool>&) override {
    return refuse(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const ReviewPrice&,
                                       const std::atomic<bool>&) override {
    return refuse(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const ApplyReviewedPrice&,
                                       const std::atomic<bool>&) override {
    return refuse(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const TurnOnAutomaticPricing&,
                                       const std::atomic<bool>&) override {
    return refuse(worker);
  }
  StorageStatus handle_pricing_control(ProfileWorker& worker, HandleProfile&, const StopAutomaticPricing&,
                                       const std::atomic<bool>&) override {
    return refuse(worker);
  }
  StorageResult<bool> automatic_pricing_enabled(ProfileHandle&) override { return false; }
  StorageStatus stop_automation(ProfileHandle&) override { return Ok<StorageError>(); }
  void drop_pending_review(PricingView&) override {}
};

class UnavailablePreparation final : public PreparationRole {
 public:
  bool renewal_in_progress() const override { return false; }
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
  void reset_account_state() override {}
  void run_account_tick(ProfileWorker&, HandleProfile*, const std::atomic<bool>&, std::chrono::nanoseconds) override {}
};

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
  AdmittedStorageGate* gate = storage.get();
  const AdmittedLayout* admitted_at_start = gate->admitted_layout();
  if (endpoints && admitted_at_start != nullptr) {
    parts.account = make_account_services(*endpoints, key_directory, admitted_at_start->nonce_store_path,
                                          unavailable_account_roles(), gate);
  } else {
    parts.account = unavailable_account_roles();
  }
  parts.operations = std::make_unique<NativeProfileOperations>(std::move(key_directory));
  parts.storage = std::move(storage);
  return parts;
}

}  // namespace bw
