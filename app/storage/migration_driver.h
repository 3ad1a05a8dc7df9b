#pragma once
// The migration driver: moves the profile in the app-local profile folder
// into the native schema, or finishes such a move that was interrupted.
// Nothing is touched before every check has passed, no data before a
// verified local recovery backup exists, and nothing is deleted on a
// failure: a stopped or failed migration leaves its backup and any new
// journal for a later recovery. It ends by admitting the migrated profile.
//
// The backup, cutover and recovery operations are reached through
// MigrationSteps, so the driver's own order, checks, stop points and
// progress texts do not depend on how those operations are built.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "app/storage/migration_error.h"
#include "app/common/command_progress.h"
#include "core/util/clock.h"
#include "core/util/random.h"
#include "platform/files/bound_directory.h"

namespace bw {

inline constexpr std::string_view kCutoverIntentName = "cutover-intent.json";

// The budget handed unchanged to the backup and recovery operations, and
// used for the copy import's snapshot.
inline constexpr std::array<std::uint64_t, 10> kMigrationBackupBudget = {
    1073741824, 268435456, 33554432, 180000, 30000, 10000, 32, 8388608, 180, 0};

inline constexpr std::string_view kBackupProgressText = "Creating and verifying a local recovery backup…";
inline constexpr std::string_view kCutoverProgressText =
    "Finishing migration safely; legacy automatic pricing is being paused…";
inline constexpr std::string_view kRecoveryProgressText =
    "Verifying interrupted migration; preparing recovery if needed…";
inline constexpr std::string_view kRecoveryJournalKeptText = "Recovery stopped; its new journal was retained.";
inline constexpr std::string_view kReconciledProgressText = "Migration reconciled; retaining verified ownership…";

struct MigrationRequest {
  std::string profile_folder;    // the app-local profile folder
  std::string backups_folder;    // existing, outside the profile folder
  std::string nonce_store_path;  // provider-nonce.sqlite3 of the app-local storage
  bool approval = false;         // the owner's explicit approval
};

// The output folder chosen beforehand by a copy import.
struct RecoveryPlan {
  std::string attempt_id;  // 32 lowercase hexadecimal digits
  std::string output_folder;
};

// The one parameter record of the backup and recovery operations.
struct BackupParameters {
  std::array<std::uint64_t, 10> budget = kMigrationBackupBudget;
  std::string profile_folder;  // resolved
  std::string nonce_store_path;
  std::string recovery_folder;
  std::string recovery_id;
};

// The checked request: both folders bound, the recovery folder chosen and
// the time read.
struct MigrationSetup {
  BoundDirectory profile_folder;
  BoundDirectory backups_folder;
  BackupParameters parameters;
  std::uint64_t now = 0;
};

// The checks before anything is written, in their order: approval and
// absolute paths (InvalidRequest), the stop flag (Stopped), both folders
// bound (Platform), backups not inside the profile folder (InvalidRequest),
// the recovery folder (System when no random bytes; a plan with an
// interrupted folder, an attempt id that is not 32 lowercase hexadecimal
// digits or an output folder not directly inside the backups folder:
// InvalidRequest), the clock (InvalidRequest before 1970).
MigrationResult<MigrationSetup> check_migration_request(const MigrationRequest& request,
                                                        const std::optional<std::string>& interrupted_folder,
                                                        const CommandControl& control,
                                                        const std::optional<RecoveryPlan>& plan,
                                                        RandomSource& random, const Clock& clock);

// True when `inner` is `outer` or lies inside it, by components.
bool path_within(std::string_view inner, std::string_view outer);

// Both bound folders still the ones bound (Platform on a change).
MigrationStatus recheck_migration_folders(MigrationSetup& setup);

// Whether the new recovery folder holds a cutover journal; a failure to
// look counts as none.
bool recovery_journal_exists(std::string_view recovery_folder);

// What a reconciliation of an interrupted cutover gives: whether it
// completed a committed cutover, the folder it reports, and the admission
// of the reconciled profile (as a committed cutover when it completed one,
// else as a native profile).
template <class Handle>
struct RecoveredMigration {
  bool completed_cutover = false;
  std::string reported_folder;
  std::function<MigrationResult<Handle>()> admit;
};

template <class Handle>
struct MigrationSteps {
  // Writes the verified recovery backup, honouring the stop flag, and gives
  // the cutover of that backup: prepared with the time, committed and
  // admitted.
  using CutoverOfBackup = std::function<MigrationResult<Handle>(std::uint64_t now)>;
  std::function<MigrationResult<CutoverOfBackup>(const BackupParameters&, const CommandControl&)>
      write_recovery_backup;
  // Reconciles the interrupted cutover in `interrupted_folder`; may write a
  // new journal into the parameters' recovery folder.
  std::function<MigrationResult<RecoveredMigration<Handle>>(std::string_view interrupted_folder,
                                                           const BackupParameters&, std::uint64_t now,
                                                           const CommandControl&)>
      recover_interrupted_cutover;
  RandomSource* random = &system_random();
  const Clock* clock = nullptr;  // null: the system clock
};

template <class Handle>
MigrationResult<Handle> drive_migration_cutover(const MigrationRequest& request,
                                                const std::optional<std::string>& interrupted_folder,
                                                const CommandControl& control,
                                                const std::optional<RecoveryPlan>& plan,
                                                const MigrationSteps<Handle>& steps) {
  const Clock& clock = steps.clock != nullptr ? *steps.clock : system_clock();
  RandomSource& random = steps.random != nullptr ? *steps.random : system_random();
  BW_TRY(auto setup, check_migration_request(request, interrupted_folder, control, plan, random, clock));
  const BackupParameters& parameters = setup.parameters;

  std::optional<Handle> handle;
  if (!interrupted_folder) {
    set_command_progress(control, std::string(kBackupProgressText), parameters.recovery_folder);
    if (!steps.write_recovery_backup) return migration_error(MigrationErrorKind::System);
    BW_TRY(auto cutover, steps.write_recovery_backup(parameters, control));
    // The backup stays on disk for a later recovery.
    if (is_stop_requested(control)) return migration_error(MigrationErrorKind::Stopped);
    set_command_progress(control, std::string(kCutoverProgressText), parameters.recovery_folder);
    BW_TRY(auto admitted, (cutover)(setup.now));
    handle.emplace(std::move(admitted));
  } else {
    set_command_progress(control, std::string(kRecoveryProgressText), *interrupted_folder);
    if (!steps.recover_interrupted_cutover) return migration_error(MigrationErrorKind::System);
    auto recovered = steps.recover_interrupted_cutover(*interrupted_folder, parameters, setup.now, control);
    if (!recovered) {
      if (recovery_journal_exists(parameters.recovery_folder)) {
        set_command_progress(control, std::string(kRecoveryJournalKeptText), parameters.recovery_folder);
      }
      return Err{recovered.error()};
    }
    set_command_progress(control, std::string(kReconciledProgressText),
                         recovered->completed_cutover ? recovered->reported_folder : *interrupted_folder);
    if (!recovered->admit) return migration_error(MigrationErrorKind::System);
    BW_TRY(auto admitted, recovered->admit());
    handle.emplace(std::move(admitted));
  }
  // A folder replaced meanwhile: the handle is closed as it goes out of scope.
  BW_TRY_STATUS(recheck_migration_folders(setup));
  return std::move(*handle);
}

}  // namespace bw
