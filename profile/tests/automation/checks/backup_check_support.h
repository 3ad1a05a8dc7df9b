#pragma once
// The tests' check that a profile loads in the schema version it declares,
// through the loads of each version bound to their admission data.

#include <cstdint>
#include <string_view>

#include "profile/automation/checks/native_integrity.h"

namespace bw {

// The profile row's integer schema version (no such row: Corrupt), then the
// load of that version; any other version is Unsupported. The loaded state
// is dropped.
inline ProfileStatus verify_profile_for_backup(SqliteConnection& db, const ProfileLoadsForBackup& loads) {
  constexpr std::string_view kSchemaVersion =
      "SELECT schema_version FROM bw_native_profile WHERE id=1 AND typeof(schema_version)='integer'";
  std::uint64_t version = 0;
  {
    auto use = db.statement(kSchemaVersion);
    if (!use) return Err{use.error()};
    auto row = use->step();
    if (!row) return Err{row.error()};
    if (!*row) return profile_error(ProfileErrorKind::Corrupt);
    auto stored = use->int64_column(0);
    if (!stored) return Err{stored.error()};
    if (*stored != 1 && *stored != 2) return profile_error(ProfileErrorKind::Unsupported);
    version = static_cast<std::uint64_t>(*stored);
  }
  const auto& load = version == 2 ? loads.load_version_2 : loads.load_version_1;
  if (!load) return profile_error(ProfileErrorKind::Unsupported);
  return load(db);
}

}  // namespace bw
