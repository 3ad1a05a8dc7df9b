#include "app/storage/migration_operations.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "app/common/command_progress.h"
#include "platform/files/bound_file.h"
#include "platform/identity/installation_identity.h"
#include "platform/paths/path_rules.h"
#include "profile/migration/cutover/committed_cutover_admission.h"
#include "profile/migration/cutover/cutover_recovery.h"
#include "profile/migration/cutover/cutover_source_from_backup.h"
#include "profile/migration/cutover/migrated_handles.h"

namespace bw {
namespace {

constexpr std::string_view kIdentityFileName = "brackenway-identity.dpapi";

// The installation the profile's own identity file names, read through a
// descriptor of that file only (never the database's).
MigrationResult<IdentityBinding> profile_installation(std::string_view profile_folder,
                                                      const UserProtection& protection) {
  auto path = join_child_name(profile_folder, kIdentityFileName);
  if (!path) return migration_error(MigrationErrorKind::InvalidRequest);
  BW_TRY_AS(migration_platform_error, auto file, open_file_shared_read(*path));
  BW_TRY_AS(migration_platform_error, auto bytes, read_bound_file(file, kMaxBoundFileRead));
  BW_TRY_AS(migration_platform_error, auto identity, load_identity_document(protection, bytes));
  return derive_identity_binding(identity.signing_key.public_key());
}

BackupControl backup_control_of(const CommandControl& control, const Clock* clock) {
  return BackupControl{control.stop_requested, clock};
}

}  // namespace

ManifestBounds manifest_bounds_of(const std::array<std::uint64_t, 10>& budget) {
  ManifestBounds bounds;
  bounds.total_bytes = budget[0];
  bounds.database_bytes = budget[1];
  bounds.manifest_bytes = budget[2];
  bounds.preparation_ms = budget[3];
  bounds.per_store_ms = budget[4];
  bounds.inventory.entries = budget[5];
  bounds.inventory.depth = budget[6];
  bounds.inventory.serialized_bytes = budget[7];
  bounds.inventory.duration_seconds = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(budget[8]));
  bounds.inventory.duration_nanoseconds = static_cast<std::uint32_t>(budget[9]);
  return bounds;
}

PermittedBackupRequest permitted_backup_request_of(const BackupParameters& parameters) {
  PermittedBackupRequest request;
  request.bounds = manifest_bounds_of(parameters.budget);
  request.profile_folder = parameters.profile_folder;
  request.nonce_store_path = parameters.nonce_store_path;
  request.backup_root = parameters.recovery_folder;
  request.attempt_id = parameters.recovery_id;
  // Sealed segments never change: each is kept once beside the backups,
  // so that a year of history does not pass a backup's own bound.
  request.sealed_history_store = true;
  // A recovery backup that failed holds no cutover intent and can serve no
  // recovery: its folder goes again, so that the room the owner freed is
  // there for the next try (each try makes a folder of its own).
  request.remove_made_root_on_failure = true;
  return request;
}

MigrationSteps<ProfileHandle> profile_migration_steps(const UserProtection& protection, const Clock* clock) {
  using Steps = MigrationSteps<ProfileHandle>;
  Steps steps;
  const UserProtection* keys = &protection;

  steps.write_recovery_backup = [keys, clock](
                                    const BackupParameters& parameters,
                                    const CommandControl& control) -> MigrationResult<Steps::CutoverOfBackup> {
    BW_TRY_AS(migration_error_from_storage, auto backup,
              write_plain_permitted_backup(permitted_backup_request_of(parameters), *keys,
                                           backup_control_of(control, clock)));
    const IdentityBinding installation = backup.payloads.sources.installation;
    BW_TRY_AS(migration_error_from_storage, auto source, cutover_source_from_backup(std::move(backup), *keys));
    // std::function needs a copyable callable; the source is used once.
    auto held = std::make_shared<std::optional<CutoverSource>>(std::move(source));
    return Steps::CutoverOfBackup([held, keys, installation](std::uint64_t now) -> MigrationResult<ProfileHandle> {
      if (!held->has_value()) return migration_error(MigrationErrorKind::System);
      CutoverSource taken = std::move(**held);
      held->reset();
      BW_TRY_AS(migration_error_from_storage, auto prepared, begin_profile_cutover(std::move(taken), now));
      BW_TRY_AS(migration_error_from_storage, auto committed, create_native_profile(std::move(prepared)));
      BW_TRY_AS(migration_error_from_storage, auto handle,
                admit_committed_cutover(std::move(committed.store), ProfileAdmission{installation, keys, {}},
                                        committed.cutover));
      return handle;
    });
  };

  steps.recover_interrupted_cutover = [keys, clock](std::string_view interrupted_folder,
                                                    const BackupParameters& parameters, std::uint64_t now,
                                                    const CommandControl& control)
      -> MigrationResult<RecoveredMigration<ProfileHandle>> {
    BW_TRY(auto installation, profile_installation(parameters.profile_folder, *keys));
    BW_TRY_AS(migration_error_from_storage, auto store, open_customer_database(parameters.profile_folder));
    CutoverRecoveryRequest request;
    request.backup_folder = interrupted_folder;
    request.protection = keys;
    request.installation = installation;
    request.requested_at = now;
    request.stop = control.stop_requested;
    request.clock = clock;
    const BackupControl backup_control = backup_control_of(control, clock);
    // The permitted backup opens the live database itself, under its own
    // exclusive lock, so the store handed over is closed first.
    request.make_backup = [keys, parameters, backup_control](
                              CustomerDatabase handed, const RecoveryBackupTerms& terms) -> StorageResult<CutoverSource> {
      { CustomerDatabase closed = std::move(handed); }
      PermittedBackupRequest backup_request = permitted_backup_request_of(parameters);
      apply_recovery_backup_terms(backup_request, terms);
      BW_TRY(auto backup, write_plain_permitted_backup(backup_request, *keys, backup_control));
      return cutover_source_from_backup(std::move(backup), *keys);
    };
    BW_TRY_AS(migration_error_from_storage, auto recovered, recover_interrupted_cutover(std::move(store), request));
    RecoveredMigration<ProfileHandle> out;
    out.completed_cutover = recovered.path == CutoverRecoveryPath::Finished;
    out.reported_folder =
        recovered.path == CutoverRecoveryPath::Finished ? std::string(interrupted_folder) : parameters.recovery_folder;
    // A finished recovery hands the profile over as the native admission
    // it built and admitted (the interrupted attempt's files held open); a
    // re-run committed a cutover of its own, which its handle takes over.
    const bool committed_here = recovered.path == CutoverRecoveryPath::Rerun;
    auto profile = std::make_shared<std::optional<RecoveredCutover>>(std::move(recovered));
    out.admit = [profile, keys, committed_here]() -> MigrationResult<ProfileHandle> {
      if (!profile->has_value()) return migration_error(MigrationErrorKind::System);
      RecoveredCutover taken = std::move(**profile);
      profile->reset();
      BW_TRY_AS(migration_error_from_storage, auto handle,
                admit_migrated_handle(committed_here, std::move(taken), *keys));
      return handle;
    };
    return out;
  };
  return steps;
}

}  // namespace bw
