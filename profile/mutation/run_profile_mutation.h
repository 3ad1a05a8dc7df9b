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
#include "profile/store/customer_database.h"

namespace bw {

// The verified load inside the write transaction.
using ProfileLoad = std::function<ProfileResult<ProfileSnapshot>(SqliteConnection&)>;

struct ProfileMutationWrite {
  ProfileLoad load;
  std::function<ProfileStatus(const ProfileSnapshot&)> binding_check;
  // Stores the row; the generation-only writer when none is given.
  ProfileRowWriter write_profile_row;
  StoreChecks checks = profile_store_checks();
};

struct CommittedMutation {
  std::uint64_t generation = 0;
  std::vector<OpenPriceExecution> executions;
};

// The generation compare-and-set alone. The document is not written: the
// mutations that change it are refused (Unsupported) unless the write
// brings a row writer that stores it.
ProfileRowWriter generation_only_row_writer();

ProfileResult<CommittedMutation> run_profile_mutation(CustomerDatabase& database,
                                                      std::uint64_t expected_generation,
                                                      ProfileMutation mutation,
                                                      const ProfileMutationWrite& write);

// Whether the kind changes the profile document.
bool mutation_changes_document(const ProfileMutation& mutation);

}  // namespace bw
