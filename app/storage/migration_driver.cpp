/*
 * Checks a migration request and turns it into the bound folders, backup parameters and time that
 * the driver template works with. drive_migration_cutover calls check_migration_request before any
 * step and recheck_migration_folders after the last one, on the same setup, so a folder replaced
 * in between fails the migration. The recovery folder is only named here, not created.
 */
#include "app/storage/migration_driver.h"

#include "app/storage/layout_records.h"
#include "app/storage/storage_paths.h"
#include "core/util/hex.h"
#include "platform/paths/path_rules.h"
#include "profile/migration/cutover/cutover_files.h"

namespace bw {
namespace {

bool absolute(std::string_view path) { return is_safe_absolute_path(path); }

MigrationResult<BoundDirectory> bind_folder(std::string_view path) {
  BW_TRY_AS(migration_platform_error, auto bound, bind_directory_path(path));
  return bound;
}

}  // namespace

// Compares whole names, not text prefixes: R/data-old is not inside R/data, though its text begins
// the same. The names have to match exactly, so both paths should be in resolved form.
bool path_within(std::string_view inner, std::string_view outer) {
  const PathComponents a = split_path(inner);
  const PathComponents b = split_path(outer);
  if (a.absolute != b.absolute || a.names.size() < b.names.size()) return false;
  for (std::size_t i = 0; i < b.names.size(); ++i) {
    if (a.names[i] != b.names[i]) return false;
  }
  return true;
}

MigrationResult<MigrationSetup> check_migration_request(const MigrationRequest& request,
                                                        const std::optional<std::string>& interrupted_folder,
                                                        const CommandControl& control,
                                                        const std::optional<RecoveryPlan>& plan,
                                                        RandomSource& random, const Clock& clock) {
  if (!request.approval || !absolute(request.profile_folder) || !absolute(request.backups_folder) ||
      !absolute(request.nonce_store_path) || (interrupted_folder && !absolute(*interrupted_folder))) {
    return migration_error(MigrationErrorKind::InvalidRequest);
  }
  if (is_stop_requested(control)) return migration_error(MigrationErrorKind::Stopped);

  MigrationSetup setup;
  BW_TRY(auto profile, bind_folder(request.profile_folder));
  setup.profile_folder = std::move(profile);
  BW_TRY(auto backups, bind_folder(request.backups_folder));
  setup.backups_folder = std::move(backups);
  // The resolved path is used from here on, so the inside test sees where the folder really is.
  // This is a reference into setup, so the bound folder must not be replaced below.
  const std::string& backups_path = setup.backups_folder.final_path();
  if (path_within(backups_path, setup.profile_folder.final_path())) {
    return migration_error(MigrationErrorKind::InvalidRequest);
  }

  BackupParameters& parameters = setup.parameters;
  if (!plan) {
    // 16 random bytes give 32 hexadecimal digits, the same form that a plan's attempt id has to
    // have.
    std::array<std::uint8_t, 16> bytes{};
    if (!random.fill(bytes)) return migration_error(MigrationErrorKind::System);
    parameters.recovery_id = to_lower_hex(bytes);
    auto name = cutover_backup_folder_name(parameters.recovery_id);
    if (!name) return migration_error(MigrationErrorKind::InvalidRequest);
    auto folder = join_child_name(backups_path, *name);
    if (!folder) return migration_error(MigrationErrorKind::InvalidRequest);
    parameters.recovery_folder = std::move(folder).value();
  } else {
    // A plan names the folder for a fresh backup, while an interrupted folder asks for
    // reconciliation, so the two exclude each other.
    if (interrupted_folder || !is_storage_id(plan->attempt_id) || !absolute(plan->output_folder)) {
      return migration_error(MigrationErrorKind::InvalidRequest);
    }
    auto parent = parent_path(plan->output_folder);
    // Only a direct child passes: for backups folder B, B/x is accepted and B/x/y is refused.
    if (!parent || !paths_equal_by_components(*parent, backups_path)) {
      return migration_error(MigrationErrorKind::InvalidRequest);
    }
    parameters.recovery_id = plan->attempt_id;
    parameters.recovery_folder = plan->output_folder;
  }

  // Read once, so the cutover or recovery works with a single time however long the backup takes.
  auto now = now_unix_seconds(clock);
  if (!now) return migration_error(MigrationErrorKind::InvalidRequest);
  setup.now = *now;
  parameters.profile_folder = setup.profile_folder.final_path();
  parameters.nonce_store_path = request.nonce_store_path;
  return setup;
}

MigrationStatus recheck_migration_folders(MigrationSetup& setup) {
  BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_directory(setup.profile_folder));
  BW_TRY_STATUS_AS(migration_platform_error, recheck_bound_directory(setup.backups_folder));
  return Ok<MigrationError>();
}

bool recovery_journal_exists(std::string_view recovery_folder) {
  auto path = join_child_name(recovery_folder, kCutoverIntentName);
  if (!path) return false;
  auto exists = probe_path_exists(*path);
  // The first test asks whether the probe succeeded, the second what it found. The driver uses the
  // answer only to choose a progress text after a failed recovery.
  return exists && *exists;
}

}  // namespace bw
