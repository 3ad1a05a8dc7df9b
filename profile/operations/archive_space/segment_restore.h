#pragma once
// The owner's two ways out of a missing or damaged sealed segment, from
// Settings. Restore: the file of the segment's name is taken from a folder
// the owner chose (a backup, directly or in its archives folder), checked
// against the segment's signed record before anything in the profile folder
// is touched, copied in under the temporary name, flushed, and renamed into
// place (a damaged file there is first set aside, never deleted). Set
// aside: the damaged file, if any, is set aside and a signed record says the
// owner accepted the loss, so the profile stops asking. Either way the
// open's check runs again, so History, Settings and the readiness summary
// say what the folder holds now.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "profile/open_profile/load/profile_state.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

enum class SegmentRestoreRefusal : std::uint8_t {
  NotFaulted,   // the segment is not missing or damaged (now)
  Removed,      // the owner removed the segment with the old price history
  NoFolder,     // the chosen path is no folder that may be opened (a link is refused)
  NoFile,       // no file of that name there, nor in its archives folder
  NotAFile,     // something under that name that is not a plain file
  Mismatch,     // the file's size or SHA-256 is not its record's
};

struct SegmentRestoreResult {
  std::string segment_file;  // the segment's file name
  // Set when nothing was changed.
  std::optional<SegmentRestoreRefusal> refused;
  // Where the file was read from, once one was found.
  std::string source_path;
  // The new name of the damaged file that was in its place.
  std::optional<std::string> damaged_set_aside_as;
};

// Restores faulted segment `number` from `folder` (the owner's path, used
// as outside input: no link is followed and only a plain file is read).
StorageResult<SegmentRestoreResult> restore_archive_segment(ProfileHandle& handle, std::uint32_t number,
                                                            std::string_view folder);

struct SegmentGiveUpResult {
  std::string segment_file;
  std::optional<std::string> damaged_set_aside_as;
  ProfileState state;
};

// Sets faulted segment `number` aside for good: Conflict, with nothing
// recorded, when the profile moved from `expected_generation` or the
// segment is not faulted.
StorageResult<SegmentGiveUpResult> set_aside_archive_segment(ProfileHandle& handle,
                                                             std::uint64_t expected_generation,
                                                             std::uint32_t number);

// The open's check of the sealed segments run again on `handle`'s profile
// as it is now (what restore and set-aside end with): the report then says
// what the folder holds.
StorageStatus recheck_archive_segments(ProfileHandle& handle);

}  // namespace bw
