#pragma once
// The frame of every profile write: the lock confirmed, one BEGIN IMMEDIATE
// transaction, earlier-schema policies that still price automatically
// refused (CutoverRequired), the caller's expected generation compared with the stored one,
// the body, the generation advanced by exactly one with a compare-and-set,
// then COMMIT. Any failure rolls back whatever SQLite left open; Database,
// Io and InUse failures also withdraw the store's trust, so that every later
// call answers Revoked.

#include <cstdint>
#include <functional>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/customer_database.h"
#include "profile/store/profile_generation.h"

namespace bw {


// The body changes its tables inside the transaction; `generation` is the one
// the write commits (the expected one plus one).
using ProfileWriteBody = std::function<ProfileStatus(SqliteConnection& connection, std::uint64_t generation)>;

// Who moves the profile row to the next generation: the frame after the
// body, or the body itself (a profile mutation rewrites the row before its
// table write and verifies the whole store after it). In the second case the
// frame confirms before COMMIT that the row holds the next generation.
enum class GenerationAdvance : std::uint8_t { AfterBody, InBody };

// Stored generation other than `expected`: Conflict, nothing written.
// `expected` at or above 2^53 - 1: Overflow. Returns the committed generation.
ProfileResult<std::uint64_t> run_profile_write(CustomerDatabase& database, std::uint64_t expected,
                                               const ProfileWriteBody& body,
                                               GenerationAdvance advance = GenerationAdvance::AfterBody);

// The compare-and-set of the profile row's generation: `from` to `to`, and
// Conflict when the row does not hold `from`.
ProfileStatus advance_profile_generation(SqliteConnection& connection, std::uint64_t from,
                                         std::uint64_t to);

}  // namespace bw
