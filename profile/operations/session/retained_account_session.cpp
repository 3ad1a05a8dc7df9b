/*
 * Opens the custody copy of the identity document from a profile snapshot and returns the kept
 * session with its digest. The generation is compared before the blob is unprotected, so a stale
 * caller gets a Conflict without any decryption.
 */
#include "profile/operations/session/retained_account_session.h"

#include <utility>

#include "profile/open_profile/handle/profile_handle.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/open_profile/load/verified_profile_load.h"

namespace bw {

StorageResult<std::optional<RetainedSessionRead>> read_retained_account_session(ProfileHandle& handle,
                                                                                std::uint64_t generation) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  if (state.snapshot.generation != generation) return storage_error(ProfileError{ProfileErrorKind::Conflict});
  const UserProtection* protection = handle.admission().protection;
  if (protection == nullptr) return storage_error(PlatformError::InvalidInput);
  BW_TRY_AS(storage_error, auto identity, load_identity_document(*protection, state.custody_blob));
  if (!identity.retained_account_session) return std::optional<RetainedSessionRead>{};
  // The session is moved out first and the digest taken from its new place, since the identity's
  // own copy is moved from by then.
  RetainedSessionRead read{std::move(*identity.retained_account_session), {}};
  read.digest = retained_account_session_digest(read.session);
  return std::optional<RetainedSessionRead>{std::move(read)};
}

}  // namespace bw
