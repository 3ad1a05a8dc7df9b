#pragma once
// One profile mutation as one write: the store's write frame (lock, BEGIN
// IMMEDIATE, generation compare, COMMIT or ROLLBACK) around the load of the
// verified profile and apply_profile_mutation, which rewrites the profile
// row itself before its table write.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "profile/mutation/mutation_context.h"
#include "profile/store/checked_profile_write.h"
#include "profile/store/customer_database.h"

namespace bw {

// The verified load inside the write transaction.
using ProfileLoad = std::function<ProfileResult<ProfileSnapshot>(SqliteConnection&)>;

struct ProfileMutationWrite {
  ProfileLoad load;
  std::function<ProfileStatus(const ProfileSnapshot&)> binding_check;
  // Stores the row; update_profile_row when none is given.
  ProfileRowWriter write_profile_row;
  StoreChecks checks = profile_store_checks();
};

struct CommittedMutation {
  std::uint64_t generation = 0;
  std::vector<OpenPriceExecution> executions;
};

ProfileResult<CommittedMutation> run_profile_mutation(CustomerDatabase& database,
                                                      std::uint64_t expected_generation,
                                                      ProfileMutation mutation,
                                                      const ProfileMutationWrite& write);

// The mutation as a step of the verified frame: apply_profile_mutation on
// the loaded snapshot, the row stored with the state's custody blob, then
// the whole store loaded and verified again before the frame commits.
ProfileMutationStep profile_mutation_step(ProfileMutation mutation,
                                          StoreChecks checks = profile_store_checks());

// The verified frame around one mutation (run_checked_profile_write with
// profile_mutation_step); the new state carries the replayed executions.
ProfileResult<ProfileState> run_checked_profile_write(CustomerDatabase& database,
                                                      const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation,
                                                      std::uint8_t& admitted, EarlierSchemaGuard guard,
                                                      ProfileMutation mutation,
                                                      const ProfileLoadChecks& checks = profile_load_checks());

// One mutation on the verified frame and load of `admission`, with the
// earlier-schema guard: the committed generation and the executions.
ProfileResult<CommittedMutation> run_profile_mutation(CustomerDatabase& database,
                                                      const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation,
                                                      std::uint8_t& admitted, ProfileMutation mutation);

}  // namespace bw
