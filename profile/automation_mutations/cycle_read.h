#pragma once
// The checked read of one cycle row that the cycle and result writers need:
// its policy and scope, and whether it has ended. Every column is checked
// (pairs present together, generations within the bound, documents against
// their digests, the policy read and its scope matched), so a read-back of a
// freshly written stage fails on anything the write left inconsistent.

#include <cstdint>
#include <string>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw::automation_write {

struct CycleWriteState {
  std::string policy_digest;
  std::string scope_digest;
  bool ended = false;
};

// A cycle_id with no row is Database; a row that breaks a column rule is
// Binding, an ill-formed id, digest, time or outcome Corrupt.
ProfileResult<CycleWriteState> read_cycle_for_write(SqliteConnection& db, std::uint64_t generation,
                                                    const std::string& cycle_id);

}  // namespace bw::automation_write
