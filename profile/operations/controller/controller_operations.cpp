/*
 * Journals controller requests and their receipts as profile mutations and lists the operations
 * still held as pending. An intent goes straight to the commit, while a result needs a custom step
 * because part of it is known only once the write transaction has loaded its state.
 */
#include "profile/operations/controller/controller_operations.h"

#include <string>
#include <utility>

#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/open_profile/mutation/run_profile_mutation.h"

namespace bw {

StorageResult<ProfileState> record_controller_intent(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     const SavedMutation& intent) {
  return handle.commit_profile_mutation(expected_generation, ProfileMutation{RecordControllerIntent{intent}});
}

StorageResult<ProfileState> record_controller_result(ProfileHandle& handle, std::uint64_t expected_generation,
                                                     const SavedMutation& intent,
                                                     const ReconciliationReply& receipt, std::uint64_t now) {
  // The issuer is the one of the state loaded inside the write transaction.
  ProfileMutationStep step = [&intent, &receipt, now](ProfileWriteContext& context) -> ProfileStatus {
    RecordControllerResult result{intent, receipt, context.state.snapshot.context_issuer, now};
    // Builds the ordinary step for this mutation and runs it at once in the same context, so the
    // result is written in the transaction that supplied the issuer.
    return profile_mutation_step(ProfileMutation{std::move(result)})(context);
  };
  // The step refers to the caller's intent and receipt without copying them, so it must not
  // outlive this call.
  return handle.commit_profile_mutation(expected_generation, std::move(step));
}

StorageResult<std::vector<PendingControllerOperation>> load_pending_controller_operations(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  return std::move(state.controller_operations);
}

}  // namespace bw
