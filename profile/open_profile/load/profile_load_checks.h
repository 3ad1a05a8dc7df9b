#pragma once
// The checks that the verified load runs over the tables beside the profile
// row, one callable per family, in the load's fixed order. Each receives the
// connection, the snapshot (row and document verified) and
// the installation verifier of its document.

#include <functional>
#include <optional>
#include <vector>

#include "profile/profile_error.h"

namespace bw {

// Named only: each family's records are the concern of the code that runs
// or reads its check, not of every holder of the checks.
class SqliteConnection;
class InstallationVerifier;
class PriceExecutionList;
class PriceReplayMemo;
struct ProfileSnapshot;
struct PendingControllerOperation;
struct ContextPending;
struct PendingExtension;

template <class T>
using ProfileLoadStep =
    std::function<ProfileResult<T>(SqliteConnection&, const ProfileSnapshot&, const InstallationVerifier&)>;
using ProfileLoadCheck =
    std::function<ProfileStatus(SqliteConnection&, const ProfileSnapshot&, const InstallationVerifier&)>;

struct ProfileLoadChecks {
  ProfileLoadStep<std::vector<PendingControllerOperation>> controller_operations;
  ProfileLoadStep<std::optional<ContextPending>> context_pending;
  ProfileLoadCheck economics_journal;
  ProfileLoadCheck pricing_rows;
  ProfileLoadStep<std::vector<PendingExtension>> rental_extensions;
  ProfileLoadStep<PriceExecutionList> price_journal;
  ProfileLoadCheck native_tables;
  // Drops whatever replay price_journal keeps. A replay kept inside a write
  // that then rolls back would match the store's change mark again (the
  // change count never goes down), so every rollback calls this; unset
  // when price_journal keeps nothing.
  std::function<void()> forget_replay;
};

// The checks of this build; the provider-context reader takes the issuer
// from the snapshot.
ProfileLoadChecks profile_load_checks(PriceReplayMemo& memo);
// The same with the process's replay memo.
ProfileLoadChecks profile_load_checks();

}  // namespace bw
