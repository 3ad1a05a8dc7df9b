#pragma once
// The sealed price journal segments beside customer.sqlite3, carried by a
// backup: found in the profile folder's inventory, bound by identity, copied
// byte for byte into the backup's archives folder with the digest of what
// was read, and each copy read back and compared. A profile without
// segments gets no archives folder at all.
//
// A profile kept for months has hundreds of segments, more than a desktop's
// open-file limit allows to hold at once: a segment's file and its copy are
// held only while they are copied or hashed, and every later use opens them
// afresh and proves each the file its binding names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_directory.h"
#include "platform/files/bound_file.h"
#include "profile/backup/backup_manifest.h"
#include "profile/backup/copy_control.h"
#include "profile/backup/inventory_record.h"
#include "profile/price_journal/archive/archive_refusals.h"
#include "profile/price_journal/archive/archive_segment_record.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

struct ArchiveSegmentSource {
  std::string name;
  FileBinding binding;      // no descriptor is held
  std::uint64_t bytes = 0;  // as the inventory found it
};

struct ArchiveSegmentCopies {
  std::optional<BoundDirectory> folder;  // none without segments
  // One per source, oldest first: its binding (`source`) and its copy's
  // (`artifact`), by which each is opened again.
  std::vector<ArchiveSegmentCopyRecord> records;
  std::uint64_t bytes = 0;  // written by this backup
  // Not empty: the copies sit in the sealed-history store of this name
  // beside the backup folder (written once there, shared by later backups),
  // not in its archives folder.
  std::string store_name;
};

struct CopiedSegment {
  std::uint64_t bytes = 0;
  std::string sha256;
};

// Which segment a refusal names: `detail` says which copy differs from the
// signed record, `needed` the segment's number.
Err<StorageError> damaged_archive_segment(std::uint32_t number,
                                          std::uint8_t detail = archive_refusal::kDamagedSegmentCopy);
// The kept segment's signed record of the file of that name, if any.
const ArchiveSegmentRecord* archive_segment_record_of(const std::vector<ArchiveSegmentRecord>& records,
                                                      std::string_view name);
// The file `binding` names, opened afresh by its path and proven the same
// file (volume serial, file index and final path): Platform (Changed when
// another file took the name) otherwise.
StorageResult<BoundFile> open_bound_segment_file(const FileBinding& binding);
// The same check, the file let go again at once.
StorageStatus recheck_bound_segment_file(const FileBinding& binding);

// A source of another size than its record is refused before any byte of
// it is read.
StorageStatus check_archive_segment_size(const FileBinding& source, const ArchiveSegmentRecord* record);

// One segment's copy about to start: its record (size checked as above),
// the clock at the start and the copy's path in `folder`.
struct SegmentCopyStart {
  const ArchiveSegmentRecord* record = nullptr;
  std::uint64_t start_unix_ms = 0;
  std::string destination;
};
StorageResult<SegmentCopyStart> begin_archive_segment_copy(const ArchiveSegmentSource& source,
                                                           const std::vector<ArchiveSegmentRecord>& records,
                                                           const BoundDirectory& folder, const CopyControl& control);

// The source, opened afresh as above and held only meanwhile, into
// `destination` (created new; empty: only hashed), at most `limit` bytes
// (Limit, archives bound), proven the same file again once read; the copy
// flushed, then hashed by path and compared.
StorageResult<CopiedSegment> copy_archive_segment_file(const FileBinding& source, const std::string& destination,
                                                       std::uint64_t limit, const CopyControl& control);

// The regular files at the inventory's top level named as segments, oldest
// first, each opened and proven to be the file the inventory recorded
// (Changed otherwise), then let go. A link or a temporary of an unfinished
// seal is not a segment.
StorageResult<std::vector<ArchiveSegmentSource>> capture_archive_segments(std::string_view profile_folder,
                                                                          const BackupInventory& inventory);

// Copies every source into `archives_folder` (made new, only when there is
// a segment): at most `per_file_limit` bytes each and `total_limit` in all
// (Limit naming the archives bound), under the control's stop tests.
// Changed when a source moves or a copy reads back otherwise. A source that
// one of `records` (the kept segments' signed records) names must have its
// size and SHA-256, or the backup is refused naming it (Changed, `detail`
// archive_refusal::kDamagedSegmentCopy, `needed` its number); only such a
// copy is marked verified.
StorageResult<ArchiveSegmentCopies> copy_archive_segments(std::vector<ArchiveSegmentSource> sources,
                                                          std::string_view archives_folder,
                                                          std::uint64_t per_file_limit, std::uint64_t total_limit,
                                                          const CopyControl& control,
                                                          const std::vector<ArchiveSegmentRecord>& records = {});

// The folder as bound, and every source and copy opened afresh as its record
// binds it: Platform on a difference.
StorageStatus recheck_archive_segment_copies(ArchiveSegmentCopies& copies);

}  // namespace bw
