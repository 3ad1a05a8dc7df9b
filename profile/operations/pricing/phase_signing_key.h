#pragma once
// The installation key and the profile's verifier that sign one phase: the
// key from the profile row's custody blob, the verifier from the document's
// identity, so that every signed record is checked against the identity the
// profile names and not against the signer's own key.

#include "platform/identity/installation_identity.h"
#include "profile/open_profile/load/verified_profile_load.h"
#include "profile/price_journal/builders/phase_signing.h"
#include "profile/signed_records/installation_verifier.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

struct ProfileState;
struct ProfileWriteContext;

class ProfileHandle;

struct PhaseSigningKey {
  InstallationIdentity identity;
  InstallationVerifier verifier;

  PhaseSigner signer() const { return PhaseSigner{identity.signing_key.key_pair(), verifier}; }
};

// After a snapshot read of the handle: Platform when the blob cannot be
// opened, the verifier's kind when the identity does not load.
StorageResult<PhaseSigningKey> read_phase_signing_key(ProfileHandle& handle);
// Inside a write, on the state loaded there: every failure is Binding.
ProfileResult<PhaseSigningKey> phase_signing_key_in(const ProfileWriteContext& context);

}  // namespace bw
