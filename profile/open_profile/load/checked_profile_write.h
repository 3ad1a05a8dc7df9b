#pragma once
// The frame of every verified profile write: the lock confirmed, the
// earlier-schema guard, one BEGIN IMMEDIATE transaction, the whole profile
// loaded and verified inside it, the installation binding re-checked, then
// one mutation step; COMMIT when the step wrote, ROLLBACK when it did not.
// Every error path rolls back; Database, Io and InUse withdraw the store's
// trust, so that every later call answers Revoked.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "profile/open_profile/load/profile_admission.h"
#include "profile/open_profile/load/profile_load_checks.h"
#include "profile/open_profile/load/profile_mutation_step.h"
#include "profile/open_profile/load/profile_snapshot.h"
#include "profile/price_journal/tables/price_execution_list.h"
#include "profile/profile_error.h"
#include "profile/store/database/customer_database.h"

namespace bw {

struct ProfileState;

// What the mutation step is handed: the state as loaded in the transaction,
// whose snapshot and custody blob it may change (the frame returns them as
// the new state). It must fill `result` with the replayed executions and set
// `changed` when it wrote rows.
struct ProfileWriteContext {
  SqliteConnection& connection;
  ProfileState& state;
  const ProfileAdmission& admission;
  std::uint64_t expected_generation = 0;
  // verify_installation_binding on a state's custody blob against the
  // admitted binding.
  std::function<ProfileStatus(const ProfileState&)> binding_check;
  const ProfileLoadChecks& checks;
  std::optional<PriceExecutionList> result;
  bool changed = false;
};

enum class EarlierSchemaGuard : std::uint8_t { Check, Skip };

// `admitted` is set to 1 once the profile is loaded and its binding holds,
// and is never cleared here. A step that succeeds with no result is Binding.
ProfileResult<ProfileState> run_checked_profile_write(CustomerDatabase& database, const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation, std::uint8_t& admitted,
                                                      EarlierSchemaGuard guard, const ProfileMutationStep& step,
                                                      const ProfileLoadChecks& checks = profile_load_checks());

// The generic commit: the frame without the earlier-schema guard; the new
// state without its executions.
ProfileResult<ProfileState> commit_mutation(CustomerDatabase& database, const ProfileAdmission& admission,
                                            std::uint64_t expected_generation, std::uint8_t& admitted,
                                            const ProfileMutationStep& step,
                                            const ProfileLoadChecks& checks = profile_load_checks());

// The expected generation against the loaded one: Conflict when they
// differ, Overflow when equal but at 2^53 - 1 or more.
ProfileStatus check_expected_generation(const ProfileSnapshot& snapshot, std::uint64_t expected_generation);

// A mutation step that changes only the profile row: `change` edits the
// state's snapshot and custody blob (the generation already raised by one),
// the row is stored with the compare-and-set on the expected generation, and
// the whole store is verified again before the frame commits.
ProfileMutationStep profile_row_change(std::function<ProfileStatus(ProfileState&)> change);

}  // namespace bw
