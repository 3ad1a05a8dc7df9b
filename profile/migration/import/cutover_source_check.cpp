/*
 * Decides whether a store may be converted in the given cutover mode. check_cutover_source_store
 * first looks for an initialization record and the native schema, then lets the mode choose which
 * state is loaded and compared. It answers with a status alone; the loaded rows serve the checks
 * and are dropped.
 */
#include "profile/migration/import/cutover_source_check.h"

#include "profile/migration/upgrade/profile_v1_load.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/database/profile_generation.h"
#include "profile/store/schema/customer_schema.h"
#include "profile/store/schema/legacy_policies.h"

namespace bw {
namespace {

// The SQL must yield a row with a count in its first column.
ProfileResult<std::uint64_t> count_of(SqliteConnection& connection, std::string_view sql) {
  BW_TRY(auto use, connection.statement(sql));
  BW_TRY_STATUS(use.step_row());
  return use.count_column(0);
}

StorageStatus check_generation(std::uint64_t loaded, std::uint64_t expected) {
  if (loaded != expected) return storage_error(ProfileErrorKind::Conflict);
  // Reached when the generations agree: if both are kGenerationLimit - 1 the answer is Overflow,
  // while kGenerationLimit - 2 still passes.
  if (loaded >= kGenerationLimit - 1) return storage_error(ProfileErrorKind::Overflow);
  return Ok<StorageError>();
}

}  // namespace

StorageStatus check_cutover_source_store(SqliteConnection& connection, const IdentityBinding& expected,
                                         SourceCutoverMode mode, std::uint64_t expected_generation) {
  BW_TRY_AS(storage_error, auto initialization,
            count_of(connection, "SELECT count(*) FROM sqlite_master WHERE name='bw_native_initialization'"));
  // Comes before the schema check, so such a store reports RecoveryRequired even if its tables
  // would not suit the mode either.
  if (initialization != 0 && mode != SourceCutoverMode::SchemaV2) return storage_recovery_required();
  BW_TRY_AS(storage_error, auto native, verify_customer_schema(connection, false));

  switch (mode) {
    case SourceCutoverMode::AdoptLegacy: {
      if (native) return storage_error(ProfileErrorKind::Conflict);
      // Read for its errors: policies that cannot be read stop the cutover here.
      BW_TRY_STATUS_AS(storage_error, read_legacy_rig_policies(connection));
      return Ok<StorageError>();
    }
    case SourceCutoverMode::SchemaV2: {
      if (!native) return storage_error(ProfileErrorKind::Conflict);
      BW_TRY_AS(storage_error, auto state, load_profile_state_v1(connection, expected));
      return check_generation(state.snapshot.generation, expected_generation);
    }
    case SourceCutoverMode::Recutover: {
      if (!native) return storage_error(ProfileErrorKind::Conflict);
      BW_TRY_AS(storage_error, auto state, load_verified_profile_snapshot(connection, expected, {}, profile_load_checks()));
      BW_TRY_STATUS(check_generation(state.snapshot.generation, expected_generation));
      BW_TRY_STATUS_AS(storage_error, read_legacy_rig_policies(connection));
      // A successful read of the policies does not prove there are any, so the rows are counted
      // separately.
      BW_TRY_AS(storage_error, auto rows, count_of(connection, "SELECT count(*) FROM rig_policies"));
      if (rows == 0) return storage_error(ProfileErrorKind::Conflict);
      return Ok<StorageError>();
    }
  }
  // Reached when the mode holds a value outside the enumerators, such as one cast from a larger
  // integer.
  return storage_error(StorageErrorKind::InvalidRequest);
}

}  // namespace bw
