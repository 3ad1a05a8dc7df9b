#pragma once
// The verified copy import: the profile of the one earlier data location is
// brought into the app-local storage by verified copies only. A read-only
// snapshot is taken into the backups folder, copied into the app-local
// profile, migrated by the migration driver, and the whole chain is checked
// again before the completion marker is written. Each step leaves its record
// (import record, source record, candidate record), so an interrupted import
// resumes and is never repeated blindly. The earlier location is only read.
//
// The snapshot operations are reached through CopyImportSteps; the storage
// operations are this folder's own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/storage/admitted_layout.h"
#include "app/storage/canonical_storage.h"
#include "app/storage/copy_import_records.h"
#include "app/storage/migration_driver.h"
#include "app/storage/storage_services.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/store/files/made_entries.h"

namespace bw {

inline constexpr std::string_view kSnapshotProgressText =
    "Creating a verified read-only snapshot of the earlier profile…";
inline constexpr std::string_view kCopyProgressText = "Copying the verified snapshot into app-local storage…";
inline constexpr std::string_view kResumeProgressText = "Resuming the verified app-local profile migration…";
inline constexpr std::string_view kImportCompletedText =
    "Verified copy import completed; the earlier profile remains unchanged.";
// Where a crash test stops an import: its storage just created and marked,
// before the snapshot.
inline constexpr std::string_view kImportStorageMarkedFault = "import.storage_marked";

// A snapshot of the earlier profile and what the import does with it.
struct ImportSnapshot {
  // The fingerprint of what the snapshot copied; every snapshot of an
  // unchanged earlier profile gives the same text, so a rerun's new
  // snapshot matches the source record of the run it resumes.
  std::function<MigrationResult<std::string>()> fingerprint;
  // The fingerprint an earlier version of the application recorded for the
  // same copy, and the switch to that version's fingerprint and
  // publication form for the rest of the import. Unset: no earlier form.
  std::function<MigrationResult<std::string>()> earlier_fingerprint;
  std::function<void()> take_earlier_form;
  // Copies the snapshot into the app-local profile folder and nonce store.
  std::function<MigrationStatus(std::string_view profile_folder, std::string_view nonce_store_path)> copy_into;
  // Checks the app-local copy against the snapshot without writing.
  std::function<MigrationStatus(std::string_view profile_folder, std::string_view nonce_store_path)> verify_copy;
  // The bindings of the snapshot's source (store file, folders, entries).
  std::function<MigrationStatus()> verify_source_bindings;
  // The snapshot's profile layout, database and bound files once more.
  std::function<MigrationStatus()> recheck_profile_layout;
  // The snapshot folder as the snapshot made it: an import that fails
  // removes it, since every try takes a snapshot of its own.
  std::optional<MadeEntry> made_folder;
};

template <class Handle>
struct CopyImportSteps {
  // Binds the source and writes a verified backup of it into the
  // parameters' recovery folder (the snapshot folder), honouring the stop
  // flag.
  std::function<MigrationResult<ImportSnapshot>(const BackupParameters&, const CommandControl&)>
      make_import_snapshot;
  MigrationSteps<Handle> migration;
};

// Steps 1 to 6 of the import, before the snapshot: the checks, the import
// record, canonical storage for its storage id, the context, the bound
// parent of the earlier location and the snapshot's parameter record.
struct PreparedCopyImport {
  ImportContext context;
  BoundDirectory earlier_parent;
  BackupParameters snapshot_parameters;
};

MigrationResult<PreparedCopyImport> prepare_copy_import(AdmittedLayout& layout, bool approval,
                                                        const CommandControl& control,
                                                        const StorageServices& services);

// The bound parent of the earlier location unchanged (Platform otherwise).
MigrationStatus recheck_earlier_parent(PreparedCopyImport& prepared);

// The completion marker with `fingerprint`; a refusal is RecordMismatch.
MigrationStatus record_copy_import_complete(AdmittedLayout& layout, std::string_view fingerprint,
                                            const StorageServices& services);

// The import from the snapshot taken to the completion marker.
template <class Handle>
MigrationResult<Handle> import_from_snapshot(AdmittedLayout& layout, PreparedCopyImport& prepared,
                                             ImportSnapshot& snapshot, const CommandControl& control,
                                             const StorageServices& services, const CopyImportSteps<Handle>& steps) {
  const ImportContext& context = prepared.context;
  const std::string& snapshot_folder = prepared.snapshot_parameters.recovery_folder;
  BW_TRY(auto fingerprint, snapshot.fingerprint());
  if (snapshot.earlier_fingerprint && snapshot.take_earlier_form) {
    // An import an earlier version began is finished as it began.
    BW_TRY(auto recorded, recorded_import_source_fingerprint(context));
    if (recorded && *recorded != fingerprint) {
      BW_TRY(auto earlier, snapshot.earlier_fingerprint());
      if (earlier == *recorded) {
        snapshot.take_earlier_form();
        fingerprint = std::move(earlier);
      }
    }
  }
  BW_TRY_STATUS(write_import_source(context, fingerprint));
  BW_TRY_STATUS(recheck_earlier_parent(prepared));

  BW_TRY(auto resumable, find_resumable_import_candidate(context, fingerprint));
  const MigrationRequest request{context.profile_folder, context.backups_folder, context.nonce_store_path, true};

  std::optional<Handle> handle;
  if (resumable.empty()) {
    set_command_progress(control, std::string(kCopyProgressText), snapshot_folder);
    BW_TRY_STATUS(snapshot.copy_into(context.profile_folder, context.nonce_store_path));
    // What was copied remains for the next run.
    if (is_stop_requested(control)) return migration_error(MigrationErrorKind::Stopped);
    BW_TRY_STATUS(snapshot.verify_copy(context.profile_folder, context.nonce_store_path));
    BW_TRY(auto plan, write_import_candidate(context, fingerprint, *services.random));
    BW_TRY(auto migrated, drive_migration_cutover<Handle>(request, std::nullopt, control, plan, steps.migration));
    handle.emplace(std::move(migrated));
  } else {
    // The candidate's cutover had started: the copy it started from is
    // checked again, never copied over. Its folder already holds the
    // backup and intent that cutover wrote, so it is reconciled as an
    // interrupted migration (finished, or run again under a recovery folder
    // of its own) rather than backed up into once more.
    const RecoveryPlan& plan = resumable.back();
    BW_TRY_STATUS(snapshot.verify_copy(context.profile_folder, context.nonce_store_path));
    set_command_progress(control, std::string(kResumeProgressText), plan.output_folder);
    BW_TRY(auto migrated,
           drive_migration_cutover<Handle>(request, plan.output_folder, control, std::nullopt, steps.migration));
    handle.emplace(std::move(migrated));
  }

  BW_TRY_STATUS(snapshot.verify_source_bindings());
  BW_TRY_STATUS(snapshot.recheck_profile_layout());
  BW_TRY(auto again, snapshot.fingerprint());
  if (again != fingerprint) return migration_error(MigrationErrorKind::RecordMismatch);
  BW_TRY_STATUS(recheck_earlier_parent(prepared));
  BW_TRY_STATUS(record_copy_import_complete(layout, fingerprint, services));
  BW_TRY_STATUS(snapshot.verify_source_bindings());
  set_command_progress(control, std::string(kImportCompletedText), snapshot_folder);
  return std::move(*handle);
}

template <class Handle>
MigrationResult<Handle> run_copy_import(AdmittedLayout& layout, bool approval, const CommandControl& control,
                                        const StorageServices& services, const CopyImportSteps<Handle>& steps) {
  BW_TRY(auto prepared, prepare_copy_import(layout, approval, control, services));
  if (!steps.make_import_snapshot) return migration_error(MigrationErrorKind::System);
  std::optional<MadeEntry> made;
  auto imported = [&]() -> MigrationResult<Handle> {
    BW_TRY(auto snapshot, steps.make_import_snapshot(prepared.snapshot_parameters, control));
    made = snapshot.made_folder;
    return import_from_snapshot<Handle>(layout, prepared, snapshot, control, services, steps);
  }();
  // Released by now: what the snapshot held is let go before its folder
  // goes. The records and the copy stay for the next try.
  if (!imported && made) (void)remove_made_folder(*made);
  return imported;
}

}  // namespace bw
