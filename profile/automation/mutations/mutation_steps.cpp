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
  if (generation > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return profile_error(ProfileErrorKind::Overflow);
  }
  return static_cast<std::int64_t>(generation);
}

ProfileResult<std::int64_t> next_table_id(SqliteConnection& db, std::string_view sql) {
  auto next = db.statement(sql);
  if (!next) return Err{next.error()};
  if (auto row = next->step_row(); !row) return Err{row.error()};
  // Past the largest id SQLite's sum turns REAL: there is no next id.
  if (next->column_kind(0) == StatementUse::ColumnKind::Real) return profile_error(ProfileErrorKind::Overflow);
  auto value = next->int64_column(0);
  if (!value) return Err{value.error()};
  if (*value < 1) return profile_error(ProfileErrorKind::Overflow);
  return *value;
}

ProfileStatus run_single_update(SqliteConnection& db, StatementUse& update) {
  if (auto ran = update.run(); !ran) return ran;
  if (db.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

ProfileStatus refuse_unresolved_results(SqliteConnection& db) {
  auto use = db.statement(kAnyUnresolved);
  if (!use) return Err{use.error()};
  if (auto row = use->step_row(); !row) return row;
  auto any = use->flag_column(0);
  if (!any) return Err{any.error()};
  if (*any) return profile_error(ProfileErrorKind::Conflict);
  return Ok<ProfileError>();
}

ProfileStatus finish_head_change(SqliteConnection& db) {
  if (auto head = read_automation_head(db); !head) return Err{head.error()};
  return store_anchor_set_digest(db);
}

}  // namespace bw::automation_write
