#pragma once
// A committed cutover as the profile handle keeps it for a profile opened
// through a cutover, and its re-check on both sides of every operation: the
// prepared cutover's files and layout still hold, the completion file still
// has its digest, and the attempt's bw_native_cutovers row still says what
// the commit wrote. The first failure clears the cutover's usable flag for
// good.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "profile/migration/cutover/cutover_intent.h"
#include "profile/migration/cutover/cutover_source.h"

namespace bw {

// The values the commit wrote into the attempt's row.
struct CommittedCutoverRecord {
  std::string attempt;
  CutoverModeKind mode = CutoverModeKind::AdoptLegacy;
  std::string intent_sha256;      // of cutover-intent.json
  std::string backup_sha256;      // of the backup's manifest.json
  std::string completion_sha256;  // of selector-complete.json
  std::uint64_t generation = 0;
  std::uint64_t committed_at = 0;
};

struct CommittedCutover {
  CommittedCutoverRecord record;
  DigestedFile intent_file;
  DigestedFile selector_completion_file;
  DigestedFile completion_file;  // cutover-complete.json
  // The recheck of the prepared cutover's source layout (store, folders and
  // payload bindings), run first.
  std::function<StorageStatus()> layout_recheck;
  bool usable = true;
  // The intent and what the source held beside its store, for a cutover
  // this process committed: its layout is rechecked on the handle's store.
  std::optional<CutoverIntent> intent;
  std::optional<CutoverBackup> backup;
};

// In this order: a cleared usable flag (Profile Revoked); the layout
// recheck; the intent and selector completion files against their digests
// and the record; the completion file's digest; the row of the attempt read
// on `connection` (none: Profile Database; SQLite failures InUse or
// Database) and compared column by column (Changed).
StorageStatus verify_committed_cutover(SqliteConnection& connection, CommittedCutover& cutover);

// The same on the admitted store: first, with a recorded backup, the
// layout recheck of the store and the backup, and the intent's profile,
// database and manifest digest against them (Changed).
StorageStatus verify_committed_cutover(CustomerDatabase& store, CommittedCutover& cutover);

}  // namespace bw
