/*
 * Turns the different errors of a store's steps into one AuxiliaryFailure that names the store.
 * Platform errors and stop reasons are mapped to failure kinds, and SQLite steps go through
 * classify_step. The connections used for checking and copying are prepared here as well.
 */
#include "profile/backup/auxiliary_steps.h"


namespace bw {
namespace auxiliary_steps {

// The zeros are the needed and allowed sizes; a TooLarge failure is built where its numbers are
// known.
Err<AuxiliaryFailure> fail(AuxiliaryFailureKind kind, AuxiliaryStoreRole store) {
  return Err{AuxiliaryFailure{kind, store, 0, 0}};
}

AuxiliaryFailureKind kind_of_platform(PlatformError error) {
  switch (error) {
    case PlatformError::Unsafe:
    case PlatformError::Changed:
    case PlatformError::NotBound: return AuxiliaryFailureKind::Changed;
    case PlatformError::InUse: return AuxiliaryFailureKind::Busy;
    case PlatformError::NoSpace: return AuxiliaryFailureKind::NoSpace;
    // NotFound lands here too, so a caller that accepts absence has to test for it before mapping
    // the error.
    default: return AuxiliaryFailureKind::Io;
  }
}

Err<AuxiliaryFailure> fail(PlatformError error, AuxiliaryStoreRole store) { return fail(kind_of_platform(error), store); }

AuxiliaryFailureKind kind_of_stop(CopyStopReason reason) {
  switch (reason) {
    case CopyStopReason::Cancelled: return AuxiliaryFailureKind::Cancelled;
    case CopyStopReason::Expired: return AuxiliaryFailureKind::Expired;
    case CopyStopReason::Busy: return AuxiliaryFailureKind::Busy;
    case CopyStopReason::NoSpace: return AuxiliaryFailureKind::NoSpace;
    case CopyStopReason::Failed: break;
  }
  return AuxiliaryFailureKind::Failed;
}

// Stop tests first, then the step's own outcome, as every copy step is
// classified.
AuxiliaryStatus classify_step(const CopyControl& control, AuxiliaryStoreRole store, const ProfileStatus& step) {
  auto classified = classify_copy_step(control, {}, step);
  if (classified) return Ok<AuxiliaryFailure>();
  return fail(kind_of_stop(classified.error().reason), store);
}


// A file index is unique within one volume, hence both numbers. The answer is reliable while both
// files are held, since a freed index can be given to a new file.
bool same_file(const BoundFile& a, const BoundFile& b) {
  return a.volume_serial() == b.volume_serial() && a.file_index() == b.file_index();
}

}  // namespace auxiliary_steps

using auxiliary_steps::classify_step;

AuxiliaryStatus check_copy_deadline(const CopyControl& control, AuxiliaryStoreRole store) {
  return classify_step(control, store, Ok<ProfileError>());
}

// Callers declare the slot after the connection or in an inner block, so that the guard goes
// before the connection does.
AuxiliaryStatus guard_auxiliary_copy_connection(std::optional<BackupConnectionGuard>& slot,
                                                SqliteConnection& connection, const CopyControl& control,
                                                AuxiliaryStoreRole store) {
  slot.reset();
  slot.emplace(connection, control);
  const auto failed = [&](ProfileError error) { return classify_step(control, store, Err{error}); };
  BW_TRY_STATUS_AS(failed, connection.set_busy_timeout(kBackupBusyTimeoutMs));
  // Set before the schema is read: SQLite then refuses functions and virtual tables not marked
  // innocuous when a trigger or CHECK in the store calls for them.
  BW_TRY_STATUS_AS(failed, connection.execute("PRAGMA trusted_schema=0"));
  return Ok<AuxiliaryFailure>();
}

// Also names the copy, so the three names must differ.
std::string_view auxiliary_store_file_name(AuxiliaryStoreRole store) noexcept {
  switch (store) {
    case AuxiliaryStoreRole::ProviderBudget: return "provider-budget.sqlite3";
    case AuxiliaryStoreRole::SharedNonce: return "provider-nonce.sqlite3";
    case AuxiliaryStoreRole::Alerts: return "alerts.sqlite3";
  }
  return "provider-budget.sqlite3";
}

}  // namespace bw
