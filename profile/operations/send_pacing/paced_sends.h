#pragma once
// The paced MRR sends of the worker and the pricing runtime, reserved in the
// provider-nonce store of the selected credentials that the handle holds in
// its first slot. Every operation admits the profile first; the credentials
// live only in wiping storage and are dropped when the operation ends.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/signing/mrr_request_signing.h"
#include "profile/nonce_store/send_claim.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

// The handle's first slot keeps its store when it serves `store_path` and
// the key; otherwise the old store is closed and the key's store opened
// (created when absent) in its place.
StorageStatus attach_keyed_nonce_store(ProfileHandle& handle, std::string_view store_path,
                                       const CredentialDocument& credentials, const NonceStoreServices& services);

// The account check: twelve nonces, and /whoami, /rig/mine and ten /rental
// requests signed with them in order; the reservation holds both mutexes.
struct WhoamiSend {
  std::vector<std::int64_t> nonces;
  StoreLocks locks;
  Capabilities requests;
};
StorageResult<WhoamiSend> reserve_whoami_send(ProfileHandle& handle, std::string_view store_path,
                                            const CredentialReader& credentials,
                                            const NonceStoreServices& services = {});

// The rig verification: two nonces of one attempt, /whoami and /rig/mine
// signed with them, and the attempt claimed.
struct RigVerificationSend {
  StoreLocks locks;
  VerificationCapabilities requests;
};
StorageResult<RigVerificationSend> reserve_rig_verification_send(ProfileHandle& handle, std::string_view store_path,
                                                               const CredentialReader& credentials,
                                                               const NonceStoreServices& services = {});

// The fresh account probe before a listing write: one nonce of a claimed
// identity read (weight 2), so the write that follows is not held behind it;
// like the pricing runtime's other owner reads it goes behind a claimed
// collection. The reservation holds both mutexes.
struct IdentityProbeSend {
  CredentialDocument credentials;
  std::int64_t nonce = 0;
  StoreLocks locks;
};
StorageResult<IdentityProbeSend> reserve_identity_probe_send(ProfileHandle& handle, std::string_view store_path,
                                                             const CredentialReader& credentials,
                                                             const NonceStoreServices& services = {});

// One more page of a read under way (the owner's rental list past the
// reserved nonces): the same one-nonce claimed read of weight 2, which goes
// behind the read's own claimed reservation (as a listing write does) and
// otherwise waits like any read. The reservation holds both mutexes.
StorageResult<IdentityProbeSend> reserve_further_read_send(ProfileHandle& handle, std::string_view store_path,
                                                           const CredentialReader& credentials,
                                                           const NonceStoreServices& services = {});

// Whether an owner read could go now; reserves nothing (ProviderWait with its
// seconds otherwise).
StorageStatus check_send_pacing(ProfileHandle& handle, std::string_view store_path,
                                const CredentialReader& credentials, const NonceStoreServices& services = {});

// One paced owner-read reservation with the caller's credentials; the locked
// form keeps both named mutexes with it until the send has completed, the
// other releases them before returning.
StorageResult<OwnerReadReservation> reserve_paced_send(ProfileHandle& handle, std::string_view store_path,
                                                     MrrCredentials credentials,
                                                     const NonceStoreServices& services = {});
StorageResult<OwnerReadReservation> reserve_paced_send_locked(ProfileHandle& handle, std::string_view store_path,
                                                            MrrCredentials credentials,
                                                            const NonceStoreServices& services = {});

struct CredentialsAtGeneration {
  std::uint64_t generation = 0;
  CredentialDocument credentials;
};
StorageResult<CredentialsAtGeneration> read_credentials_at_generation(ProfileHandle& handle,
                                                                    const CredentialReader& credentials);

// The public feed's store: no key, never created here, no admission.
StorageResult<NonceStore> open_anonymous_nonce_store(std::string_view store_path,
                                                   const NonceStoreServices& services = {});

// The worker's refresh: two admitted reads, the selected credentials, then
// one paced reservation that holds no named mutex.
StorageResult<OwnerReadReservation> reserve_credential_send(ProfileHandle& handle, std::string_view store_path,
                                                          const CredentialReader& credentials,
                                                          const NonceStoreServices& services = {});

}  // namespace bw
