#pragma once
// The half of an interrupted cutover's verification that concerns the
// permitted backup's content: the database copy (`main`), the three
// auxiliary stores, the payloads and the sealed journal segments of the manifest. Each entry's coverage
// must be what the intent allows at its position, and every copied file is
// where the manifest says, is exactly the file it binds, is no other copy's
// file nor the selected credential file, and still has its recorded size
// and digest. Every accepted copy stays open in the file set.

#include <cstdint>
#include <string>
#include <vector>

#include "core/json/json_fwd.h"
#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/migration/cutover/cutover_control.h"
#include "profile/migration/cutover/cutover_intent.h"

namespace bw {

inline constexpr std::uint64_t kBackupTotalLimit = 1073741824;
inline constexpr std::size_t kMaxPayloadEntries = 10004;

// The copies verified so far, held open, and their subfolders as bound.
struct BackupCopies {
  std::vector<BoundFile> artifact_files;
  std::vector<BoundDirectory> artifact_directories;
};

struct CopyCheck {
  const BoundDirectory* backup_folder = nullptr;
  const CutoverIntent* intent = nullptr;
  CutoverControl control;
  std::uint64_t total = 0;  // starts at the manifest's size
  BackupCopies copies;
  std::uint64_t stored_total = 0;  // the segments in the store beside the backup
};

// `main`, then `auxiliary`, then `payloads`, then the sealed journal
// segments when the manifest has them; the first failure is returned
// (the mismatch error unless a stop, a bind, an open or the hashing says
// otherwise).
StorageStatus check_backup_copies(const Json& manifest, CopyCheck& check);

}  // namespace bw
