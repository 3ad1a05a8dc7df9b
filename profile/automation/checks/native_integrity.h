#pragma once
// The check that the automation tables, the valuation snapshots and their
// open anchors agree with each other and with the profile generation. The
// profile load runs it with the stored generation; every profile write runs
// it last, inside its transaction and before COMMIT, with the generation it
// commits. It reads only, on the caller's transaction. The anchors detect
// corruption and stray edits; they hold no key.

#include <cstdint>
#include <functional>

#include "profile/profile_error.h"
#include "profile/sqlite/sqlite_connection.h"

namespace bw {

ProfileStatus verify_native_table_integrity(SqliteConnection& db, std::uint64_t generation);

// The verified loads of a profile in each stored schema version, with the
// admission data they need already bound in. The version 2 load must be the
// full verified load, which runs verify_native_table_integrity itself. A
// missing version 1 load leaves such a profile Unsupported.
struct ProfileLoadsForBackup {
  std::function<ProfileStatus(SqliteConnection&)> load_version_2;
  std::function<ProfileStatus(SqliteConnection&)> load_version_1;
};

}  // namespace bw
