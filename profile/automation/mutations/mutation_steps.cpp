/*
 * Provides the checks and small database steps that the mutation kinds build on. Numbers are
 * brought into SQLite's signed range before they are bound, and a guarded update that misses its
 * row becomes Conflict. Head changes end with a checked read and then the digest, in that order,
 * so a head that fails its checks is not covered by a new digest.
 */
#include "profile/automation/mutations/mutation_steps.h"

#include <limits>

#include "profile/automation/tables/automation_reads.h"
#include "profile/store/anchors/open_anchors.h"

namespace bw::automation_write {
namespace {

constexpr std::string_view kAnyUnresolved =
    "SELECT EXISTS(SELECT 1 FROM bw_native_automation_results WHERE outcome IS NULL)";

}  // namespace

ProfileResult<std::int64_t> stored_generation(std::uint64_t generation) {
  if (generation == 0) return profile_error(ProfileErrorKind::Corrupt);
  // 9223372036854775807 still passes; one more would turn negative in the cast.
  if (generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return static_cast<std::int64_t>(generation);
}

ProfileResult<std::int64_t> next_table_id(SqliteConnection& db, std::string_view sql) {
  BW_TRY(auto next, db.statement(sql));
  BW_TRY_STATUS(next.step_row());
  // Past the largest id SQLite's sum turns REAL: there is no next id.
  if (next.column_kind(0) == StatementUse::ColumnKind::Real) return profile_error(ProfileErrorKind::Overflow);
  BW_TRY(auto value, next.int64_column(0));
  // Reached when the largest id is negative: -5 gives -4, which is refused.
  if (value < 1) return profile_error(ProfileErrorKind::Overflow);
  return value;
}

ProfileStatus run_single_update(SqliteConnection& db, StatementUse& update) {
  BW_TRY_STATUS(update.run());
  // Zero rows means a condition in the WHERE clause did not hold.
  if (db.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

ProfileStatus refuse_unresolved_results(SqliteConnection& db) {
  BW_TRY(auto use, db.statement(kAnyUnresolved));
  BW_TRY_STATUS(use.step_row());
  BW_TRY(auto any, use.flag_column(0));
  if (any) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

ProfileStatus finish_head_change(SqliteConnection& db) {
  BW_TRY_STATUS(read_automation_head(db));
  return store_anchor_set_digest(db);
}

}  // namespace bw::automation_write
