#pragma once
// Deleting the files of segments a committed removal record names. The
// record is committed first; a crash before the files are gone leaves them
// for the check after the next open, which deletes them the same way.

#include <cstdint>

#include "platform/files/bound_directory.h"
#include "profile/profile_error.h"

namespace bw {

// Deletes every segment file numbered 1..`through` still in the folder and
// flushes the folder when it deleted one. Returns how many it deleted.
ProfileResult<std::uint32_t> delete_removed_segment_files(const BoundDirectory& folder, std::uint32_t through);

}  // namespace bw
