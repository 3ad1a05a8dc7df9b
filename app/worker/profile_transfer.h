#pragma once
// MigrateProfile, RecoverMigration and ImportProfileCopy on the real
// operations: the migration driver and the verified copy import of the
// storage layer, their result held as an opened profile and their failure
// as the worker's StorageError.

#include <optional>
#include <string>

#include "app/common/clock_readings.h"
#include "app/common/command_control.h"
#include "app/storage/migration_driver.h"
#include "app/storage/migration_error.h"
#include "app/worker/worker_seams.h"
#include "platform/protect/user_protection.h"

namespace bw {

// The called operation's own error unchanged; a stop is Cancelled, a
// record that differs is Changed and a system failure Io.
StorageError storage_error_of(const MigrationError& error);

// Migrates the profile (no `interrupted_folder`) or reconciles the
// interrupted migration in that folder.
OpenedProfileResult migrate_native_profile(const UserProtection& protection, const MigrationRequest& request,
                                           const std::optional<std::string>& interrupted_folder,
                                           const CommandControl& control);

// The verified copy import into the admitted app-local storage; without an
// admitted record it is refused.
OpenedProfileResult import_profile_copy(const UserProtection& protection, StorageGate& storage, bool approved,
                                        const CommandControl& control);

}  // namespace bw
