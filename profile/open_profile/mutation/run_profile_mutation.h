#pragma once
// One profile mutation as one write on the store's verified frame (lock,
// earlier-schema guard, BEGIN IMMEDIATE, the verified load, COMMIT or
// ROLLBACK): apply_profile_mutation on the loaded snapshot, which rewrites
// the profile row itself before its table write.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "profile/open_profile/mutation/mutation_context.h"
#include "profile/open_profile/load/checked_profile_write.h"

namespace bw {

struct ProfileState;

// The mutation as a step of the verified frame: apply_profile_mutation on
// the loaded snapshot, the row stored with the state's custody blob; the
// new state is the snapshot the application left with what its
// verification of every family read, not a second load. Without `checks`
// that verification runs on the frame's load checks, so its price replay
// is the one the handle's next read finds kept.
ProfileMutationStep profile_mutation_step(ProfileMutation mutation,
                                          std::optional<StoreChecks> checks = std::nullopt);

// The verified frame around one mutation (run_checked_profile_write with
// profile_mutation_step); the new state carries the replayed executions.
ProfileResult<ProfileState> run_checked_profile_write(CustomerDatabase& database,
                                                      const ProfileAdmission& admission,
                                                      std::uint64_t expected_generation,
                                                      std::uint8_t& admitted, EarlierSchemaGuard guard,
                                                      ProfileMutation mutation,
                                                      const ProfileLoadChecks& checks = profile_load_checks());

}  // namespace bw
