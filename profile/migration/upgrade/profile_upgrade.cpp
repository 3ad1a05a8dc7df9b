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
  auto use = connection.statement("SELECT document FROM bw_native_profile WHERE id=1");
  if (!use) return Err{use.error()};
  auto row = use->step();
  if (!row) return Err{row.error()};
  if (!*row) return profile_error(ProfileErrorKind::Database);
  return use->text_column(0);
}

}  // namespace

ProfileResult<ProfileState> upgrade_profile_to_v2(SqliteConnection& connection, const IdentityBinding& expected,
                                                  std::uint64_t expected_generation, std::int64_t committed_at,
                                                  const ProfileSnapshotContext& context,
                                                  const ProfileLoadChecks& checks) {
  if (committed_at < 1) return profile_error(ProfileErrorKind::Corrupt);
  auto loaded = load_profile_state_v1(connection, expected, context, checks);
  if (!loaded) return Err{loaded.error()};
  const std::uint64_t stored_generation = loaded->snapshot.generation;
  if (auto fresh = check_expected_generation(loaded->snapshot, expected_generation); !fresh) return Err{fresh.error()};

  if (auto created = create_native_tables(connection, expected_generation); !created) {
    return Err{created.error()};
  }
  if (auto restamped = disable_legacy_auto_pricing(connection, committed_at); !restamped) {
    return Err{restamped.error()};
  }
  auto text = serialize_profile_document(loaded->snapshot.document);
  if (!text) return Err{text.error()};
  if (!is_valid_utf8(*text)) return profile_error(ProfileErrorKind::Corrupt);
  {
    auto use = connection.statement(kProfileUpgradeSql);
    if (!use) return Err{use.error()};
    auto bound = use->bind_all(static_cast<std::int64_t>(expected_generation + 1), std::string_view(*text),
                               static_cast<std::int64_t>(stored_generation),
                               static_cast<std::int64_t>(kProfileSchemaVersion),
                               static_cast<std::int64_t>(kEarlierProfileSchemaVersion));
    if (!bound) return Err{bound.error()};
    if (auto ran = use->run(); !ran) return Err{ran.error()};
    if (connection.changes() != 1) return profile_error(ProfileErrorKind::Conflict);
  }

  auto reread = load_verified_profile_snapshot(connection, expected, context, checks);
  if (!reread) return Err{reread.error()};
  auto stored = stored_document_text(connection);
  if (!stored) return Err{stored.error()};
  if (reread->snapshot.generation != expected_generation + 1 || *stored != *text) {
    return profile_error(ProfileErrorKind::Binding);
  }
  return reread;
}

}  // namespace bw
