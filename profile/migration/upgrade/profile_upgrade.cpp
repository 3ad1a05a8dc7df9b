/*
 * Rewrites a version 1 profile row as version 2 inside the caller's transaction, then proves the
 * result by reading it back. The version 1 load supplies the document already in the new shape,
 * the tables and policies beside the row are changed, and one guarded UPDATE stores the serialized
 * text. An error part way leaves the earlier writes to the caller's rollback.
 */
#include "profile/migration/upgrade/profile_upgrade.h"

#include <string>

#include "core/util/utf8.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/store/schema/legacy_policies.h"
#include "profile/store/schema/native_schema.h"
#include "profile/store/schema/profile_schema_version.h"

namespace bw {
namespace {

ProfileResult<std::string> stored_document_text(SqliteConnection& connection) {
  BW_TRY(auto use, connection.statement("SELECT document FROM bw_native_profile WHERE id=1"));
  BW_TRY(auto row, use.step());
  if (!row) return profile_error(ProfileErrorKind::Database);
  return use.text_column(0);
}

}  // namespace

ProfileResult<ProfileState> upgrade_profile_to_v2(SqliteConnection& connection, const IdentityBinding& expected,
                                                  std::uint64_t expected_generation, std::int64_t committed_at,
                                                  const ProfileSnapshotContext& context,
                                                  const ProfileLoadChecks& checks) {
  if (committed_at < 1) return profile_error(ProfileErrorKind::Corrupt);
  BW_TRY(auto loaded, load_profile_state_v1(connection, expected, context, checks));
  const std::uint64_t stored_generation = loaded.snapshot.generation;
  BW_TRY_STATUS(check_expected_generation(loaded.snapshot, expected_generation));

  // Has to follow the version 1 load, whose schema check refuses a version 1 row that stands
  // beside these tables.
  BW_TRY_STATUS(create_native_tables(connection, expected_generation));
  BW_TRY_STATUS(disable_legacy_auto_pricing(connection, committed_at));
  BW_TRY(auto text, serialize_profile_document(loaded.snapshot.document));
  if (!is_valid_utf8(text)) return profile_error(ProfileErrorKind::Corrupt);
  {
    BW_TRY(auto use, connection.statement(kProfileUpgradeSql));
    BW_TRY_STATUS(use.bind_all(expected_generation + 1, std::string_view(text), stored_generation,
                               std::int64_t{kProfileUpgradeToV2.to}, std::int64_t{kProfileUpgradeToV2.from}));
    BW_TRY_STATUS(use.run());
    // An UPDATE that matches no row still runs without error, so the count is what shows a row of
    // another version or generation. With 7 stored and expected, the row must be at 7 and becomes
    // 8.
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  }

  BW_TRY(auto reread, load_verified_profile_snapshot(connection, expected, context, checks));
  BW_TRY(auto stored, stored_document_text(connection));
  if (reread.snapshot.generation != expected_generation + 1 || stored != text) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return reread;
}

}  // namespace bw
