#pragma once
// The owner's rental-extension requests on an open profile: a reviewed
// request is recorded as prepared before anything is sent, the open ones
// are listed, and a prepared one that is given up ends as not sent.

#include <cstdint>
#include <vector>

#include "core/checkin/review_token.h"
#include "core/protocol/installation_signer.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/rental_extensions/extension_completion.h"
#include "profile/store/errors/storage_error.h"

namespace bw {

class ProfileHandle;

struct RecordedRentalExtension {
  ProfileState state;  // after the commit
  PendingExtension pending;
};

// The token must pass its intent check under the profile's installation
// (Binding). `signing_key` is the installation's identity key.
StorageResult<RecordedRentalExtension> record_rental_extension_pending(ProfileHandle& handle,
                                                                       std::uint64_t expected_generation,
                                                                       const ReviewToken& token,
                                                                       const Ed25519KeyPair& signing_key);

// The open requests in request id order; any failure revokes the handle.
StorageResult<std::vector<PendingExtension>> load_pending_rental_extensions(ProfileHandle& handle);

// Only a prepared request with no provider nonce can end as not sent, and
// "expired" only from the token's expiry on (Binding otherwise).
StorageResult<ProfileState> record_rental_extension_completion(ProfileHandle& handle,
                                                               std::uint64_t expected_generation,
                                                               const PendingExtension& pending,
                                                               ExtensionNotSentReason reason, std::uint64_t now,
                                                               const Ed25519KeyPair& signing_key);

}  // namespace bw
