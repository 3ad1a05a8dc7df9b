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
// The same, when the store folder is not this user's alone (another owner,
// or open to the group or others): nothing in it is named or written.
inline constexpr std::uint8_t kSharedSealedHistoryFolder = 46;
// The same, when the store folder is a symbolic link (the owner moved the
// store to another disk): no backup follows it. `needed` carries the
// folder's name (sealed_history_folder_code).
inline constexpr std::uint8_t kLinkedSealedHistoryFolder = 47;
}  // namespace archive_refusal

// A store folder's name as a refusal carries it (its sixteen hexadecimal
// digits as one number), and back; 0 for a name that is no store's.
std::uint64_t sealed_history_folder_code(std::string_view name);
std::string sealed_history_folder_name(std::uint64_t code);

namespace backup_bound {
// A Limit on the sealed-history store: per file or in all.
inline constexpr std::uint8_t kSealedHistory = 7;
}  // namespace backup_bound

namespace backup_deadline {
// A backup's DeadlineExpired after the store's step took most of its time:
// `needed` the bytes of the sealed segments it read, `allowed` the backup's
// preparation_ms.
inline constexpr std::uint8_t kSealedHistoryRead = 1;
}  // namespace backup_deadline

struct SealedHistoryBounds {
  std::uint64_t file_bytes = 268435456;     // 256 MiB, the bound of one database copy
  std::uint64_t total_bytes = 68719476736;  // 64 GiB: more than ten years of a busy profile
};

// Every source into the store folder `store_name` beside the backup folder
// (in `backup_parent`; made when absent, refused as
// kSharedSealedHistoryFolder when it is not this user's alone and as
// kLinkedSealedHistoryFolder when it is a link). A file
// already there under the source's name is read whole by every backup and
// must match the signed record (or, for a segment without one, the
// source); a different one is refused naming it (kDamagedStoredSegment).
// The note earlier trees kept beside the copies is let go, unread. Copies of segments older than every kept
// record (the owner removed them) are deleted first. A missing one
// is written under its temporary name, flushed, read back and then renamed
// without replacing anything, so that no half file ever carries a
// segment's name. The store's segment files in all, with the new ones, stay
// within `bounds` (Limit, kSealedHistory). The copies come back bound, with
// `bytes` what this call wrote.
StorageResult<ArchiveSegmentCopies> store_archive_segments(std::vector<ArchiveSegmentSource> sources,
                                                           const BoundDirectory& backup_parent,
                                                           const std::string& store_name,
                                                           const SealedHistoryBounds& bounds,
                                                           const CopyControl& control,
                                                           const std::vector<ArchiveSegmentRecord>& records);

struct StoredCopiesRemoval {
  std::uint32_t copies = 0;
  std::uint64_t bytes = 0;
};

// The owner removed segments 1..`through` from the profile: the store
// `store_name` in `backups_folder` lets its copies of them go too, and
// its folder is flushed. No store there: nothing to do. A store that is
// not this user's alone, or a link, is refused as by a backup.
StorageResult<StoredCopiesRemoval> remove_stored_segment_copies(std::string_view backups_folder,
                                                                const std::string& store_name,
                                                                std::uint32_t through);

}  // namespace bw
