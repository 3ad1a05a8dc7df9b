#pragma once
// The owner removing old sealed segments of the price journal from
// Settings: oldest first, never the newest (the live head is chained to
// it) and never one holding an execution that an unresolved automation
// result still names. The signed removal record commits first; then the
// files are deleted and the folder flushed. A crash between leaves files
// that the check after the next open deletes. The copies of the same
// segments in the sealed-history store beside the backups go with them (a
// crash before leaves them to the next backup, which deletes them). The
// removal is offered once that check has verified every record, and reads
// the whole chain again before it acts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profile/open_profile/load/profile_state.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

// What a removal would take now: segments `first`..`through` and the bytes
// their records count; `through` below `first` when none may go. `kept`
// counts the segments left after it; `held_back` is set when a segment an
// open reconciliation needs stops the removal before the newest.
struct SegmentRemovalPlan {
  std::uint32_t first = 1;
  std::uint32_t through = 0;
  std::uint64_t bytes = 0;
  std::uint32_t kept = 0;
  bool held_back = false;
  bool any() const { return through >= first; }
  std::uint32_t count() const { return any() ? through - first + 1 : 0; }
};

StorageResult<SegmentRemovalPlan> plan_archive_segment_removal(ProfileHandle& handle);

struct SegmentRemovalResult {
  std::uint32_t removed = 0;      // segments removed
  std::uint64_t freed_bytes = 0;  // their recorded sizes
  // The record is committed but a file could not be deleted now; the check
  // after the next open deletes it.
  bool files_left = false;
  // The sealed-history store's copies of them, deleted too, and their
  // bytes; `stored_copies_left` when the store could not be reached now
  // (the next backup that reaches it deletes them). `store_refusal` says
  // why when the store was refused as a backup refuses it
  // (archive_refusal::kLinkedSealedHistoryFolder or
  // kSharedSealedHistoryFolder: no backup reaches it either until the
  // owner mends it), and `store_folder` is its path.
  std::uint32_t stored_copies_removed = 0;
  std::uint64_t stored_bytes_freed = 0;
  bool stored_copies_left = false;
  std::uint8_t store_refusal = 0;
  std::string store_folder;
  ProfileState state;
};

// Removes exactly the segments of the confirmed plan, through `through`:
// Conflict (nothing removed) when the profile moved from
// `expected_generation` or those segments may no longer all go. With
// `backups_folder`, the store beside the backups there loses its copies
// of them as well.
StorageResult<SegmentRemovalResult> remove_old_archive_segments(
    ProfileHandle& handle, std::uint64_t expected_generation, std::uint32_t through,
    std::optional<std::string_view> backups_folder = std::nullopt);

}  // namespace bw
