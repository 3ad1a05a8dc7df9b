#pragma once
// The cutover source of a permitted backup written for the attempt: the
// store the backup held open, the backup folder and manifest, the payload
// inventory it captured and the selector entry its manifest records. The
// backup itself stays whole behind the source and is rechecked with it.

#include "platform/protect/user_protection.h"
#include "profile/backup/permitted_backup.h"
#include "profile/migration/cutover/cutover_source.h"

namespace bw {

// Changed when the backup is no longer usable or a file it bound is not the
// one opened again here; the backup's own rechecks' errors otherwise.
StorageResult<CutoverSource> cutover_source_from_backup(PermittedBackup backup, const UserProtection& protection);

}  // namespace bw
