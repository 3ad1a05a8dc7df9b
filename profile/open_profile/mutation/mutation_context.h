#pragma once
// The transaction in which one ProfileMutation is applied, and the
// application itself. The calling body has opened BEGIN IMMEDIATE on the
// exclusively locked customer connection and loaded the verified profile
// into `snapshot`; it commits only when `applied` is set and rolls back
// otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/open_profile/mutation/store_checks.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/profile_error.h"

namespace bw {

// Writes the profile row: the snapshot's document and generation, only
// where the stored generation still equals `expected` (Conflict otherwise).
using ProfileRowWriter = std::function<ProfileStatus(
    SqliteConnection& connection, const ProfileSnapshot& snapshot, std::uint64_t expected)>;

struct MutationContext {
  SqliteConnection& connection;
  ProfileSnapshot& snapshot;
  std::uint64_t expected_generation = 0;
  // verify_installation_binding against the identity the operation was
  // admitted with.
  std::function<ProfileStatus(const ProfileSnapshot&)> binding_check;
  ProfileRowWriter write_profile_row;
  StoreChecks checks;
  // Empty on entry; after success the replayed open price executions.
  std::optional<PriceExecutionList> result;
  bool applied = false;
};

// The whole application, in its fixed order: the used context and the
// promised generation (Conflict, Overflow), the permit checks, the document
// step, the binding check, the row with the next generation, the table
// write, the verification of every family, then `result` and `applied`.
// Every error returns at once; the caller rolls back.
ProfileStatus apply_profile_mutation(MutationContext& context, ProfileMutation mutation);

// The document step alone: changes `document` in place.
ProfileStatus apply_document_mutation(const ProfileMutation& mutation, ProfileDocument& document);

}  // namespace bw
