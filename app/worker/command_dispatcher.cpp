/*
 * Takes a worker command from admission to its handler, and runs the account tick, which works on
 * the same ProfileWorker and snapshot. admit can settle a command alone by writing the status
 * line, or turn it down, before dispatch picks a handler by the command's type. Both roads share
 * profile_: install puts a profile there, release_open_profile takes it out, and null means none
 * is open. report_command_failure is a separate call that reads the two failure flags, which
 * handle_worker_command and run_account_tick clear before doing their work.
 */
#include "app/worker/command_dispatcher.h"

#include <string>
#include <string_view>
#include <utility>

#include "app/interfaces/no_profile_views.h"
#include "app/interfaces/profile_status.h"
#include "app/worker/handle_profile.h"
#include "app/worker/worker_paths.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/older_database_check.h"

namespace bw {
namespace {

bool is_admitted_folder(const ProfileWorker& worker, const std::filesystem::path& path) {
  return is_same_path(path, worker.profile_folder);
}

// The result points into the command itself, so it lives no longer than the command.
// MigrateProfile and RecoverMigration also carry a folder but give null here; admit may therefore
// dereference the result only in the cases of the four types listed.
const std::filesystem::path* profile_folder_of(const WorkerCommand& command) {
  if (const auto* c = std::get_if<OpenProfile>(&command)) return &c->profile_folder;
  if (const auto* c = std::get_if<CreateProfile>(&command)) return &c->profile_folder;
  if (const auto* c = std::get_if<RecoverInitialization>(&command)) return &c->profile_folder;
  if (const auto* c = std::get_if<RecoverCredentialSelection>(&command)) return &c->profile_folder;
  return nullptr;
}

// Sets the status byte and its sentence together so the two cannot disagree; the rest of the
// snapshot stays as it is.
void set_status(ProfileWorker& worker, WorkerProfileStatus status, std::string text) {
  worker.snapshot.profile_status = status_byte(status);
  worker.snapshot.status_text = std::move(text);
}

}  // namespace

CommandDispatcher::CommandDispatcher(DispatcherParts parts) : parts_(std::move(parts)) {}

// Finished means the answer already stands in the snapshot, Rejected becomes InvalidRequest in
// handle_worker_command, and both Run values lead to dispatch. This is more than a test: on the
// way it can replace the snapshot or create the app-local storage.
CommandDispatcher::Admission CommandDispatcher::admit(ProfileWorker& worker, const WorkerCommand& command) {
  StorageGate& storage = *parts_.storage;
  // Without a record none of the rules below apply: every command goes to its handler, and even
  // the folder is not compared.
  if (!storage.has_record()) return Admission::Run;
  // A lambda, so the binding is checked only on the paths that ask for it, after the folder and
  // the storage state have been settled.
  const auto binding = [&] { return storage.check_storage_binding() ? Admission::Run : Admission::Rejected; };
  // True means the status line already carries the import offer and the case has to end as
  // Finished; false leaves the snapshot untouched. Open and Create ask this before
  // storage_created, so a ready import comes ahead of new storage.
  const auto offer = [&]() -> bool {
    if (!storage.copy_import_offer_ready()) return false;
    set_status(worker, WorkerProfileStatus::TransferNeeded, dispatch_texts::kImportOffered);
    return true;
  };
  switch (command.index()) {
    case command_index<OpenProfile>: {
      if (!is_admitted_folder(worker, *profile_folder_of(command))) return Admission::Rejected;
      if (offer()) return Admission::Finished;
      if (!storage.storage_created()) {
        // The snapshot is emptied before the status is set, since set_status writes into it; the
        // other order would wipe the sentence.
        worker.snapshot = empty_worker_snapshot();
        set_status(worker, WorkerProfileStatus::CreateOrChoose, dispatch_texts::kCreateStorage);
        return Admission::Finished;
      }
      return binding();
    }
    case command_index<CreateProfile>: {
      if (!is_admitted_folder(worker, *profile_folder_of(command))) return Admission::Rejected;
      if (offer()) return Admission::Finished;
      // An open profile skips the creation step and leaves the answer to create_profile. With none
      // open, storage that already exists makes Create a rejected request.
      if (profile_) return binding();
      if (storage.storage_created()) return Admission::Rejected;
      // An empty result means the storage was created and the command goes on. A refusal ends it
      // here with its own message: DiskFull gives CreateOrChoose, every other kind NeedsAttention.
      if (auto refusal = storage.create_app_local_storage()) {
        // A full disk keeps Create on offer: freeing room is the way on.
        const bool again = refusal->kind == RefusalKind::DiskFull;
        set_status(worker, again ? WorkerProfileStatus::CreateOrChoose : WorkerProfileStatus::NeedsAttention,
                   std::move(refusal->message));
        return Admission::Finished;
      }
      return Admission::RunWithoutBindingCheck;
    }
    case command_index<RecoverInitialization>:
    case command_index<RecoverCredentialSelection>:
      if (!is_admitted_folder(worker, *profile_folder_of(command))) return Admission::Rejected;
      return binding();
    // With a record these three end here, so their overloads in dispatch are reached only when
    // has_record is false.
    case command_index<MigrateProfile>:
    case command_index<RecoverMigration>:
    case command_index<SelectCredentialFile>:
      set_status(worker, WorkerProfileStatus::TransferNeeded, dispatch_texts::kTransferUnavailable);
      return Admission::Finished;
    case command_index<ImportProfileCopy>:
      if (!storage.copy_import_offer_ready()) return Admission::Rejected;
      // The storage check would refuse an import that is under way: the
      // import's own check lets a failed or stopped try be taken up again.
      if (!storage.check_import_binding()) return Admission::Rejected;
      return Admission::RunWithoutBindingCheck;
    // Closing skips the binding check, so storage that would fail it cannot keep a profile open.
    case command_index<CloseProfile>:
      return Admission::Run;
    default:
      return binding();
  }
}

StorageStatus CommandDispatcher::handle_worker_command(ProfileWorker& worker, WorkerCommand& command,
                                                       const CommandControl& control,
                                                       const std::atomic<bool>& shutdown) {
  // Told before admission, so the tick role hears of a command even when admit finishes or rejects
  // it.
  parts_.account.tick->command_ran();
  // Cleared before admit, or a command turned down there would leave the previous command's
  // failure for report_command_failure to find.
  import_failed_ = false;
  create_failed_ = false;
  switch (admit(worker, command)) {
    case Admission::Finished:
      return Ok<StorageError>();
    case Admission::Rejected:
      return storage_error(StorageErrorKind::InvalidRequest);
    case Admission::Run:
    case Admission::RunWithoutBindingCheck:
      break;
  }
  return dispatch(worker, command, control, shutdown);
}

// Also runs with no profile open, passing null to the owner role. The older-database offer is
// cleared first and rebuilt from profile_, so an offer whose finding or profile is gone does not
// linger.
StorageStatus CommandDispatcher::summarise(ProfileWorker& worker) {
  worker.snapshot.older_database.reset();
  if (profile_ && profile_->older_database()) {
    const OlderDatabaseFinding& older = *profile_->older_database();
    worker.snapshot.older_database = OlderDatabaseOffer{
        older_database_sentence(older), older_database_accept_text(older), older.missing_changes};
  }
  return parts_.account.owner->build_pricing_readiness_summary(worker, profile_.get(), true);
}

// The comparison comes before profile_ is assigned: when it fails, the new profile is dropped, and
// profile_ and the two interrupted flags keep their values.
StorageStatus CommandDispatcher::install(ProfileWorker& worker, std::unique_ptr<HandleProfile> profile) {
  // A customer.sqlite3 put back from an older copy is named before anything
  // runs on it, on whichever road opened it: its history would silently
  // lack what was sent since.
  BW_TRY(auto older, compare_database_with_nonce_store(profile->handle()));
  profile->set_older_database(std::move(older));
  profile_ = std::move(profile);
  worker.snapshot.setup_interrupted = false;
  worker.snapshot.key_save_interrupted = false;
  return Ok<StorageError>();
}

std::string CommandDispatcher::opened_text(const char* text) const {
  if (profile_ && profile_->older_database()) return older_database_sentence(*profile_->older_database());
  return text;
}

StorageStatus CommandDispatcher::refresh_readiness_summary(ProfileWorker& worker) { return summarise(worker); }

// Besides the profile, this drops what was derived from it: the offer, the pricing_loaded mark,
// the account state, the public feed and the refresh schedule. Leaving one out would carry it over
// to the next profile opened.
void CommandDispatcher::release_open_profile(ProfileWorker& worker) {
  profile_.reset();
  worker.snapshot.older_database.reset();
  worker.pricing_loaded = false;
  parts_.account.tick->reset_account_state();
  parts_.account.feed->drop_public_feed();
  parts_.account.owner->clear_owner_refresh_schedule();
}

void CommandDispatcher::report_command_failure(ProfileWorker& worker, const StorageError& failure) {
  // Qualified because the member of the same name hides the free function. It receives this object
  // as the session and can release the profile through it, so profile_ is tested only afterwards.
  bw::report_command_failure(worker, failure, *this);
  if (import_failed_ && !profile_ && parts_.storage->copy_import_offer_ready()) {
    report_copy_import_failure(worker, failure);
  }
  if (create_failed_ && !profile_) report_first_create_failure(worker, failure);
}

void CommandDispatcher::run_account_tick(ProfileWorker& worker, const std::atomic<bool>& shutdown,
                                         std::chrono::nanoseconds now) {
  // A failed summary below goes through report_command_failure; a flag left by an earlier command
  // would make it report an import or Create failure for a tick.
  import_failed_ = false;
  create_failed_ = false;
  StorageGate* binding = parts_.storage->has_record() ? parts_.storage.get() : nullptr;
  const AccountTickReport report =
      parts_.account.tick->run_profile_tick(worker, profile_.get(), binding, shutdown, now);
  // The first matching branch wins: close, failure, a step that ran, then a preparation text. When
  // none matches, published_state_changed is not raised here.
  if (report.close_profile) {
    // Nothing is deleted: the profile is let go and account work stops
    // until the owner opens it again.
    (void)close_profile(worker);
    // Written after close_profile so that the tick's reason is what the status line ends up
    // showing.
    worker.snapshot.profile_status = status_byte(WorkerProfileStatus::NeedsAttention);
    worker.snapshot.status_text = std::string(kTickCloseStatusText);
    worker.published_state_changed = true;
  } else if (report.failure) {
    bw::report_tick_failure(worker, *report.failure, *this);
    worker.published_state_changed = true;
  } else if (report.automatic_step_ran || report.interrupted_apply_tried) {
    // The pricing readiness follows the cycle's step; the step's sentence
    // is shown only when the summary could be built.
    if (auto summary = summarise(worker); !summary) {
      report_command_failure(worker, summary.error());
    } else if (report.status_text) {
      worker.snapshot.status_text = *report.status_text;
    }
    worker.published_state_changed = true;
  } else if (report.preparation_text) {
    // A preparation running between commands (the renewal of an enabled
    // scope after a restart, the signed names awaited after a Refresh) says
    // on the status line what it waits for, as the step of a command does.
    worker.snapshot.status_text = *report.preparation_text;
    worker.published_state_changed = true;
  }
}

StorageStatus CommandDispatcher::dispatch(ProfileWorker& worker, WorkerCommand& command,
                                          const CommandControl& control, const std::atomic<bool>& shutdown) {
  // Being local to a member function, Visit may call the dispatcher's private handlers. There is
  // no catch-all overload, so a new command type needs its own here for std::visit to compile.
  struct Visit {
    CommandDispatcher& d;
    ProfileWorker& w;
    const CommandControl& control;
    const std::atomic<bool>& shutdown;
    StorageStatus operator()(const Account& c) { return d.account(w, c, control, shutdown); }
    StorageStatus operator()(const LoadHistory& c) { return d.load_history(w, c); }
    StorageStatus operator()(const PricingControl& c) { return d.pricing_control(w, c, shutdown); }
    StorageStatus operator()(const ReviewRentalExtension& c) {
      if (!d.profile_) return storage_error(ProfileError{ProfileErrorKind::Missing});
      // Said first: a role that refuses says so over it, a failure replaces it.
      w.snapshot.status_text = dispatch_texts::kReviewDone;
      BW_TRY_STATUS(d.parts_.account.extension->check_extension_review(w, d.profile_->handle(), c));
      return d.summarise(w);
    }
    StorageStatus operator()(const CancelRentalExtensionReview& c) {
      if (!d.profile_) return storage_error(ProfileError{ProfileErrorKind::Missing});
      w.snapshot.status_text = dispatch_texts::kReviewCancelled;
      BW_TRY_STATUS(d.parts_.account.extension->cancel_rental_extension_review(w, d.profile_->handle(), c));
      return d.summarise(w);
    }
    StorageStatus operator()(const OpenProfile& c) { return d.open_profile(w, c); }
    StorageStatus operator()(const CreateProfile& c) { return d.create_profile(w, c); }
    StorageStatus operator()(const RecoverInitialization& c) { return d.recover_initialization(w, c); }
    StorageStatus operator()(const RecoverCredentialSelection& c) { return d.recover_credential_selection(w, c); }
    // The null recovery folder marks a fresh migration; RecoverMigration takes the same road but
    // passes the address of its folder.
    StorageStatus operator()(const MigrateProfile& c) {
      return d.migrate(w, c.profile_folder, c.backup_parent, c.nonce_store_path, c.approved, nullptr, control);
    }
    StorageStatus operator()(const RecoverMigration& c) {
      return d.migrate(w, c.profile_folder, c.backup_parent, c.nonce_store_path, c.approved, &c.recovery_folder,
                       control);
    }
    StorageStatus operator()(const ImportProfileCopy& c) { return d.import_copy(w, c, control); }
    // The source pair holds the typed credentials first and the selected file second, with exactly
    // one set; the unused one stays null.
    StorageStatus operator()(const SaveCredentials& c) {
      return d.save_credentials(w, {&c, nullptr}, c.profile_generation, shutdown);
    }
    StorageStatus operator()(const SelectCredentialFile& c) {
      return d.save_credentials(w, {nullptr, &c}, c.profile_generation, shutdown);
    }
    StorageStatus operator()(const SetAutomaticUpdates& c) {
      if (!d.profile_) return storage_error(ProfileError{ProfileErrorKind::Missing});
      ProfileHandle& handle = d.profile_->handle();
      BW_TRY_STATUS(d.parts_.operations->set_automatic_updates(handle, c.profile_generation, c.enabled));
      w.snapshot.status_text = dispatch_texts::kUpdatesSaved;
      return d.summarise(w);
    }
    StorageStatus operator()(const SetDisplayCurrency& c) {
      // An empty code means a currency that is not on offer, refused as InvalidRequest even when
      // no profile is open.
      const std::string_view code = display_currency_choice_code(c.currency);
      if (code.empty()) return storage_error(StorageErrorKind::InvalidRequest);
      if (!d.profile_) return storage_error(ProfileError{ProfileErrorKind::Missing});
      ProfileHandle& handle = d.profile_->handle();
      BW_TRY_STATUS(d.parts_.operations->save_display_currency(handle, c.profile_generation, c.currency));
      // Changed only after the save succeeded, so a failed save leaves the snapshot on the
      // currency shown before.
      w.snapshot.display_currency = c.currency;
      w.snapshot.status_text =
          "Display estimates saved in " + std::string(code) + ". Pricing bounds remain labeled in USD/day.";
      return d.summarise(w);
    }
    StorageStatus operator()(const SetPublicConnections& c) { return d.set_public_connections(w, c); }
    StorageStatus operator()(const SetMarketDisplayCurrency& c) { return d.set_market_display_currency(w, c); }
    StorageStatus operator()(const RefreshProfile&) {
      if (!d.profile_) return storage_error(ProfileError{ProfileErrorKind::Missing});
      BW_TRY_STATUS(d.parts_.account.owner->refresh_profile_state(w, *d.profile_, 2));
      return d.summarise(w);
    }
    StorageStatus operator()(const CloseProfile&) { return d.close_profile(w); }
    StorageStatus operator()(const RemoveOldPriceHistory& c) { return d.remove_old_price_history(w, c); }
    StorageStatus operator()(const ResolveSealedHistoryFile& c) { return d.resolve_sealed_history_file(w, c); }
    StorageStatus operator()(const AcceptOlderDatabase& c) { return d.accept_older_database(w, c); }
  };
  return std::visit(Visit{*this, worker, control, shutdown}, command);
}

}  // namespace bw
