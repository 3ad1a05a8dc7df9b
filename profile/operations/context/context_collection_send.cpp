/*
 * Takes the selected credentials through one reservation in the keyed nonce store and returns the
 * signed collection requests together with that reservation. The order is fixed: the profile is
 * loaded, the credentials are read, their store is attached to the handle, and only then can
 * nonces be reserved and signed over. A failure after the reservation returns without it, so a
 * caller never holds signed requests whose reservation is gone.
 */
#include "profile/operations/context/context_collection_send.h"

#include <utility>

#include "platform/signing/mrr_request_signing.h"
#include "profile/nonce_store/nonce_store.h"
#include "profile/nonce_store/nonce_store_cache.h"
#include "profile/open_profile/load/profile_state.h"
#include "profile/operations/send_pacing/paced_sends.h"

namespace bw {
namespace {

PresignedMrrRequest presigned(Header header) { return {std::move(header.nonce), std::move(header.signature)}; }

}  // namespace

StorageResult<ContextCollectionSend> reserve_context_collection_send(ProfileHandle& handle,
                                                                     std::string_view store_path,
                                                                     const CredentialReader& credentials,
                                                                     const NonceStoreServices& services) {
  BW_TRY_STATUS(handle.read_profile_snapshot());
  BW_TRY(auto selected, read_selected_credentials(handle, credentials));
  BW_TRY_STATUS(attach_keyed_nonce_store(handle, store_path, selected, services));
  BW_TRY_AS(storage_error, auto reservation, reserve_whoami_send(*handle.nonce_stores().selected_key));
  CredentialProbeNonces nonces{};
  if (reservation.nonces.size() != nonces.size()) return storage_error(ProfileError{ProfileErrorKind::Binding});
  for (std::size_t i = 0; i < nonces.size(); ++i) {
    // Tested before the cast: a value such as -1 would otherwise turn into 18446744073709551615
    // and look like a usable nonce.
    if (reservation.nonces[i] < 1) return storage_error(ProfileError{ProfileErrorKind::Binding});
    nonces[i] = static_cast<std::uint64_t>(reservation.nonces[i]);
  }
  if (!is_valid_nonce_block(nonces.data(), nonces.size())) {
    return storage_error(ProfileError{ProfileErrorKind::Binding});
  }
  BW_TRY_AS(storage_error, auto signed_requests, sign_credential_probe(selected, nonces));
  DelegatedMrrRequests requests;
  requests.api_key = std::move(signed_requests.api_key);
  requests.whoami = presigned(std::move(signed_requests.whoami));
  requests.rig_mine = presigned(std::move(signed_requests.rig_mine));
  for (Header& page : signed_requests.rental_pages) requests.rental_pages.push_back(presigned(std::move(page)));
  return ContextCollectionSend{std::move(reservation), std::move(requests)};
}

// Reserves nothing and touches no nonce store, so it can run again between the reservation and the
// claim.
StorageResult<MrrCredentials> read_collection_credentials(ProfileHandle& handle, const CredentialReader& credentials) {
  BW_TRY(auto selected, load_mrr_credentials(handle, credentials));
  return mrr_credentials_of(selected);
}

}  // namespace bw
