#pragma once
// The check of a store a cutover is about to convert: that its schema and
// state are the ones the cutover mode expects, at the generation the
// cutover read.

#include <cstdint>

#include "profile/profile_error.h"
#include "profile/signed_records/identity_binding.h"
#include "profile/sqlite/sqlite_connection.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

enum class SourceCutoverMode : std::uint8_t {
  AdoptLegacy = 0,  // an earlier-schema store without the native tables
  SchemaV2 = 1,     // a version 1 native store, to be upgraded
  Recutover = 2,    // a version 2 store that still holds earlier rig policies
};

// RecoveryRequired for a store with an initialization record outside
// SchemaV2; Conflict when the native tables are present for AdoptLegacy or
// absent otherwise, when the loaded generation is not `expected_generation`,
// or when a Recutover store holds no rig policy; Overflow for a generation
// of 2^53 - 1 or more. `expected` is the installation the store must belong
// to. Runs on the caller's connection, in its transaction.
StorageStatus check_cutover_source_store(SqliteConnection& connection, const IdentityBinding& expected,
                                         SourceCutoverMode mode, std::uint64_t expected_generation);

}  // namespace bw
