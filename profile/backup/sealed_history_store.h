#pragma once
// The sealed-history store: a folder beside the backup folders that holds
// one copy of each sealed price journal segment, under the segment's own
// file name. A segment never changes once sealed, so it is written there
// once, checked against its signed record, and every later backup names it
// in its manifest instead of copying it again. The store has bounds of its
// own; a backup's bound covers only what the backup itself copies.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/bound_directory.h"
#include "profile/backup/archive_segment_copies.h"

namespace bw {

namespace archive_refusal {
// A backup's refusal (StorageErrorKind::Changed): the store's copy of the
// segment `needed` differs from its signed record.
inline constexpr std::uint8_t kDamagedStoredSegment = 45;
}  // namespace archive_refusal

namespace backup_bound {
// A Limit on the sealed-history store: per file or in all.
inline constexpr std::uint8_t kSealedHistory = 7;
}  // namespace backup_bound

struct SealedHistoryBounds {
  std::uint64_t file_bytes = 268435456;     // 256 MiB, the bound of one database copy
  std::uint64_t total_bytes = 68719476736;  // 64 GiB: more than ten years of a busy profile
};

// Every source into the store folder `store_name` beside the backup folder
// (in `backup_parent`; made when absent). A file already there under the
// source's name is read whole and must match the signed record (or, for a
// segment without one, the source): it is then taken as it is, and a
// different one is refused naming it (kDamagedStoredSegment). A missing one
// is written under its temporary name, flushed, read back and then renamed
// without replacing anything, so that no half file ever carries a
// segment's name. The store's segment files in all, with the new ones, stay
// within `bounds` (Limit, kSealedHistory). The copies come back held, with
// `bytes` what this call wrote.
StorageResult<ArchiveSegmentCopies> store_archive_segments(std::vector<ArchiveSegmentSource> sources,
                                                           const BoundDirectory& backup_parent,
                                                           const std::string& store_name,
                                                           const SealedHistoryBounds& bounds,
                                                           const CopyControl& control,
                                                           const std::vector<ArchiveSegmentRecord>& records);

}  // namespace bw
