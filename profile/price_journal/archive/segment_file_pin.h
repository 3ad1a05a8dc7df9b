#pragma once
// A sealed segment file held by an O_PATH descriptor, with the stamp its
// status had when it was verified: what tells a kept opening that the file
// under its name is still the one it verified. An O_PATH descriptor takes
// part in no locks, so releasing it never drops a lock of a connection on
// the same file.

#include <cstdint>
#include <ctime>

#include "platform/files/bound_directory.h"
#include "platform/files/object_stamp.h"
#include "platform/files/unique_fd.h"
#include "profile/profile_error.h"

namespace bw {

struct SegmentFilePin {
  UniqueFd fd;  // O_PATH
  ObjectStamp stamp;  // with contents; the path identity is the name in the folder
  // The file was modified or changed so shortly before the stamp was taken
  // that a later change could leave the same coarse timestamps: the stamp
  // alone does not prove it unchanged.
  bool racy = true;
};

// The segment of `number` pinned now; Corrupt when it is missing or not a
// plain file, Io when its status cannot be read.
ProfileResult<SegmentFilePin> pin_archive_segment_file(const BoundDirectory& folder, std::uint32_t number);

// Whether the name still leads to the pinned file and both still carry the
// pinned stamp. Any failure to tell is false.
bool archive_segment_file_unchanged(const BoundDirectory& folder, std::uint32_t number, const SegmentFilePin& pin);

}  // namespace bw
