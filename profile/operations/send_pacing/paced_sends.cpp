/*
 * Reserves nonces for paced provider reads, and for some of them signs the requests or claims the
 * attempt as well. The keyed operations go through one admission step that reads the profile,
 * reads the selected credentials and attaches the matching store to the handle's slot; the nonces
 * are then reserved from that slot. The operations built on reserve_provider_nonce pass it the
 * slot itself instead. They differ mainly in whether the locks travel with the result or are
 * released before returning.
 */
#include "profile/operations/send_pacing/paced_sends.h"

#include <utility>

#include "profile/nonce_store/nonce_identity.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/nonce_store/send_gate.h"
#include "profile/open_profile/load/profile_state.h"

namespace bw {
namespace {

// Admission, the selected credentials and the keyed store.
StorageResult<CredentialDocument> admitted_keyed(ProfileHandle& handle, std::string_view store_path,
                                                 const CredentialReader& credentials,
                                                 const NonceStoreServices& services) {
  // The order matters: the profile is admitted before its credentials are read, and the
  // credentials decide which store belongs in the slot. On success the slot is filled, which is
  // why callers dereference it without a test.
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY(auto selected, read_selected_credentials(handle, credentials));
  BW_TRY_STATUS(attach_keyed_nonce_store(handle, store_path, selected, services));
  return selected;
}

// Converts the first count nonces to unsigned and then checks them as a block; extra nonces are
// ignored. Values below 1 are refused before the cast, since -1 would turn into
// 18446744073709551615. With {7, 8, 0} and a count of 3, out receives 7 and 8 before the call
// returns false, so out must not be used after a failure.
bool nonce_block(const std::vector<std::int64_t>& nonces, std::size_t count, std::uint64_t* out) {
  if (nonces.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (nonces[i] < 1) return false;
    out[i] = static_cast<std::uint64_t>(nonces[i]);
  }
  return is_valid_nonce_block(out, count);
}

// Shared body of the two owner-read forms. The credentials come from the caller, so the selected
// ones are not read here, and the slot is handed over as it stands for the reservation to use.
StorageResult<OwnerReadReservation> paced_send(ProfileHandle& handle, std::string_view store_path,
                                               MrrCredentials credentials, bool keep_locks,
                                               const NonceStoreServices& services) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY_AS(
      storage_error, auto reserved,
      reserve_provider_nonce(handle.nonce_stores().selected_key, store_path, std::move(credentials), false, services));
  // Releasing here lets other senders proceed while the caller is still sending; the reservation
  // and its nonces are returned either way.
  if (!keep_locks) {
    reserved.store_guard.release();
    reserved.key_guard.release();
  }
  return reserved;
}

}  // namespace

// Compares path and key with the held store, so repeated sends with the same credentials reuse one
// connection. If the open fails, the slot is left empty rather than holding the previous store.
StorageStatus attach_keyed_nonce_store(ProfileHandle& handle, std::string_view store_path,
                                       const CredentialDocument& credentials, const NonceStoreServices& services) {
  std::optional<NonceStore>& slot = handle.nonce_stores().selected_key;
  if (slot && matches_nonce_store(*slot, store_path, credentials.api_key.view())) return Ok<StorageError>();
  // Closed before another is opened: closing a second connection to the same
  // file would drop the new one's POSIX locks.
  slot.reset();
  BW_TRY_AS(storage_error, auto opened, open_nonce_store(store_path, credential_key_hash(credentials.api_key.view()), true, services));
  slot.emplace(std::move(opened));
  return Ok<StorageError>();
}

// Reserves the whole probe in one go and signs it before returning, so the caller receives
// finished requests. Unlike the identity reads below, it claims nothing afterwards: the guards
// pass straight from the reservation into the result.
StorageResult<WhoamiSend> reserve_whoami_send(ProfileHandle& handle, std::string_view store_path,
                                            const CredentialReader& credentials,
                                            const NonceStoreServices& services) {
  BW_TRY(auto selected, admitted_keyed(handle, store_path, credentials, services));
  BW_TRY_AS(storage_error, auto reservation, bw::reserve_whoami_send(*handle.nonce_stores().selected_key));
  CredentialProbeNonces nonces{};
  // The count comes from the probe's own nonce array, so the block check and the signer always
  // agree on how many nonces are needed.
  if (!nonce_block(reservation.nonces, nonces.size(), nonces.data())) return storage_error(ProfileErrorKind::Binding);
  BW_TRY_AS(storage_error, auto signed_requests, sign_credential_probe(selected, nonces));
  std::vector<std::int64_t> issued = reservation.nonces;
  StoreLocks locks{std::move(reservation.store_guard), std::move(reservation.key_guard)};
  return WhoamiSend{std::move(issued), std::move(locks), std::move(signed_requests)};
}

