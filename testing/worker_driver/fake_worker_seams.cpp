#include "testing/worker_driver/fake_worker_seams.h"

#include <algorithm>

#include "app/interfaces/profile_status.h"

namespace bw {

// Matches whole entries only: after a refresh with mode 2, "refresh_profile_state 2" is found but
// "refresh_profile_state" is not.
bool SeamLog::saw(const std::string& call) const {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The shared end of the open, initialize, recover, cutover and import calls. The name is logged
// before `fail` is looked at, so a failed attempt still shows, and one `fail` value fails
// whichever of them is called.
OpenedProfileResult FakeProfileOperations::opened(const std::string& origin) {
  log_->calls.push_back(origin);
  if (fail) return Err{*fail};
  return profiles_.make();
}

OpenedProfileResult FakeProfileOperations::open_native_profile(const std::filesystem::path&) {
  return opened("open_native_profile");
}
OpenedProfileResult FakeProfileOperations::initialize_new_profile(BoundDirectory& parent, const std::string& name) {
  // Kept before opened() runs, so the test can read the target even when the call is set to fail.
  last_parent = parent.final_path();
  last_name = name;
  return opened("initialize_new_profile");
}
OpenedProfileResult FakeProfileOperations::recover_initialization(const std::filesystem::path&) {
  return opened("recover_initialization");
}
OpenedProfileResult FakeProfileOperations::recover_credential_selection(const std::filesystem::path&) {
  return opened("recover_credential_selection");
}
OpenedProfileResult FakeProfileOperations::drive_migration_cutover(const MigrationRequest&,
                                                                   const std::optional<std::string>&,
                                                                   const CommandControl&) {
  return opened("drive_migration_cutover");
}
OpenedProfileResult FakeProfileOperations::run_copy_import(StorageGate&, bool, const CommandControl&) {
  return opened("run_copy_import");
}
bool FakeProfileOperations::load_mrr_credentials(HandleProfile&) {
  log_->calls.push_back("load_mrr_credentials");
  return credentials_load;
}
// Shares settings_fail with save_display_currency, so setting it refuses both;
// save_public_connections does not look at it.
StorageStatus FakeProfileOperations::set_automatic_updates(ProfileHandle&, std::uint64_t, bool) {
  log_->calls.push_back("set_automatic_updates");
  if (settings_fail) return Err{*settings_fail};
  return Ok<StorageError>();
}
StorageStatus FakeProfileOperations::save_display_currency(ProfileHandle&, std::uint64_t, DisplayCurrencyChoice) {
  log_->calls.push_back("save_display_currency");
  if (settings_fail) return Err{*settings_fail};
  return Ok<StorageError>();
}
StorageStatus FakeProfileOperations::save_public_connections(ProfileHandle&, std::uint64_t, bool enabled,
                                                             std::uint8_t count) {
  // The count matters only when enabling: enabled with 9 is refused, disabled with 0 is accepted.
  // The refusal comes before the log line, so a refused call leaves no entry.
  if (enabled && (count < 1 || count > 8)) return storage_error(ProfileError{ProfileErrorKind::Binding});
  log_->calls.push_back("save_public_connections");
  return Ok<StorageError>();
}

StorageResult<ProfileOperations::PriceHistoryRemoval> FakeProfileOperations::remove_old_price_history(
    ProfileHandle&, std::uint64_t generation, std::uint32_t through, const std::optional<std::string>& backups_folder) {
  log_->calls.push_back("remove_old_price_history");
  // The arguments are stored ahead of the failure check, so a refused removal still shows what was
  // asked for.
  removal_generation = generation;
  removal_through = through;
  removal_backups = backups_folder;
  if (removal_fail) return Err{*removal_fail};
  return removal;
}

StorageResult<ProfileOperations::SealedHistoryResolution> FakeProfileOperations::resolve_sealed_history_file(
    ProfileHandle&, std::uint64_t, std::uint32_t segment, const std::optional<std::filesystem::path>& backup_folder) {
  log_->calls.push_back("resolve_sealed_history_file");
  // Stored before the failure check, as in the removal above.
  resolution_segment = segment;
  resolution_folder = backup_folder;
  if (resolution_fail) return Err{*resolution_fail};
  return resolution;
}

bool FakeStorageGate::check_storage_binding() {
  log_->calls.push_back("check_storage_binding");
  return binding_intact;
}
std::optional<StorageRefusal> FakeStorageGate::create_app_local_storage() {
  log_->calls.push_back("create_app_local_storage");
  // Set only when no refusal is configured. A later refused call does not clear it, so it tells
  // whether any creation has succeeded.
  if (!create_refusal) created = true;
  return create_refusal;
}
bool FakeStorageGate::check_import_binding() {
  log_->calls.push_back("check_import_binding");
  return import_binding_intact;
}

void FakeAccountTick::reset_account_state() { log_->calls.push_back("reset_account_state"); }
void FakePublicFeed::drop_public_feed() {
  log_->calls.push_back("drop_public_feed");
  // Dropping the feed clears this flag, but set_public_feed_active below only returns feed_accepts
  // and does not raise it again.
  feed_running = false;
}
bool FakePublicFeed::set_public_feed_active(bool, std::uint8_t) {
  log_->calls.push_back("set_public_feed_active");
  return feed_accepts;
}
void FakePublicFeed::set_public_feed_currency(std::uint8_t) { log_->calls.push_back("set_public_feed_currency"); }
void FakeOwnerData::clear_owner_refresh_schedule() { log_->calls.push_back("clear_owner_refresh_schedule"); }
StorageStatus FakeOwnerData::refresh_profile_state(ProfileWorker&, HandleProfile&, std::uint8_t mode) {
  // The mode is promoted to int by to_string, so it is logged as a number and not as a character.
  log_->calls.push_back("refresh_profile_state " + std::to_string(mode));
  if (refresh_fail) return Err{*refresh_fail};
  return Ok<StorageError>();
}
// A null profile succeeds and leaves the snapshot as it was. With a profile, the snapshot reports
// it open at generation 1, whatever the profile holds; a configured failure returns before either
// field is touched.
StorageStatus FakeOwnerData::build_pricing_readiness_summary(ProfileWorker& worker, HandleProfile* profile,
                                                                  bool) {
  log_->calls.push_back("summary");
  if (summary_fail) return Err{*summary_fail};
  if (profile) {
    worker.snapshot.profile_status = status_byte(WorkerProfileStatus::Open);
    worker.snapshot.profile_generation = 1;
  }
  return Ok<StorageError>();
}
bool FakeCredentials::retain_uncertain_confirmation() {
  log_->calls.push_back("retain_uncertain_confirmation");
  return retains_confirmation;
}
// A rejection is returned as a successful result carrying the Rejected outcome, not as a
// StorageError. The log entry tells which source was used, a file or typed text.
StorageResult<CredentialRole::CredentialOutcome> FakeCredentials::validate_and_save_credentials(
    ProfileWorker& worker, HandleProfile&, CredentialSource source, std::uint64_t, const std::atomic<bool>&) {
  log_->calls.push_back(source.file ? "validate_credential_file" : "validate_typed_credentials");
  // The view is edited as a copy and put back whole with replace(), so the other fields of the
  // owner view carry over.
  OwnerView view = worker.owner_view->copy();
  if (credential_outcome == CredentialOutcome::Rejected) {
    // credentials_configured is left alone here, so credentials saved earlier still count; every
    // other outcome takes the branch below and sets it.
    view.label = "MiningRigRentals rejected these credentials. Existing saved credentials were retained.";
  } else {
    view.label = owner_text_after_save;
    worker.snapshot.credentials_configured = true;
  }
  worker.owner_view->replace(view);
  return credential_outcome;
}
StorageStatus FakeHistory::build_history_view(HistoryState& view, const HistoryReadings&, ProfileHandle&,
                                              std::uint8_t) {
  log_->calls.push_back("build_history_view");
  view.published.notice = "History loaded.";
  return Ok<StorageError>();
}
StorageStatus FakeExtensionReview::check_extension_review(ProfileWorker&, ProfileHandle&,
                                                          const ReviewRentalExtension&) {
  log_->calls.push_back("check_extension_review");
  return Ok<StorageError>();
}
StorageStatus FakeExtensionReview::cancel_rental_extension_review(ProfileWorker&, ProfileHandle&,
                                                                 const CancelRentalExtensionReview&) {
  log_->calls.push_back("cancel_rental_extension_review");
  return Ok<StorageError>();
}
// Changes only the readiness text. It does not touch pricing_enabled, so
// automatic_pricing_enabled() can still answer true after it.
StorageStatus FakePricingCommands::handled(ProfileWorker& worker) {
  log_->calls.push_back("handle_pricing_control");
  worker.pricing_view.readiness_text = "Automatic pricing stopped. Auto remains off.";
  return Ok<StorageError>();
}
StorageResult<bool> FakePricingCommands::automatic_pricing_enabled(ProfileHandle&) {
  log_->calls.push_back("automatic_pricing_enabled");
  return pricing_enabled;
}
StorageStatus FakePricingCommands::stop_automation(ProfileHandle&) {
  log_->calls.push_back("stop_automation");
  // Later automatic_pricing_enabled() calls then answer false, so a stop is visible to whoever
  // asks next.
  pricing_enabled = false;
  return Ok<StorageError>();
}
void FakePreparation::cancel_pricing_preparation(const std::shared_ptr<SharedStatusCell>&, std::uint64_t sequence) {
  // The sequence is part of the entry, so a test can tell which command's preparation was
  // cancelled: sequence 7 logs "cancel_pricing_preparation 7".
  log_->calls.push_back("cancel_pricing_preparation " + std::to_string(sequence));
}
void FakePricingCommands::drop_pending_review(PricingView&) { log_->calls.push_back("drop_pending_review"); }
StorageStatus FakePreparation::advance_preparation_confirmation(ProfileWorker&, HandleProfile&,
                                                                   const AccountCommand&, const CommandControl&,
                                                                   const std::atomic<bool>&) {
  log_->calls.push_back("advance_preparation_confirmation");
  return Ok<StorageError>();
}
// Logs nothing, so a test that compares the whole call list sees no entries from ticks.
void FakeAccountTick::run_account_tick(ProfileWorker&, HandleProfile*, const std::atomic<bool>&,
                                          std::chrono::nanoseconds) {}

AccountRoles fake_account_roles(std::shared_ptr<FakeAccountRoles> fakes) {
  // The pointers are filled by position and point into *fakes, so they must follow the member
  // order of AccountRoles. They own nothing themselves.
  AccountRoles roles{&fakes->feed,    &fakes->owner,       &fakes->credentials, &fakes->history, &fakes->extension,
                     &fakes->pricing, &fakes->preparation, &fakes->tick,        nullptr};
  // Keeps the fakes alive as long as the roles. The move has to come after the pointers are taken,
  // since it leaves `fakes` null.
  roles.owner_of_roles = std::move(fakes);
  return roles;
}

// For tests that need only the log: the fakes are reachable through the returned roles alone. A
// test that sets their fields makes the FakeAccountRoles itself and uses the other overload.
AccountRoles fake_account_roles(const std::shared_ptr<SeamLog>& log) {
  return fake_account_roles(std::make_shared<FakeAccountRoles>(log));
}

}  // namespace bw
