#pragma once
// The keyed send of one provider-context collection: twelve fresh nonces of
// the selected credentials' provider-nonce store, and /whoami, /rig/mine and
// ten /rental reads signed with them in that order. The reservation keeps
// both named mutexes until the collection has been claimed and sent; the
// API key and the signatures live only in wiping storage.

#include <string_view>

#include "core/context/context_collect.h"
#include "profile/nonce_store/nonce_store_services.h"
#include "profile/nonce_store/send_reservation.h"
#include "profile/open_profile/credentials/profile_secrets.h"

namespace bw {

struct ContextCollectionSend {
  SendReservation reservation;
  DelegatedMrrRequests requests;
};

// Admits the handle, reads the selected credentials, attaches their store
// at `store_path` (created when absent) and reserves the weight-12 send.
StorageResult<ContextCollectionSend> reserve_context_collection_send(ProfileHandle& handle,
                                                                     std::string_view store_path,
                                                                     const CredentialReader& credentials,
                                                                     const NonceStoreServices& services = {});

// The selected credentials as the collection's claim checks them against
// the pending record's key hash.
StorageResult<MrrCredentials> read_collection_credentials(ProfileHandle& handle, const CredentialReader& credentials);

}  // namespace bw
