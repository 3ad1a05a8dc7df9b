#pragma once
// The binary security identifier of the user who runs the process, the input
// of the per-user storage-lock name.
//
// Linux stand-in: the "Unix user" SID S-1-22-1-<uid> that Samba and Windows
// use for a POSIX uid, in the binary SID layout: revision 1, two
// sub-authorities, identifier authority 22 as six big-endian bytes, then the
// sub-authorities 1 and the effective uid as 32-bit little-endian numbers:
// 16 bytes. It depends on the uid alone and must never change: two versions
// deriving different SIDs would take different storage locks for one folder.

#include <array>
#include <cstdint>
#include <vector>

#include <sys/types.h>

#include "platform/platform_error.h"

namespace bw {

inline constexpr std::size_t kUnixUserSidBytes = 16;

std::array<std::uint8_t, kUnixUserSidBytes> unix_user_sid(uid_t uid);

// The SID of the effective user. Kept fallible, like the token query it
// stands in for, although the stand-in cannot fail.
PlatformResult<std::vector<std::uint8_t>> current_user_sid();

}  // namespace bw
