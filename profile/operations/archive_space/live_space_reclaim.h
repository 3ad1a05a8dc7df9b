#pragma once
// Giving the live database's free pages back to the volume once a rotation
// has moved the sealed rows out. Without it the file keeps the size of its
// largest journal for good.

#include <cstdint>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

struct ReclaimedSpace {
  std::uint64_t pages_before = 0;
  std::uint64_t pages_after = 0;
};

// Outside any transaction. A store already in incremental auto-vacuum
// releases its free pages in place (rows keep their rowids); any other is
// switched to it once by a VACUUM, which rebuilds the file. Each is its own
// committed transaction, so a crash leaves the store before or after it.
ProfileResult<ReclaimedSpace> reclaim_live_space(SqliteConnection& live);

}  // namespace bw
