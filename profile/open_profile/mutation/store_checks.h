#pragma once
// The verification of every journal and table family that each write runs
// before COMMIT, in its fixed order. Each family is one callable, so a
// write can be shown to roll back when one of them refuses.

#include <cstdint>
#include <functional>
#include <vector>

#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/profile_error.h"

namespace bw {

class PriceExecutionList;

class SqliteConnection;

// Each receives the connection and the snapshot after the change (its
// generation is the one the write commits).
using FamilyCheck = std::function<ProfileStatus(SqliteConnection&, const ProfileSnapshot&)>;
using PriceReplay = std::function<ProfileResult<PriceExecutionList>(SqliteConnection&, const ProfileSnapshot&)>;

struct StoreChecks {
  FamilyCheck controller_pending;
  FamilyCheck context_pending;
  FamilyCheck economics_journal;
  FamilyCheck pricing_table;
  FamilyCheck rental_extensions;
  PriceReplay price_journal;
  FamilyCheck native_tables;
};

// The readers of every family, each on the snapshot after the change.
StoreChecks profile_store_checks();

// Runs them in order; the first error ends the run. Returns the replay list.
ProfileResult<PriceExecutionList> verify_profile_store(SqliteConnection& connection,
                                                       const ProfileSnapshot& snapshot, const StoreChecks& checks);

}  // namespace bw
