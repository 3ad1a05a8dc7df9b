#pragma once
// The profile row of a write: written back with the next generation and the
// changed document in one compare-and-set.

#include <cstdint>
#include <optional>
#include <string>

#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/profile_error.h"

namespace bw {

class SqliteConnection;

// Writes the snapshot's document and generation where the row still holds
// `expected` (Conflict otherwise), keeping the row's custody blob: the
// store's update_profile_row with the blob the row holds (load_profile_row's
// kinds when it cannot be read).
ProfileStatus update_profile_row(SqliteConnection& connection, const ProfileSnapshot& snapshot,
                                 std::uint64_t expected);

}  // namespace bw
