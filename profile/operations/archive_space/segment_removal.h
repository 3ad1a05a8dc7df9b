#pragma once
// The owner removing old sealed segments of the price journal from
// Settings: oldest first, never the newest (the live head is chained to
// it) and never one holding an execution that an unresolved automation
// result still names. The signed removal record commits first; then the
// files are deleted and the folder flushed. A crash between leaves files
// that the next open deletes.

#include <cstdint>

#include "profile/open_profile.h"
#include "profile/store.h"

namespace bw {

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
  // The record is committed but a file could not be deleted now; the next
  // open deletes it.
  bool files_left = false;
  ProfileState state;
};

// Removes exactly the segments of the confirmed plan, through `through`:
// Conflict (nothing removed) when the profile moved from
// `expected_generation` or those segments may no longer all go.
StorageResult<SegmentRemovalResult> remove_old_archive_segments(ProfileHandle& handle,
                                                                std::uint64_t expected_generation,
                                                                std::uint32_t through);

}  // namespace bw
