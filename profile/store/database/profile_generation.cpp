/*
 * Reads the generation from the profile row with id 1, after checking in turn the row's presence,
 * the row count, the schema version and the generation's range.
 */
#include "profile/store/database/profile_generation.h"

#include "profile/store/schema/profile_schema_version.h"
#include "profile/store/schema/profile_upgrade_steps.h"

namespace bw {

ProfileResult<std::uint64_t> read_profile_generation(SqliteConnection& connection) {
  // The subquery counts the whole table, so a second row beside id 1 is noticed although the
  // filter hides it.
  BW_TRY(auto use, connection.statement("SELECT schema_version,generation,(SELECT count(*) FROM bw_native_profile) "
                                        "FROM bw_native_profile WHERE id=1"));
  BW_TRY(auto row, use.step());
  if (!row) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto rows, use.count_column(2));
  if (rows != 1) return profile_error(ProfileErrorKind::Corrupt);
  auto version = use.int64_column(0);
  if (!version) return profile_error(ProfileErrorKind::Corrupt);
  // Tested before the equality below, which would report an upgradable version as Corrupt.
  if (is_upgrade_source(*version)) return profile_error(ProfileErrorKind::CutoverRequired);
  if (*version != kProfileSchemaVersion) return profile_error(ProfileErrorKind::Corrupt);
  auto generation = use.count_column(1);
  if (!generation || *generation >= kGenerationLimit) return profile_error(ProfileErrorKind::Corrupt);
  return *generation;
}

}  // namespace bw
