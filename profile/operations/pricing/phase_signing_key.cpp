#include "profile/operations/pricing/phase_signing_key.h"

#include "profile/open_profile/credentials/profile_secrets.h"
#include "profile/open_profile/load/checked_profile_write.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {

StorageResult<PhaseSigningKey> read_phase_signing_key(ProfileHandle& handle) {
  BW_TRY(auto state, handle.read_profile_snapshot());
  BW_TRY(auto identity, installation_identity_of(handle, state));
  BW_TRY_AS(storage_error, auto verifier, load_installation_verifier(state.snapshot.document.identity));
  return PhaseSigningKey{std::move(identity), std::move(verifier)};
}

ProfileResult<PhaseSigningKey> phase_signing_key_in(const ProfileWriteContext& context) {
  if (context.admission.protection == nullptr) return profile_error(ProfileErrorKind::Binding);
  auto identity = load_identity_document(*context.admission.protection, context.state.custody_blob);
  if (!identity) return profile_error(ProfileErrorKind::Binding);
  auto verifier = load_installation_verifier(context.state.snapshot.document.identity);
  if (!verifier) return profile_error(ProfileErrorKind::Binding);
  return PhaseSigningKey{std::move(*identity), std::move(*verifier)};
}

}  // namespace bw
