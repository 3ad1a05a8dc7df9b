// The commands that open, create, recover, migrate, import and close a
// profile.

#include <system_error>

#include "app/interfaces/no_profile_views.h"
#include "app/storage/admitted_layout.h"
#include "app/storage/canonical_storage.h"
#include "app/worker/command_dispatcher.h"
#include "app/worker/handle_profile.h"
#include "app/worker/worker_paths.h"
#include "platform/files/path_kind.h"

namespace bw {
namespace {

Err<StorageError> rejected() { return storage_error(StorageErrorKind::InvalidRequest); }

// False only when the path certainly does not exist; any other metadata
// error lets the caller go on.
bool may_exist(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return status.type() != std::filesystem::file_type::not_found;
}

// The bound parent folder of a new profile, creating one missing level.
PlatformResult<BoundDirectory> bind_profile_parent(const std::filesystem::path& parent, bool& io_failure) {
  if (may_exist(parent)) return bind_directory_path(parent.string());
  const std::filesystem::path grandparent = parent_by_components(parent);
  BW_TRY_STATUS(bind_directory_path(grandparent.string()));
  if (auto made = create_one_directory(parent.string()); !made && made.error() != CreationFailure::Exists) {
    io_failure = true;
    return Err{PlatformError::Io};
  }
  BW_TRY(auto&& created, bind_directory_path(parent.string()));
  BW_TRY_STATUS(recheck_bound_directory(created));
  return std::move(created);
}

// The profile a migration, its recovery or an import made, opened again as
// every later start opens it. The operation's own handle rechecks on every
// use the backup it was made from, including the nonce store as the backup
// found it, which the account's first reservation changes (or creates); the
// native open rechecks the credential layout it reads the credentials from.
// The operation's handle is dropped first: it holds the store's lock.
OpenedProfileResult reopen_transferred(ProfileOperations& operations, OpenedProfileResult made,
                                       const std::filesystem::path& folder) {
  BW_TRY(auto handle, std::move(made));
  handle.reset();
  return operations.open_native_profile(folder);
}

}  // namespace

StorageStatus CommandDispatcher::refresh_after_open(ProfileWorker& worker) {
  if (parts_.operations->load_mrr_credentials(*profile_)) {
    BW_TRY_STATUS(parts_.account.owner->refresh_profile_state(worker, *profile_, 2));
  }
  auto summary = summarise(worker);
  // An Apply or an automatic write an earlier run left unfinished is told
  // on the status line at once, before anything is pressed.
  if (summary && worker.interrupted_apply) worker.snapshot.status_text += " " + *worker.interrupted_apply;
  if (summary && worker.interrupted_automatic_write) {
    worker.snapshot.status_text += " " + *worker.interrupted_automatic_write;
  }
  return summary;
}

StorageStatus CommandDispatcher::open_profile(ProfileWorker& worker, const OpenProfile& command) {
  if (profile_) {
    worker.snapshot.status_text = dispatch_texts::kCloseFirst;
    return Ok<StorageError>();
  }
  const std::filesystem::path& path = command.profile_folder;
  if (!path.is_absolute()) return rejected();
  if (!may_exist(path)) {
    if (parts_.storage->has_record()) return rejected();
    worker.snapshot = empty_worker_snapshot();
    worker.snapshot.status_text = dispatch_texts::kNoProfileHere;
    worker.snapshot.profile_status = status_byte(WorkerProfileStatus::CreateOrChoose);
    return Ok<StorageError>();
  }
  BW_TRY(auto opened, parts_.operations->open_native_profile(path));
  BW_TRY_STATUS(install(worker, std::move(opened)));
  worker.snapshot.status_text = opened_text(dispatch_texts::kOpened);
  return refresh_after_open(worker);
}

StorageStatus CommandDispatcher::create_profile(ProfileWorker& worker, const CreateProfile& command) {
  if (profile_) {
    worker.snapshot.status_text = dispatch_texts::kCloseFirst;
    return Ok<StorageError>();
  }
  const std::filesystem::path& path = command.profile_folder;
  if (!path.is_absolute()) return rejected();
  // By components, so a trailing separator names the same folder.
  const std::filesystem::path parent = parent_by_components(path);
  const std::filesystem::path name = [&] {
    std::filesystem::path last;
    for (const auto& part : path) {
      if (!part.empty()) last = part;
    }
    return last;
  }();
  if (is_same_path(parent, path) || name.empty() || name == "/") return rejected();
  if (!may_exist(parent) && (is_same_path(parent_by_components(parent), parent))) return rejected();
  bool io_failure = false;
  auto bound = bind_profile_parent(parent, io_failure);
  OpenedProfileResult created = storage_error(StorageErrorKind::Io);
  if (bound) {
    created = parts_.operations->initialize_new_profile(*bound, name.string());
  } else if (!io_failure) {
    created = storage_error(bound.error());
  }
  AdmittedLayout* layout = parts_.storage->admitted_layout();
  if (!created) {
    // The set-up took away what it made. The storage this command finished
    // for it is taken back to an unfinished creation as well: with no
    // profile made, the next Create (in this run, or as the next start
    // offers it) completes both afresh.
    if (layout != nullptr) (void)reopen_storage_creation(*layout);
    create_failed_ = !may_exist(path) && !parts_.storage->storage_created();
  }
  BW_TRY(auto profile, std::move(created));
  if (layout != nullptr) layout->creation_made = {};
  BW_TRY_STATUS(install(worker, std::move(profile)));
  worker.snapshot.status_text = opened_text(dispatch_texts::kCreated);
  // What the storage's creation changed of a folder it took over is said
  // once, with the profile it was made for.
  if (layout != nullptr && layout->creation_notice) {
    worker.snapshot.status_text += " " + *layout->creation_notice;
    layout->creation_notice.reset();
  }
  return summarise(worker);
}

StorageStatus CommandDispatcher::recover_initialization(ProfileWorker& worker, const RecoverInitialization& command) {
  if (profile_) {
    worker.snapshot.status_text = dispatch_texts::kCloseFirst;
    return Ok<StorageError>();
  }
  BW_TRY(auto recovered, parts_.operations->recover_initialization(command.profile_folder));
  BW_TRY_STATUS(install(worker, std::move(recovered)));
  worker.snapshot.status_text = opened_text(dispatch_texts::kInitializationRecovered);
  return summarise(worker);
}

StorageStatus CommandDispatcher::recover_credential_selection(ProfileWorker& worker,
                                                              const RecoverCredentialSelection& command) {
  if (profile_) {
    worker.snapshot.status_text = dispatch_texts::kCloseFirst;
    return Ok<StorageError>();
  }
  BW_TRY(auto recovered, parts_.operations->recover_credential_selection(command.profile_folder));
  BW_TRY_STATUS(install(worker, std::move(recovered)));
  worker.snapshot.status_text = opened_text(dispatch_texts::kSelectionRecovered);
  return refresh_after_open(worker);
}

StorageStatus CommandDispatcher::migrate(ProfileWorker& worker, const std::filesystem::path& profile_folder,
                                         const std::filesystem::path& backup_parent,
                                         const std::filesystem::path& nonce_store_path, bool approved,
                                         const std::filesystem::path* recovery_folder,
                                         const CommandControl& control) {
  if (profile_) {
    worker.snapshot.status_text = dispatch_texts::kCloseBeforeMigrating;
    return Ok<StorageError>();
  }
  // The form may leave the nonce store to the admitted storage's.
  const MigrationRequest request{profile_folder.string(), backup_parent.string(),
                                 nonce_store_path.empty() ? worker.nonce_store_path : nonce_store_path.string(),
                                 approved};
  std::optional<std::string> interrupted;
  if (recovery_folder != nullptr) interrupted = recovery_folder->string();
  BW_TRY(auto migrated, reopen_transferred(*parts_.operations,
                                           parts_.operations->drive_migration_cutover(request, interrupted, control),
                                           profile_folder));
  BW_TRY_STATUS(install(worker, std::move(migrated)));
  worker.snapshot.status_text =
      opened_text(interrupted ? dispatch_texts::kMigrationRecovered : dispatch_texts::kMigrated);
  return summarise(worker);
}

StorageStatus CommandDispatcher::import_copy(ProfileWorker& worker, const ImportProfileCopy& command,
                                             const CommandControl& control) {
  if (profile_) {
    worker.snapshot.status_text = dispatch_texts::kAlreadyOpen;
    return summarise(worker);
  }
  if (!parts_.storage->has_record()) return rejected();
  const AdmittedLayout* layout = parts_.storage->admitted_layout();
  const std::filesystem::path folder = layout != nullptr ? layout->profile_folder : worker.profile_folder;
  auto copied = parts_.operations->run_copy_import(*parts_.storage, command.approved, control);
  // A try that failed left its records for the next one to take up.
  import_failed_ = !copied;
  BW_TRY(auto imported, reopen_transferred(*parts_.operations, std::move(copied), folder));
  BW_TRY_STATUS(install(worker, std::move(imported)));
  worker.snapshot.status_text = opened_text(dispatch_texts::kImported);
  return summarise(worker);
}

StorageStatus CommandDispatcher::close_profile(ProfileWorker& worker) {
  parts_.account.feed->drop_public_feed();
  profile_.reset();
  parts_.account.tick->reset_account_state();
  worker.pricing_view = build_no_profile_pricing_view();
  worker.pricing_readiness = {};
  worker.pricing_loaded = false;  // the next profile's first summary writes its notice
  worker.history_view = build_no_profile_history_view();
  report_credentials_missing(*worker.owner_view);
  parts_.account.owner->clear_owner_refresh_schedule();
  worker.snapshot = empty_worker_snapshot();
  return Ok<StorageError>();
}

}  // namespace bw
