#pragma once
// The files an interrupted cutover was verified on, held open for as long as
// the set lives: the intent, the backup folder, its manifest, every copy and
// its subfolder, and the completion files that were present when the set was
// built (one absent then stays absent in the set).

#include <optional>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/migration/cutover/backup_copy_checks.h"
#include "profile/migration/cutover/cutover_intent.h"

namespace bw {

struct CutoverFileSet {
  BoundDirectory folder;  // the attempt's backup folder
  CutoverIntent intent;
  DigestedFile intent_file;
  std::optional<DigestedFile> selector_completion;
  std::optional<DigestedFile> sql_completion;
  std::optional<BoundFile> manifest_file;  // set once the manifest checked
  BackupCopies copies;
};

// Everything the verification relied on still holds: the folder, the
// manifest, the intent's digest, every copy and its subfolder, and the
// digests of the completions that were present. Platform with the recheck's
// kind, the mismatch error for changed content.
StorageStatus verify_cutover_file_set(CutoverFileSet& set);

}  // namespace bw