// Signs first and claims second. The claim consumes the reservation, and a signing failure
// therefore returns before the attempt is marked as claimed.
StorageResult<RigVerificationSend> reserve_rig_verification_send(ProfileHandle& handle, std::string_view store_path,
                                                               const CredentialReader& credentials,
                                                               const NonceStoreServices& services) {
  BW_TRY(auto selected, admitted_keyed(handle, store_path, credentials, services));
  BW_TRY_AS(storage_error, auto reservation, reserve_keyed_send(*handle.nonce_stores().selected_key, kIdentityReadWeight, ActiveRule::ClaimedProbe));
  std::uint64_t nonces[2] = {0, 0};
  if (!nonce_block(reservation.nonces, 2, nonces)) return storage_error(ProfileErrorKind::Binding);
  BW_TRY_AS(storage_error, auto signed_requests, sign_verification_requests(selected, nonces[0], nonces[1]));
  BW_TRY_AS(storage_error, auto locks,
            claim_identity_read(*handle.nonce_stores().selected_key, std::move(reservation)));
  return RigVerificationSend{std::move(locks), std::move(signed_requests)};
}

namespace {

// Reserves and claims a single nonce and leaves signing to the caller, which is why the
// credentials are moved into the result. The rule passed in is the only thing that separates its
// two callers.
StorageResult<IdentityProbeSend> one_nonce_read(ProfileHandle& handle, std::string_view store_path,
                                                const CredentialReader& credentials,
                                                const NonceStoreServices& services, ActiveRule rule) {
  BW_TRY(auto selected, admitted_keyed(handle, store_path, credentials, services));
  BW_TRY_AS(storage_error, auto reservation, reserve_keyed_send(*handle.nonce_stores().selected_key, kIdentityReadWeight, rule));
  std::uint64_t nonce = 0;
  if (!nonce_block(reservation.nonces, 1, &nonce)) return storage_error(ProfileErrorKind::Binding);
  // Read before the claim, which takes the reservation by move and would leave no nonces to read
  // from.
  const std::int64_t first = reservation.nonces[0];
  BW_TRY_AS(storage_error, auto locks,
            claim_identity_read(*handle.nonce_stores().selected_key, std::move(reservation)));
  return IdentityProbeSend{std::move(selected), first, std::move(locks)};
}

}  // namespace

StorageResult<IdentityProbeSend> reserve_identity_probe_send(ProfileHandle& handle, std::string_view store_path,
                                                             const CredentialReader& credentials,
                                                             const NonceStoreServices& services) {
  return one_nonce_read(handle, store_path, credentials, services, ActiveRule::ClaimedProbe);
}

StorageResult<IdentityProbeSend> reserve_further_read_send(ProfileHandle& handle, std::string_view store_path,
                                                           const CredentialReader& credentials,
                                                           const NonceStoreServices& services) {
  // Passes the listing-write rule although this is a read: that is what lets a further page go
  // behind the claimed reservation of the read it continues.
  return one_nonce_read(handle, store_path, credentials, services, ActiveRule::ListingWrite);
}

StorageStatus check_send_pacing(ProfileHandle& handle, std::string_view store_path,
                                const CredentialReader& credentials, const NonceStoreServices& services) {
  // The credentials are dropped at once, since only the attached store matters here. Although no
  // nonce is reserved, this step can still close the slot's old store and open or create another.
  BW_TRY_STATUS(admitted_keyed(handle, store_path, credentials, services));
  BW_TRY_STATUS_AS(storage_error, check_keyed_send_gate(*handle.nonce_stores().selected_key));
  return Ok<StorageError>();
}

StorageResult<OwnerReadReservation> reserve_paced_send(ProfileHandle& handle, std::string_view store_path,
                                                     MrrCredentials credentials,
                                                     const NonceStoreServices& services) {
  return paced_send(handle, store_path, std::move(credentials), false, services);
}

// The caller must keep the returned reservation until its send has completed, because the guards
// inside it are what hold other senders back.
StorageResult<OwnerReadReservation> reserve_paced_send_locked(ProfileHandle& handle, std::string_view store_path,
                                                            MrrCredentials credentials,
                                                            const NonceStoreServices& services) {
  return paced_send(handle, store_path, std::move(credentials), true, services);
}

// Returns the generation of the admitting read next to the credentials, without touching a nonce
// store or reserving anything.
StorageResult<CredentialsAtGeneration> read_credentials_at_generation(ProfileHandle& handle,
                                                                    const CredentialReader& credentials) {
  BW_TRY(auto admitted, handle.read_profile_snapshot());
  BW_TRY(auto selected, read_selected_credentials(handle, credentials));
  return CredentialsAtGeneration{admitted.snapshot.generation, std::move(selected)};
}

StorageResult<NonceStore> open_anonymous_nonce_store(std::string_view store_path,
                                                   const NonceStoreServices& services) {
  // The false, where the keyed attach passes true, keeps an absent store from being created. The
  // store goes to the caller and not into the handle's slot, so a keyed store held there is
  // undisturbed.
  BW_TRY_AS(storage_error, auto store, open_nonce_store(store_path, "", false, services));
  return store;
}

StorageResult<OwnerReadReservation> reserve_credential_send(ProfileHandle& handle, std::string_view store_path,
                                                          const CredentialReader& credentials,
                                                          const NonceStoreServices& services) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY(auto selected, read_selected_credentials(handle, credentials));
  // Converts the selected credentials to the form the reservation takes; they are read afresh on
  // each call, so a changed selection is used from the next refresh on.
  BW_TRY_AS(storage_error, auto reserved, reserve_provider_nonce(handle.nonce_stores().selected_key, store_path, mrr_credentials_of(selected), false,
                                                                 services));
  reserved.store_guard.release();
  reserved.key_guard.release();
  return reserved;
}

}  // namespace bw
