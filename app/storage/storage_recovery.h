#pragma once
// The one action offered when this copy of the application is not the one
// that owns the canonical storage: confirm that this still holds, then start
// the application of the same name in the owning folder. Nothing is moved,
// copied or repaired.

#include <string_view>

#include "app/storage/storage_refusal.h"
#include "app/storage/storage_services.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"

namespace bw {

// Run on the owner's action only. Starts the other copy only when admission
// is still refused as CanonicalElsewhere naming exactly `application_folder`,
// the executable there is held open and still the one opened, and it and its
// folder are owned by the user (or root) and not writable by group or
// others. Every failure is NeedsRecovery and starts nothing.
RefusalStatus recover_app_storage(std::string_view application_folder, const StorageServices& services);

// The last steps: the held folder and target rechecked (a target replaced
// or moved since it was opened fails here), then the held target started.
RefusalStatus start_held_application(BoundDirectory& folder, BoundFile& target);

}  // namespace bw
