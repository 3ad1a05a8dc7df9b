#pragma once
// Finishing an interrupted cutover from the backup folder of its attempt.
// The folder's intent is read back and proved against the opened store and
// the attempt's manifest; then either nothing was committed (no row), and the
// cutover runs again under a new attempt with a new permitted backup (which
// names the interrupted attempt and ends by the recovery's deadline), or the
// commit happened, and the row, the profile and cutover-complete.json are
// checked against the intent (the completion written when it is missing).
// Any disagreement refuses with the mismatch error and leaves every file and
// row as found. The finished profile is admitted once, as a native
// admission, before it is handed over.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "profile/backup/permitted_backup.h"
#include "profile/migration/cutover/committed_cutover.h"
#include "profile/migration/cutover/cutover_commit.h"
#include "profile/migration/cutover/cutover_control.h"
#include "profile/migration/cutover/cutover_source.h"
#include "profile/migration/cutover/native_admission.h"

namespace bw {

// The recovery's whole run may take this long from its start.
inline constexpr std::chrono::seconds kCutoverRecoveryTime{180};

enum class CutoverRecoveryPath : std::uint8_t { Finished = 0, Rerun = 1 };

struct RecoveredCutover {
  CommittedProfile profile;
  CutoverRecoveryPath path = CutoverRecoveryPath::Finished;
  // The interrupted attempt's verified files, the profile's credential
  // layout and the installation, admitted once before the profile is handed
  // over; the handle of a recovered profile holds it (admit_native_admission).
  std::shared_ptr<NativeAdmission> admission;
};

// What a re-run's new backup must honour: it names the interrupted attempt
// (the intent's attempt and the digest of that attempt's manifest), and it
// may take no longer than the recovery has left.
struct RecoveryBackupTerms {
  PreviousAttempt previous;
  std::chrono::milliseconds time_left{0};  // at least 1 ms
};

// Makes the new permitted backup of a re-run under `terms`, taking the store
// over.
using RecoveryBackupMaker =
    std::function<StorageResult<CutoverSource>(CustomerDatabase store, const RecoveryBackupTerms& terms)>;

// The permitted backup request of a re-run: `request` naming the previous
// attempt, its preparation time cut to the time left.
void apply_recovery_backup_terms(PermittedBackupRequest& request, const RecoveryBackupTerms& terms);

struct CutoverRecoveryRequest {
  std::string_view backup_folder;  // the interrupted attempt's folder
  const UserProtection* protection = nullptr;
  IdentityBinding installation;    // the profile's installation
  std::uint64_t requested_at = 0;  // the re-run's time, at least 1
  RecoveryBackupMaker make_backup;
  std::shared_ptr<const std::atomic<bool>> stop;  // the command's stop flag
  const Clock* clock = nullptr;             // null: the system clocks
};

StorageResult<RecoveredCutover> recover_interrupted_cutover(CustomerDatabase store,
                                                            const CutoverRecoveryRequest& request);

}  // namespace bw
