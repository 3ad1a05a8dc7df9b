/*
 * Puts a session into the protected identity document and commits it as the profile's new custody
 * copy. The document is encoded outside the write, so the commit is guarded by both the expected
 * generation and a comparison of the old blob.
 */
#include "profile/operations/session/retained_session_commit.h"

#include <utility>
#include <vector>

#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/mutation/profile_mutation.h"
#include "profile/store/errors/fault_point.h"

namespace bw {

StorageResult<std::uint64_t> commit_retained_session(ProfileHandle& handle, const RetainedAccountSession& session) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  BW_TRY(auto identity, installation_identity_of(handle, state));
  BW_TRY_AS(storage_error, auto encoded, encode_identity_with_session(*handle.admission().protection, identity, session));

  const std::uint64_t expected = state.snapshot.generation;
  // Moved out only after the identity has been read from state; the step needs these bytes for its
  // comparison.
  const std::vector<std::uint8_t> read_blob = std::move(state.custody_blob);
  ProfileMutationStep step = [&](ProfileWriteContext& context) -> ProfileStatus {
    // The identity was encoded from the custody copy read above; another
    // copy in the row by now means the write raced another one.
    if (context.state.custody_blob != read_blob) return profile_conflict();
    return profile_row_change([&](ProfileState& next) -> ProfileStatus {
      next.custody_blob = std::move(encoded);
      fault_point("retained session: custody copy changed");
      return Ok<ProfileError>();
    })(context);
  };
  BW_TRY(auto committed, handle.commit_profile_mutation(expected, std::move(step)));
  // The generation after the commit, which the caller needs as the expected one for its next
  // write.
  return committed.snapshot.generation;
}

}  // namespace bw
